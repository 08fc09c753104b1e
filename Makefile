# 翎墟 LingXu — one-command set-up on a fresh Debian machine.
#   make play      install missing packages, build the game only (release), start it
#   make test      the same, then build everything else and run every test through CTest
#   make package   the Debian packages lingxu_*.deb (the game) and lingxu-cloud_*.deb (the back end)
#   make install   install the game, back end and pack tool under PREFIX (default /usr/local)
#   make asan      the tests again in a clang AddressSanitizer + UndefinedBehaviorSanitizer build
#   make fuzz      the libFuzzer targets of that build, each for FUZZ_SECONDS on its corpus
#   make soak      a seeded random-input run of SOAK_SECONDS against a local back end, RSS sampled
# Variables: BUILD (build folder, default build), JOBS (parallel compile jobs, default all cores),
#   ARGS (arguments for the game, e.g. make play ARGS="--size 1920x1080"), CMAKE_FLAGS, PREFIX,
#   SAN_BUILD (sanitizer build folder, default build-asan), FUZZ_SECONDS (default 10), SOAK_SECONDS
#   (default 300), SOAK_ARGS (e.g. --windowed: the soak in a real window, SOAK_SECONDS of wall time).
BUILD ?= build
SAN_BUILD ?= build-asan
FUZZ_SECONDS ?= 10
SOAK_SECONDS ?= 300
SOAK_ARGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
ARGS ?=

# What the game needs to run, and what the packages carry: no test or benchmark program.
GAME_TARGETS = lingxu
PACKAGE_TARGETS = lingxu icons lingxu-cloud

.PHONY: all deps configure build play test bench package install format clean san-configure asan fuzz soak

all: build

deps:
	@sh tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

play: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(GAME_TARGETS)
	$(BUILD)/lingxu $(ARGS)

# GL tests draw on Mesa's software renderer through SDL's offscreen driver: no display needed.
test: build
	@cd $(BUILD) && SDL_VIDEODRIVER=offscreen LIBGL_ALWAYS_SOFTWARE=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@for b in $(BUILD)/benches/*/bench_*; do echo "== $$b"; $$b; done

# One clang build serves both: the test suite under AddressSanitizer + UndefinedBehaviorSanitizer
# with leak checking, and the libFuzzer targets (everything carries fuzzer coverage, which the tests
# ignore). -O1 keeps it quick enough for CI; only what the tests and fuzzers run is built. Warnings
# are the gcc build's business (clang warns elsewhere). Shifts stay recoverable so that the one
# third-party report (tests/sanitizers/ubsan.supp) can be passed.
SAN_FLAGS = -O1 -g1 -fno-omit-frame-pointer -fsanitize=address,undefined,fuzzer-no-link \
	-fno-sanitize-recover=undefined -fsanitize-recover=shift-base
SAN_ENV = ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=0 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/ubsan.supp:print_stacktrace=1:halt_on_error=1 \
	SDL_VIDEODRIVER=offscreen LIBGL_ALWAYS_SOFTWARE=1
# SDL unloads Mesa's EGL and its software driver when a window closes, so their allocations show as
# leaks in "<unknown module>" that no suppression can name. Loaded from the start they stay until
# exit, still reachable. Only the suites that draw get this.
LIBDIR = /usr/lib/x86_64-linux-gnu
MESA_PRELOAD = $(wildcard $(LIBDIR)/libEGL_mesa.so.0 $(LIBDIR)/dri/swrast_dri.so)

san-configure: deps
	@env -u CI CC=clang CXX=clang++ cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
		-DCMAKE_CXX_FLAGS_SANITIZE="$(SAN_FLAGS)" -DCMAKE_C_FLAGS_SANITIZE="$(SAN_FLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DLINGXU_WERROR=OFF -DLINGXU_FUZZ=ON \
		$(CMAKE_FLAGS) >/dev/null

asan: san-configure
	@cmake --build $(SAN_BUILD) -j $(JOBS) --target tests/all $(PACKAGE_TARGETS)
	@cd $(SAN_BUILD) && $(SAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout 900 -LE gl
	@cd $(SAN_BUILD) && $(SAN_ENV) LD_PRELOAD="$(MESA_PRELOAD)" \
		ctest --output-on-failure -j $(JOBS) --timeout 900 -L gl

# Each fuzzer for FUZZ_SECONDS on a copy of its committed corpus (fuzz/run.sh).
fuzz: san-configure
	@cmake --build $(SAN_BUILD) -j $(JOBS) --target fuzzers
	@sh fuzz/run.sh $(SAN_BUILD) $(FUZZ_SECONDS)

# Walking, flying, every act and panel, tier and time-of-day taps while the server's manifest keeps
# changing; fails on a crash or on RSS growing more than 5 % after warm-up (curve in $(BUILD)/soak).
soak: build
	@python3 tests/soak/soak.py --game $(BUILD)/lingxu --cloud $(BUILD)/server/lingxu-cloud \
		--seconds $(SOAK_SECONDS) --seed 1 --out $(BUILD)/soak $(SOAK_ARGS)

package: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(PACKAGE_TARGETS)
	@cd $(BUILD) && cpack -G DEB
	@ls -1 $(BUILD)/*.deb

install: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(PACKAGE_TARGETS)
	@cmake --install $(BUILD) --prefix $(PREFIX)

# Rewrites every C++ file with the root .clang-format (make test checks it).
format:
	@sh tools/format.sh

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
