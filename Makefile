# The two commands of the README. Both install what a fresh Debian 12 machine lacks first.
JOBS ?= $(shell nproc)
ARGS ?=
# Each stage of the test targets says how long it took (scripts/stage.sh).
STAGE := bash scripts/stage.sh

.PHONY: deps run test test-sanitizers build package bench format hammer kill9 fuzz fuzz-smoke fuzz-build

deps:
	$(STAGE) deps bash scripts/install-deps.sh

# The app bundle that `make build` and `make package` install and package and `make run` runs:
# BUNDLE=DIR, else the demo in app/. Made absolute here, since the build runs elsewhere.
BUNDLE ?=
BUNDLE_DIR := $(if $(BUNDLE),$(abspath $(BUNDLE)),)

build: deps
	cmake --preset release "-DCORVEL_BUNDLE=$(BUNDLE_DIR)" >/dev/null
	cmake --build --preset release -j $(JOBS) --target corvel desktop_files

# The Debian package of the release build (CPack) and the bundle: <package>_<version>_<arch>.deb
# in this folder, named and described by the bundle, for `apt-get install ./<that file>`. Only
# what the package holds is built.
package: build
	rm -rf build/release/packages
	cd build/release && cpack -G DEB -B packages
	cp -v build/release/packages/*.deb .

# Builds and runs the app on the bundle (the demo's unless BUNDLE=DIR), showing the page in
# headless Chromium; the console reads commands from standard input (see host/CONSOLE.md).
# ARGS="--window" for a visible window.
run: build
	./build/release/corvel --bundle "$(or $(BUNDLE_DIR),app)" $(ARGS)

# Builds and runs every test suite (unit, integration, end-to-end); non-zero on any failure.
test: deps
	$(STAGE) test-configure cmake --preset ci >/dev/null
	$(STAGE) test-build cmake --build --preset ci -j $(JOBS)
	$(STAGE) test-run ctest --preset ci -j $(JOBS)

# The long suites, outside `make test`: eight threads hammering the image routing for a minute
# (hammer), and 200 kills of a process in the middle of its saves (kill9).
hammer: deps
	cmake --preset ci >/dev/null
	cmake --build --preset ci -j $(JOBS) --target integration_hammer
	ctest --test-dir build/ci -L hammer --output-on-failure

kill9: deps
	cmake --preset ci >/dev/null
	cmake --build --preset ci -j $(JOBS) --target integration_kill9
	ctest --test-dir build/ci -L kill9 --output-on-failure

# The unit and integration suites under ASan+UBSan and under TSan.
test-sanitizers: deps
	$(STAGE) asan-configure cmake --preset asan >/dev/null
	$(STAGE) asan-build cmake --build --preset asan -j $(JOBS)
	$(STAGE) asan-run ctest --preset asan -j $(JOBS)
	$(STAGE) tsan-configure cmake --preset tsan >/dev/null
	$(STAGE) tsan-build cmake --build --preset tsan -j $(JOBS)
	$(STAGE) tsan-run ctest --preset tsan -j $(JOBS)

# Builds and runs the benchmarks (release build); each prints its figures with their goals, a
# missed one as MISSED, and every benchmark runs whatever the ones before it found.
bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	bash bench/run.sh build/release/bench

# The fuzzing harnesses (clang, libFuzzer, ASan+UBSan; fuzz/README.md). `make fuzz` runs each to
# FUZZ_RUNS executions, `make fuzz-smoke` each for FUZZ_SECONDS; FUZZERS="plist console_line"
# picks some.
FUZZ_RUNS ?= 1000000
FUZZ_SECONDS ?= 10
FUZZERS ?=

fuzz-build: deps
	$(STAGE) fuzz-configure cmake --preset fuzz >/dev/null
	$(STAGE) fuzz-build cmake --build --preset fuzz -j $(JOBS)

fuzz: fuzz-build
	bash scripts/run-fuzzers.sh --runs $(FUZZ_RUNS) $(FUZZERS)

fuzz-smoke: fuzz-build
	$(STAGE) fuzz-smoke bash scripts/run-fuzzers.sh --seconds $(FUZZ_SECONDS) $(FUZZERS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i
