# The README's commands. Each installs missing dependencies first.
.PHONY: all deps build run test test-debug test-asan test-package test-shared package bench fuzz fuzz-smoke format clean

JOBS ?= $(shell nproc)

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

run: build
	@scripts/run-example build/release

test: test-debug test-asan test-package test-shared

test-debug: deps
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug -j $(JOBS)

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# Debian packages posecat and libquellmark-dev in build/release/packages.
package: build
	cd build/release && cpack -G DEB

# Installs nothing: extracts the packages into a temporary root.
test-package: package
	tests/package/run-package-test build/release

# posecat over the shared libraries prints and logs as the static one.
test-shared: build
	cmake --preset shared
	cmake --build --preset shared -j $(JOBS) --target posecat
	tests/shared/run-shared-test build/shared build/release

bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	@scripts/run-bench build/bench
	@scripts/bench-xra build/bench
	@scripts/bench-serve build/bench

FUZZ_SECONDS ?= 60
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	@scripts/run-fuzz build/fuzz $(FUZZ_SECONDS)

# Builds every fuzz target and runs each for a few seconds: a target that
# no longer builds or crashes at once fails.
FUZZ_SMOKE_SECONDS ?= 5
fuzz-smoke: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	@scripts/run-fuzz build/fuzz $(FUZZ_SMOKE_SECONDS)

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
