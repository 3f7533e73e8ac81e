# make          build the release preset; the program is build/graveshift
# make demo     install what is missing, build, play the demo campaign headless
# make test     install what is missing, build, run the whole test suite
# make sanitize build and test with address and undefined-behaviour sanitizers
# make bench    build and run the benchmarks
# make fuzz     build the fuzz targets (clang) and run each for FUZZ_SECONDS (default 60)
# make web      the game for a phone's browser in build-web/ (emscripten; see docs/web.md)
# make test-web the browser build in headless Chromium (needs make web and make build)

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build demo test sanitize bench fuzz web test-web clean

all: build

deps:
	@scripts/install-deps

build/CMakeCache.txt: | deps
	cmake --preset release

configure: deps
	cmake --preset release

build: deps build/CMakeCache.txt
	cmake --build --preset release -j $(JOBS)

demo: build
	scripts/run-demo

test: build
	cd build && ctest --output-on-failure -j $(JOBS)

sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	cd build-sanitize && ctest --output-on-failure -j $(JOBS)

bench: build
	build/bench/gs_bench

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	scripts/run-fuzz $(FUZZ_SECONDS)

web:
	JOBS=$(JOBS) scripts/web/build

test-web: build
	scripts/web/test

clean:
	rm -rf build build-debug build-sanitize build-fuzz build-web
