# Quorvane: every target installs what is missing first (scripts/deps.sh).
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD := build
ASAN := build-asan
TSAN := build-tsan
CTEST_JOBS ?= 6

export ASAN_OPTIONS := detect_leaks=1:abort_on_error=1:detect_odr_violation=0
export LSAN_OPTIONS := suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS := print_stacktrace=1:halt_on_error=1

.PHONY: deps deps-run build build-run build-asan build-tsan run package test test-tsan test-fast test-unit format-check include-graph bench clean format

# Everything: what running, building and testing need.
deps:
	@scripts/deps.sh run build test

# What running and building need, nothing of the tests.
deps-run:
	@scripts/deps.sh run build

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TESTS=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The programs (and, where the tree was configured with them before, the tests): what `make run`
# and `make package` build; a tree configured here for the first time has no tests.
build-run: deps-run
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    $$([ -f $(BUILD)/CMakeCache.txt ] || echo -DQV_TESTS=OFF) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	@CC=clang CXX=clang++ cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	    -DQV_SANITIZE=ON -DQV_FUZZ=ON >/dev/null
	@cmake --build $(ASAN) -j $(JOBS)

# ThreadSanitizer (clang): no fuzzers, optimised so that the suite runs about as fast as the others.
build-tsan: deps
	@CC=clang CXX=clang++ cmake -S . -B $(TSAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DQV_TSAN=ON >/dev/null
	@cmake --build $(TSAN) -j $(JOBS)

# The main job: the local relay on the default endpoint and the session program in this terminal.
run: build-run
	@scripts/run.sh $(BUILD)

# The Debian packages quorvane and qv-relay, in $(BUILD)/packages.
package: build-run
	@cd $(BUILD) && cpack -G DEB

# Every test: the format check, the regular build, then the whole suite again under ASan and
# UBSan with the fuzzers, then under ThreadSanitizer, where any report fails the run.
test: format-check build build-asan build-tsan
	ctest --test-dir $(BUILD) --output-on-failure -j $(CTEST_JOBS) --label-exclude fuzz
	ctest --test-dir $(ASAN) --output-on-failure -j $(CTEST_JOBS)
	tests/tsan/suite.sh $(TSAN) -j $(CTEST_JOBS)

# The ThreadSanitizer suite alone.
test-tsan: build-tsan
	tests/tsan/suite.sh $(TSAN) -j $(CTEST_JOBS)

# The regular build's suite alone, for quick turns during development.
test-fast: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(CTEST_JOBS)

# The tests that need no display, browser, namespace or installed tree: the quickest turn.
UNIT_EXCLUDE := fuzz|browser|e2e|gui|install|twohost|x11
test-unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(CTEST_JOBS) --label-exclude '$(UNIT_EXCLUDE)'

# Every tracked C++ file formatted as .clang-format says, and the include graph pointing one way.
# Without git (or outside a clone) there is nothing to check, which is a failure, not a pass.
format-check: deps
	@files=$$(git ls-files '*.cpp' '*.h') && [ -n "$$files" ] || \
	  { echo "format-check: no tracked C++ files (is git installed, and is this a clone?)" >&2; exit 1; }; \
	  printf '%s\n' $$files | xargs clang-format --dry-run -Werror
	@scripts/include-graph.sh >/dev/null

# The modules' include graph, printed.
include-graph:
	@scripts/include-graph.sh

# Every benchmark area; the fuzz targets' longer run (bench/fuzz) uses the fuzzers of the ASan tree.
bench: build build-asan
	@QV_FUZZ_BUILD=$(ASAN) bench/run.sh $(BUILD)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN)
