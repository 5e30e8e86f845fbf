# Front door: `make demo` and `make check` (see README.md).
SHELL  := /bin/bash
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)

LINUX   := build
WIN64   := build-windows-x64
WIN32   := build-windows-x86
SANITIZE := build-sanitize

BENCH_PACKAGES    := hyperfine xdelta3 bsdiff time gnuplot-nox python3

FUZZ_SECONDS       ?= 60
CHECK_FUZZ_SECONDS ?= 20

LINUX_PACKAGES    := cmake g++ make googletest valgrind util-linux dpkg-dev strace
WINDOWS_PACKAGES  := g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64
SANITIZE_PACKAGES := clang libclang-rt-14-dev

.PHONY: all demo check deps deps-windows deps-sanitize linux windows-x86 \
        windows-x64 sanitize test-linux test-windows test-sanitize fuzz bench \
        package test-package clean

all: linux

deps:
	@tools/install-deps.sh $(LINUX_PACKAGES)

deps-windows: deps
	@tools/install-deps.sh $(WINDOWS_PACKAGES)

deps-sanitize: deps
	@tools/install-deps.sh $(SANITIZE_PACKAGES)

linux: deps
	cmake --preset linux >/dev/null
	cmake --build --preset linux -j $(JOBS)

# The release: the 32-bit PE32 Kestrel.exe.
windows-x86: deps-windows
	cmake --preset windows-x86 >/dev/null
	cmake --build --preset windows-x86 -j $(JOBS)

# The same program as a 64-bit build, with its tests run under Wine.
windows-x64: deps-windows linux
	cmake --preset windows-x64 -DKESTREL_HOST_TESTS=$(CURDIR)/$(LINUX) >/dev/null
	cmake --build --preset windows-x64 -j $(JOBS)

# Runs the tool on the bundled example image, with the example database
# beside a copy of the executable, and shows the patched bytes.
demo: linux
	@rm -rf $(LINUX)/demo && mkdir -p $(LINUX)/demo
	@cp $(LINUX)/kestrel examples/Kestrel.ini examples/DEMO01.exe $(LINUX)/demo/
	@echo "\$$ $(LINUX)/demo/kestrel $(LINUX)/demo/DEMO01.exe"
	@$(LINUX)/demo/kestrel $(LINUX)/demo/DEMO01.exe; echo "(exit status $$?)"
	@echo; echo "Changed bytes (offset, before, after):"
	@cmp -l $(LINUX)/demo/DEMO01.exe $(LINUX)/demo/DEMO01_Fixed.exe \
	  | while read -r off was now; do \
	      printf '  %08X  %02X -> %02X\n' $$((off - 1)) $$((8#$$was)) $$((8#$$now)); done

test-linux: windows-x86 linux
	cmake --preset linux -DKESTREL_RELEASE_EXE=$(CURDIR)/$(WIN32)/Kestrel.exe >/dev/null
	cmake --build --preset linux -j $(JOBS)
	ctest --preset linux

test-windows: windows-x64
	tools/wine-run.sh --start
	ctest --preset windows-x64; status=$$?; tools/wine-run.sh --stop; exit $$status

# Unit, end-to-end and replay tests built with ASan and UBSan (clang), and
# the libFuzzer programs.
sanitize: deps-sanitize
	CC=clang CXX=clang++ cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKESTREL_SANITIZE=address,undefined -DKESTREL_FUZZ=ON >/dev/null
	cmake --build $(SANITIZE) -j $(JOBS)

test-sanitize: sanitize
	cd $(SANITIZE) && ctest --output-on-failure
	tools/run-fuzzers.sh $(CHECK_FUZZ_SECONDS) $(SANITIZE)

fuzz: sanitize
	tools/run-fuzzers.sh $(FUZZ_SECONDS) $(SANITIZE)

# build/kestrel_<version>_amd64.deb and
# build-windows-x86/Kestrel-<version>-windows-x86.zip
package: linux windows-x86
	cd $(LINUX) && cpack -G DEB >/dev/null
	cd $(WIN32) && cpack -G ZIP >/dev/null
	@ls $(LINUX)/*.deb $(WIN32)/*.zip

test-package: package windows-x64
	tests/package_test.sh $(LINUX)/kestrel_*_amd64.deb $(WIN32)/Kestrel-*-windows-x86.zip \
	  $(WIN64)/Kestrel.exe

# Writes docs/benchmarks.md and docs/benchmarks.png; inputs go to
# $(BENCH_DIR) (default /tmp/kestrel-bench), never into the repository.
bench: linux windows-x64
	@tools/install-deps.sh $(BENCH_PACKAGES)
	python3 bench/bench.py

check: test-linux test-sanitize test-windows test-package
	@echo "make check: all tests passed on Linux, with sanitizers, and under Wine"

clean:
	rm -rf $(LINUX) $(WIN64) $(WIN32) $(SANITIZE)
