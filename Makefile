# 翎墟 LingXu — one-command set-up on a fresh Debian machine.
#   make play      install missing packages, build the game only (release), start it
#   make test      the same, then build everything else and run every test through CTest
#   make package   the Debian packages lingxu_*.deb (the game) and lingxu-cloud_*.deb (the back end)
#   make install   install the game, back end and pack tool under PREFIX (default /usr/local)
# Variables: BUILD (build folder, default build), JOBS (parallel compile jobs, default all cores),
#   ARGS (arguments for the game, e.g. make play ARGS="--size 1920x1080"), CMAKE_FLAGS, PREFIX.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
ARGS ?=

# What the game needs to run, and what the packages carry: no test or benchmark program.
GAME_TARGETS = lingxu
PACKAGE_TARGETS = lingxu icons lingxu-cloud

.PHONY: all deps configure build play test bench package install format clean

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
	rm -rf $(BUILD)
