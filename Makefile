# quotewall — build, test, benchmark and demo entry points.
# `make demo`, `make test` and `make deb` install what is missing first (scripts/setup).

BUILD      ?= build
RELEASE    := $(BUILD)/release
ASAN       := $(BUILD)/asan
DEB        := $(BUILD)/deb
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja
CTEST_ARGS ?= --output-on-failure --timeout 600

.PHONY: all setup build build-asan test test-release test-asan deb test-deb bench perf-report demo format clean

all: build

setup:
	@scripts/setup

# Our development builds treat warnings as errors.
$(RELEASE)/build.ninja: Makefile
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOTEWALL_WERROR=ON

$(ASAN)/build.ninja: Makefile
	cmake -S . -B $(ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQUOTEWALL_SANITIZE=ON -DQUOTEWALL_BUILD_BENCH=OFF \
		-DQUOTEWALL_WERROR=ON

build: setup $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS)

build-asan: setup $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)

test-release: build
	cd $(RELEASE) && ctest $(CTEST_ARGS) -j $(JOBS)

test-asan: build-asan
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest $(CTEST_ARGS) -j $(JOBS) -LE no-sanitize

# The Debian package $(DEB)/quotewall_<version>_<arch>.deb, built from a copy
# of the tree under $(DEB). Its build of the programs is the packager's: plain
# Release, the default generator, no tests, no benchmarks, our warnings not
# errors (debian/rules).
deb: setup
	JOBS=$(JOBS) scripts/build-deb $(DEB)

# The package unpacked into a temporary folder and run from there (never
# installed), and lintian on it.
test-deb: deb
	scripts/check-deb $(DEB)

# Every test, in the release build and again under the sanitizers, and the
# Debian package with the packager's build of the programs.
test: test-release test-asan test-deb

bench: build
	scripts/bench $(RELEASE)

# Regenerates docs/performance.md and docs/performance.json from measurements on this machine.
perf-report: bench
	/usr/bin/python3 scripts/perf-report $(RELEASE)

# SIM_ARGS go to the simulator: make demo SIM_ARGS="--replay morning.jsonl.zst --speed 4"
demo: build
	scripts/demo $(RELEASE) $(SIM_ARGS)

# Applies .clang-format to every C++ source in the tree.
format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
