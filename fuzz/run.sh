#!/bin/sh
# Runs every fuzzer of a fuzz build on a copy of its committed corpus for SECONDS each, and prints
# how many inputs each one ran. A crash, a leak or a sanitizer report fails the run (the reproducer
# is kept in fuzz/artifacts/). Usage: fuzz/run.sh BUILD_DIR SECONDS
set -e
build="$1"
seconds="${2:-10}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/lingxu-fuzz-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$here/artifacts"
status=0
for f in fuzz_manifest fuzz_state_file fuzz_input_script fuzz_compare_semver fuzz_pack_check; do
    mkdir -p "$work/$f"
    cp "$here/corpus/$f/"* "$work/$f/"
    if "$build/fuzz/$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$here/artifacts/$f-" "$work/$f" "$here/corpus/$f" \
        >"$work/$f.log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$f.log")
        echo "fuzz: $f ran $runs inputs in ${seconds} s without a finding"
    else
        echo "fuzz: $f FAILED"
        tail -n 40 "$work/$f.log"
        status=1
    fi
done
exit $status
