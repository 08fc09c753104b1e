/*
 * Turns the command line into an AppOptions in one pass from left to right, stopping at the first
 * argument it cannot accept. Numbers go through strict helpers that refuse trailing text and
 * values out of range, while file, folder and URL options share one table of target fields.
 * Nothing is opened or checked on disk here. The pass writes into the caller's struct as it goes,
 * so start from a default one and do not use it after a failure.
 */
#include "app/app_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lingxu::app {

// The text is a string literal: it stays valid for the whole run and must not be freed. It is kept
// by hand, so a new flag in parse_options() needs an entry here too.
const char* usage_text() {
    return "usage: lingxu [--headless] [--size WxH] [--fullscreen] [--seconds S | --frames N] [--dt SEC]\n"
           "              [--seed N] [--input-script FILE] [--record-input FILE] [--dump-state FILE]\n"
           "              [--dump-tree FILE] [--screenshot FILE] [--user-data DIR] [--server-url URL]\n"
           "              [--ca-file FILE] [--refresh-hz HZ] [--mobile] [--realtime] [--bench] [--data "
           "DIR]\n"
           "              [--new-game] [--audio-out FILE.wav] [--help] [--version]\n";
}

namespace {
// Finite numbers only: "nan" would never end a run and "inf" never be reached.
bool to_double(const char* s, double& out) {
    char* end = nullptr;
    // strtod sets errno only on failure, so an old ERANGE would otherwise reject a good number.
    // The tests below refuse text without a number (end == s), leftovers as in "5s", and overflow
    // as in "1e999".
    errno = 0;
    out = std::strtod(s, &end);
    return end != s && *end == '\0' && errno != ERANGE && std::isfinite(out);
}
// Base 10 only: "010" is ten, while "0x10" and "1.5" are refused for the text left after the first
// digits. out is written even when the result is false.
bool to_int(const char* s, int64_t& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(s, &end, 10);
    return end != s && *end == '\0' && errno != ERANGE;
}
// A seed is any 64-bit pattern: the whole unsigned range, or a negative number taken as its bits.
bool to_seed(const char* s, uint64_t& out) {
    // Negative numbers take the signed route, because strtoull would accept a minus sign and wrap
    // the value round. Here -1 becomes 18446744073709551615, and anything below the int64_t range
    // is refused.
    if (s[0] == '-') {
        int64_t v = 0;
        if (!to_int(s, v)) return false;
        out = static_cast<uint64_t>(v);
        return true;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 10);
    out = static_cast<uint64_t>(v);
    return end != s && *end == '\0' && errno != ERANGE;
}
}  // namespace

// A repeated option overwrites the earlier one, so the last wins.
bool parse_options(int argc, const char* const* argv, AppOptions& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument by moving the loop's own index, so a value is not read again as
        // an option. v points into argv and is not a copy.
        auto value = [&](const char*& v) {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return false;
            }
            v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        // Flags must match exactly and take no value, so "--headless=1" ends up as an unknown
        // option.
        if (a == "--headless")
            o.headless = true;
        else if (a == "--fullscreen")
            o.fullscreen = true;
        else if (a == "--mobile")
            o.mobile = true;
        else if (a == "--realtime")
            o.realtime = true;
        else if (a == "--new-game")
            o.new_game = true;
        else if (a == "--bench")
            o.bench = true;
        else if (a == "--help" || a == "-h")
            o.help = true;
        else if (a == "--version")
            o.version = true;
        else if (a == "--size") {
            if (!value(v)) return false;
            int w = 0, h = 0, used = 0;
            char x = 0;
            // %n does not count towards the 3 conversions, and used is read only once they all
            // succeeded. For "1280x720" it is 8, where the string ends; "1280x720p" leaves a 'p'
            // and is refused.
            if (std::sscanf(v, "%d%c%d%n", &w, &x, &h, &used) != 3 || v[used] != '\0' ||
                (x != 'x' && x != 'X') || w < 64 || h < 64 || w > 16384 || h > 16384) {
                error = std::string("--size wants WxH, got '") + v + "'";
                return false;
            }
            o.width = w;
            o.height = h;
        } else if (a == "--seconds") {
            // Negative values are refused because the default -1 means no limit. Zero is a real
            // limit: the run ends before its first frame.
            if (!value(v) || !to_double(v, o.seconds) || o.seconds < 0) {
                error = "--seconds wants a finite non-negative number";
                return false;
            }
        } else if (a == "--frames") {
            if (!value(v) || !to_int(v, o.frames) || o.frames < 0) {
                error = "--frames wants a non-negative whole number";
                return false;
            }
        } else if (a == "--dt") {
            // Below a tenth of a millisecond a run of any length would take millions of frames.
            if (!value(v) || !to_double(v, o.dt) || o.dt < 1e-4 || o.dt > 1.0) {
                error = "--dt wants seconds in [0.0001, 1]";
                return false;
            }
        } else if (a == "--seed") {
            if (!value(v) || !to_seed(v, o.seed)) {
                error = "--seed wants a whole number that fits in 64 bits";
                return false;
            }
            // Zero is a valid seed, so only this flag tells "--seed 0" from no seed at all.
            o.seed_given = true;
        } else if (a == "--refresh-hz") {
            if (!value(v) || !to_double(v, o.refresh_hz) || o.refresh_hz < 0.0 || o.refresh_hz > 1000.0) {
                error = "--refresh-hz wants a rate in [0, 1000] (0: the display reports none)";
                return false;
            }
        } else {
            std::string* target = a == "--input-script"   ? &o.input_script
                                  : a == "--record-input" ? &o.record_input
                                  : a == "--dump-state"   ? &o.dump_state
                                  : a == "--dump-tree"    ? &o.dump_tree
                                  : a == "--screenshot"   ? &o.screenshot
                                  : a == "--user-data"    ? &o.user_data
                                  : a == "--server-url"   ? &o.server_url
                                  : a == "--ca-file"      ? &o.ca_file
                                  : a == "--data"         ? &o.data_dir
                                  : a == "--audio-out"    ? &o.audio_out
                                                          : nullptr;
            // Tested before the value is fetched, so a mistyped option at the end of the line is
            // reported as unknown, not as lacking a value.
            if (!target) {
                error = "unknown option '" + a + "'";
                return false;
            }
            if (!value(v)) return false;
            // "--dump-state --headless" is a forgotten value, not a file named "--headless".
            if (v[0] == '\0' || std::strncmp(v, "--", 2) == 0) {
                error = a + " needs a value, got '" + v + "'";
                return false;
            }
            *target = v;
        }
    }
    // Checked after the loop so that the order of the two does not matter. It relies on both
    // starting negative: a value of zero or more means the option was given.
    if (o.seconds >= 0 && o.frames >= 0) {
        error = "give --seconds or --frames, not both";
        return false;
    }
    // --help and --version only set flags, so a bad argument beside them still fails.
    return true;
}

}  // namespace lingxu::app
