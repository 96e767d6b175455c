# quotewall — build, test, benchmark and demo entry points.
# `make demo`, `make test` and `make deb` install what is missing first (scripts/setup).

BUILD      ?= build
RELEASE    := $(BUILD)/release
ASAN       := $(BUILD)/asan
LIBCXX     := $(BUILD)/libcxx
DEB        := $(BUILD)/deb
FUZZ       := $(BUILD)/fuzz
WINDOWS    := $(BUILD)/windows
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja
CTEST_ARGS ?= --output-on-failure --timeout 600
# Seconds per fuzz target: `make fuzz` and the short runs of `make test`.
FUZZ_TIME      ?= 180
FUZZ_TEST_TIME ?= 20
FUZZ_CXX       ?= clang++-14
CCACHE_LAUNCHER := $(if $(shell command -v ccache 2>/dev/null),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Compiler results are shared by every checkout on the machine (a fresh clone
# reuses what another one compiled): paths are taken relative to the tree.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: all setup build build-asan build-libcxx test-libcxx build-fuzz check-error-road check-style test test-release test-asan deb test-deb test-fuzz \
	fuzz bench perf-report demo format clean windows windows-zip test-windows

all: build

setup:
	@scripts/setup

# Our development builds treat warnings as errors.
$(RELEASE)/build.ninja: Makefile
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOTEWALL_WERROR=ON $(CCACHE_LAUNCHER)

$(ASAN)/build.ninja: Makefile
	cmake -S . -B $(ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQUOTEWALL_SANITIZE=ON -DQUOTEWALL_BUILD_BENCH=OFF \
		-DQUOTEWALL_WERROR=ON $(CCACHE_LAUNCHER)

build: setup $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS)

build-asan: setup $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)

test-release: build
	cd $(RELEASE) && ctest $(CTEST_ARGS) -j $(JOBS)

test-asan: build-asan
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest $(CTEST_ARGS) -j $(JOBS) -LE no-sanitize

# A second standard library, as the users of macOS and the BSDs have: clang 14
# with libc++ (-stdlib=libc++), warnings as errors. Debian's C++ libraries are
# built against libstdc++ and cannot be linked in: scripts/libcxx-deps builds
# simdjson and googletest with libc++ once, into a prefix cached outside the
# clone. No benchmarks (Debian's Google Benchmark is libstdc++'s too).
build-libcxx: setup
	prefix=$$(JOBS=$(JOBS) scripts/libcxx-deps) && \
	cmake -S . -B $(LIBCXX) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOTEWALL_WERROR=ON \
		-DQUOTEWALL_BUILD_BENCH=OFF -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
		-DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ -DCMAKE_PREFIX_PATH="$$prefix" $(CCACHE_LAUNCHER)
	cmake --build $(LIBCXX) -j $(JOBS)

test-libcxx: build-libcxx
	cd $(LIBCXX) && ctest $(CTEST_ARGS) -j $(JOBS)

# The Debian package $(DEB)/quotewall_<version>_<arch>.deb, built from a copy
# of the tree under $(DEB). Its build of the programs is the packager's: plain
# Release, the default generator, no tests, no benchmarks, our warnings not
# errors (debian/rules).
deb: setup
	JOBS=$(JOBS) scripts/build-deb $(DEB)

# The package built as `make deb` builds it but with our warnings as errors,
# so that the packager's optimisation level (-O3) is kept free of warnings too;
# then unpacked into a temporary folder and run from there (never installed),
# and lintian on it.
test-deb: setup
	JOBS=$(JOBS) scripts/build-deb --werror $(DEB)
	scripts/check-deb $(DEB)

# Failures carried only as base::Result / base::Status (src/base/result.hpp).
check-error-road:
	scripts/check-error-road

# Every C++ source in .clang-format's layout and within its column limit.
check-style: setup
	scripts/check-style

# The Windows programs, cross-built with MinGW-w64 against the static
# libraries of scripts/windows-deps (built once into a sysroot cached outside
# the clone): $(WINDOWS)/quotewall.exe and quotewall-sim.exe, each one file
# that imports only Windows' own DLLs. The tree also holds the tests, run
# under Wine by `make test-windows`.
windows:
	scripts/setup --windows
	sysroot=$$(JOBS=$(JOBS) scripts/windows-deps) && \
	cmake -S . -B $(WINDOWS) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
		-DQUOTEWALL_WINDOWS_SYSROOT="$$sysroot" -DCMAKE_BUILD_TYPE=Release -DQUOTEWALL_WERROR=ON \
		-DQUOTEWALL_BUILD_BENCH=OFF -DCMAKE_CROSSCOMPILING_EMULATOR=$(CURDIR)/scripts/wine-run \
		-DQUOTEWALL_HOST_BUILD=$(CURDIR)/$(RELEASE) $(CCACHE_LAUNCHER)
	cmake --build $(WINDOWS) -j $(JOBS) --target quotewall quotewall-sim
	cp $(WINDOWS)/src/app/quotewall.exe $(WINDOWS)/tools/sim/quotewall-sim.exe $(WINDOWS)/

# $(BUILD)/quotewall-<version>-windows-x86_64.zip: both programs, the README
# and the licence texts of everything linked into them.
windows-zip: windows
	scripts/windows-zip $(WINDOWS)

# The Windows build's tests under Wine (one wineserver kept running for all):
# the unit tests that need no Unix pseudo-terminal, what the programs import,
# and both transports against the Linux build's loopback test servers. A test
# that fails is run once more: rarely (once in about 2,000 runs here) a program
# under Wine ends at once with no output at all, before its first line runs.
test-windows: windows $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS) --target qw_test_certs quic_test_server quotewall-sim
	cmake --build $(WINDOWS) -j $(JOBS)
	scripts/test-windows $(WINDOWS) $(CTEST_ARGS) -j $(JOBS) --repeat until-pass:2

# The quick checks of the sources first; then every test, in the release build,
# again under the sanitizers and again with libc++; the Debian package with the
# packager's build of the programs; short fuzzing runs; the Windows build and
# its tests under Wine (its libraries built once, then found in their cache).
test: check-error-road check-style test-release test-asan test-libcxx test-deb test-fuzz test-windows

# The libFuzzer targets (tests/fuzz), built with clang and the sanitizers.
$(FUZZ)/build.ninja: Makefile
	cmake -S . -B $(FUZZ) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOTEWALL_FUZZ=ON \
		-DCMAKE_CXX_COMPILER=$(FUZZ_CXX) $(CCACHE_LAUNCHER) -DQUOTEWALL_WERROR=ON

build-fuzz: setup $(FUZZ)/build.ninja
	cmake --build $(FUZZ) -j $(JOBS)

# Each target briefly, from its seed corpus, so that a regression shows.
test-fuzz: build-fuzz
	scripts/fuzz $(FUZZ) --time $(FUZZ_TEST_TIME) --fresh

# Each target for FUZZ_TIME seconds, the corpus growing in $(FUZZ)/fuzz-run.
fuzz: build-fuzz
	scripts/fuzz $(FUZZ) --time $(FUZZ_TIME)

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
