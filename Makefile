# 翎墟 LingXu — one-command set-up on a fresh Debian machine.
#   make play   install missing packages, build (release), start the game
#   make test   the same, then every test through CTest
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
CMAKE_FLAGS ?=

.PHONY: all deps configure build play test bench format clean

all: build

deps:
	@sh tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

play: build
	./$(BUILD)/lingxu $(ARGS)

# GL tests draw on Mesa's software renderer through SDL's offscreen driver: no display needed.
test: build
	@cd $(BUILD) && SDL_VIDEODRIVER=offscreen LIBGL_ALWAYS_SOFTWARE=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@for b in $(BUILD)/benches/*/bench_*; do echo "== $$b"; $$b; done

# Rewrites every C++ file with the root .clang-format (make test checks it).
format:
	@sh tools/format.sh

clean:
	rm -rf $(BUILD)
