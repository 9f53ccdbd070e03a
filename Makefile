# The README's commands. Each installs missing dependencies first.
.PHONY: all deps deps-test deps-bench build run run-remote test test-debug test-asan test-package test-shared \
	package bench fuzz fuzz-smoke format format-check clean

JOBS ?= $(shell nproc)

all: build

deps:
	@scripts/install-deps

deps-test:
	@scripts/install-deps --test

deps-bench:
	@scripts/install-deps --bench

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

run: build
	@scripts/run-example build/release

# The example content from a local S3-compatible server (npm installs it).
run-remote: build
	@scripts/run-remote-example build/release

# Every test once, in one build under ASan and UBSan; the release build
# serves the packages, the shared-library check and the tests that cap a
# process's memory or descriptors, which the sanitizers' own needs would
# fail. The plain debug build runs the same tests without the sanitizers:
# `make test-debug`.
test: test-asan test-package test-shared

test-debug: deps-test
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug -j $(JOBS)

test-asan: deps-test build
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# Debian packages posecat, libquellmark-dev and python3-quellmark in
# build/release/packages.
package: build
	cd build/release && cpack -G DEB

# Installs nothing: extracts the packages into a temporary root.
test-package: deps-test package
	tests/package/run-package-test build/release

# posecat over the shared libraries prints and logs as the static one.
test-shared: deps-test build
	cmake --preset shared
	cmake --build --preset shared -j $(JOBS) --target posecat
	tests/shared/run-shared-test build/shared build/release

bench: deps-bench
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	@scripts/run-bench build/bench
	@scripts/bench-xra build/bench
	@scripts/bench-catalog build/bench
	@scripts/bench-serve build/bench
	/usr/bin/python3 bench/python_bench.py build/bench

FUZZ_SECONDS ?= 60
fuzz: deps-test
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target fuzz_targets
	@scripts/run-fuzz build/fuzz $(FUZZ_SECONDS)

# Runs every fuzz target for a few seconds: a target that no longer builds
# or crashes at once fails. The sanitized test build holds the targets too,
# so after `make test` nothing is compiled again.
FUZZ_SMOKE_SECONDS ?= 5
fuzz-smoke: deps-test
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS) --target fuzz_targets
	@scripts/run-fuzz build/asan $(FUZZ_SMOKE_SECONDS)

# One pinned clang-format: another version formats the same tree otherwise.
CLANG_FORMAT ?= clang-format-19
format: deps-test
	@git ls-files '*.cpp' '*.hpp' | xargs $(CLANG_FORMAT) -i

format-check: deps-test
	@git ls-files '*.cpp' '*.hpp' | xargs $(CLANG_FORMAT) --dry-run --Werror
	@scripts/check-rooms

clean:
	rm -rf build
