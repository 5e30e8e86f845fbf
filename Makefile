# Front door: `make demo` and `make check` (see README.md). They install the
# Debian packages they need (`make deps`); every other target only builds.
#
#   make            the three programs in build/ (no tests)
#   make test       the inner loop: unit, end-to-end and fuzz-replay tests
#                   on Linux, without valgrind, Wine, sanitizers or the matrix
#   make zip        the Windows release zip alone
#   make package    the .deb and the zip
#   make check      everything CI runs
SHELL  := /bin/bash
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)

LINUX   := build
WIN64   := build-windows-x64
WIN32   := build-windows-x86
SANITIZE := build-sanitize
DEB      := build-deb

PROGRAMS := kestrel kestrel-check kestrel-diff

BENCH_PACKAGES    := hyperfine xdelta3 bsdiff time gnuplot-nox python3

# Runs stop on the processor time they use; a table that blocks forever
# is stopped after an hour, far past any busy machine's slowness.
CTEST := ctest --timeout 3600
FUZZ_SECONDS       ?= 60
CHECK_FUZZ_SECONDS ?= 10

LINUX_PACKAGES    := cmake g++ make googletest libgtest-dev libssl-dev valgrind util-linux dpkg-dev strace
# What kestrel-check's tests sign, sum and parse with; the demo needs none.
CHECK_PACKAGES    := jq openssl osslsigncode python3-pefile
WINDOWS_PACKAGES  := g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64
SANITIZE_PACKAGES := clang libclang-rt-14-dev
DOCS_PACKAGES     := lintian mandoc groff
# The file-system matrix: the tools that make each file system, the FUSE
# drivers sticks are used through, loop devices and strace.
MATRIX_PACKAGES   := e2fsprogs xfsprogs btrfs-progs dosfstools exfatprogs exfat-fuse \
                     ntfs-3g fusefat fuse3 util-linux strace

# The address the sanitizer build prints after "Feedback to", which its
# end-to-end table then expects.
TEST_SUPPORT_URL  := https://support.invalid/kestrel?from=check

.PHONY: all programs demo demo-run bench-releases check check-all deps deps-demo linux windows-x86 \
        matrix-beside-sanitize \
        windows-x64 sanitize test test-linux test-matrix test-windows test-sanitize fuzz \
        bench deb deb-build test-install lint-docs zip package test-package \
        clean

all: programs

# Every package that `make check` needs; the demo needs only the first list.
deps-demo:
	@tools/install-deps.sh $(LINUX_PACKAGES)

deps:
	@tools/install-deps.sh $(LINUX_PACKAGES) $(CHECK_PACKAGES) $(WINDOWS_PACKAGES) \
	  $(SANITIZE_PACKAGES) $(DOCS_PACKAGES) $(MATRIX_PACKAGES)

programs:
	cmake --preset linux >/dev/null
	cmake --build --preset linux -j $(JOBS) --target $(PROGRAMS)

# The programs and every test.
linux:
	cmake --preset linux >/dev/null
	cmake --build --preset linux -j $(JOBS)

test: linux
	$(CTEST) --preset linux -j $(JOBS) -L 'unit|e2e|fuzz'

# The release: the 32-bit PE32 programs and the zip's documents.
windows-x86:
	cmake --preset windows-x86 >/dev/null
	cmake --build --preset windows-x86 -j $(JOBS) --target package_files

# The same programs as a 64-bit build, with its tests run under Wine.
windows-x64: linux
	cmake --preset windows-x64 -DKESTREL_HOST_TESTS=$(CURDIR)/$(LINUX) >/dev/null
	cmake --build --preset windows-x64 -j $(JOBS)

demo:
	@$(MAKE) --no-print-directory deps-demo
	@$(MAKE) --no-print-directory demo-run

# Runs the tool on the bundled example image, with the example database
# beside a copy of the executable, and shows the patched bytes. Only the
# tool itself is built.
demo-run:
	cmake --preset linux >/dev/null
	cmake --build --preset linux -j $(JOBS) --target kestrel
	@rm -rf $(LINUX)/demo && mkdir -p $(LINUX)/demo
	@cp $(LINUX)/kestrel examples/Kestrel.ini examples/DEMO01.exe $(LINUX)/demo/
	@echo "\$$ $(LINUX)/demo/kestrel $(LINUX)/demo/DEMO01.exe"
	@$(LINUX)/demo/kestrel $(LINUX)/demo/DEMO01.exe; echo "(exit status $$?)"
	@echo; echo "Changed bytes (offset, before, after):"
	@cmp -l $(LINUX)/demo/DEMO01.exe $(LINUX)/demo/DEMO01_Fixed.exe \
	  | while read -r off was now; do \
	      printf '  %08X  %02X -> %02X\n' $$((off - 1)) $$((8#$$was)) $$((8#$$now)); done

# Every Linux test but the matrix and the packages, valgrind included, and
# the release's headers.
test-linux: windows-x86 linux
	cmake --preset linux -DKESTREL_RELEASE_EXE=$(CURDIR)/$(WIN32)/Kestrel.exe >/dev/null
	cmake --build --preset linux -j $(JOBS)
	$(CTEST) --preset linux -j $(JOBS) -LE 'matrix|package'

# The _Fixed guarantees on ext4, xfs, btrfs, tmpfs and the FUSE drivers of
# exFAT, NTFS and FAT32, as root (tests/fs_matrix_test.cc).
test-matrix: linux
	$(CTEST) --preset linux -L matrix --output-on-failure

# The matrix waits on its file systems more than it computes: it runs beside
# the sanitizer build, and its report is shown once both are done.
matrix-beside-sanitize: linux
	@status=0; \
	$(MAKE) --no-print-directory test-matrix >$(LINUX)/test-matrix.log 2>&1 & matrix=$$!; \
	$(MAKE) --no-print-directory sanitize || status=$$?; \
	wait $$matrix || status=1; cat $(LINUX)/test-matrix.log; exit $$status

test-windows: windows-x64
	tools/wine-run.sh --start
	$(CTEST) --preset windows-x64 -j $(JOBS); status=$$?; tools/wine-run.sh --stop; exit $$status

# Unit, end-to-end and replay tests built with ASan and UBSan (clang; the
# real releases and the rows past 4 GiB run in the preset build), and the
# libFuzzer programs.
sanitize:
	CC=clang CXX=clang++ cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKESTREL_WERROR=ON -DKESTREL_SANITIZE=address,undefined -DKESTREL_FUZZ=ON \
	  "-DKESTREL_SUPPORT_URL=$(TEST_SUPPORT_URL)" >/dev/null
	cmake --build $(SANITIZE) -j $(JOBS)

test-sanitize: sanitize
	cd $(SANITIZE) && $(CTEST) --output-on-failure -j $(JOBS) -LE 'matrix|package|releases|large'
	tools/run-fuzzers.sh $(CHECK_FUZZ_SECONDS) $(SANITIZE)

# FUZZ_RUNS=N also stops each target after N executions; FUZZ_TARGETS="diff
# check" runs only those.
fuzz: sanitize
	FUZZ_RUNS=$(FUZZ_RUNS) FUZZ_TARGETS="$(FUZZ_TARGETS)" tools/run-fuzzers.sh $(FUZZ_SECONDS) $(SANITIZE)

# The build the .deb is made from: Debian's build flags with all hardening
# (bindnow, fortify, ...), as a Debian package build gets them. CMake reads
# no CPPFLAGS, so they go in front of the compiler flags. `make deb` builds
# only what the package holds; `make deb-build` also builds and runs the
# tests with those flags.
DEB_FLAG = $$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get $(1))
DEB_CONFIGURE = cmake -S . -B $(DEB) -DKESTREL_WERROR=ON -DCMAKE_BUILD_TYPE=None \
  -DKESTREL_DEBIAN_PACKAGE=ON \
  -DCMAKE_C_FLAGS="$(call DEB_FLAG,CPPFLAGS) $(call DEB_FLAG,CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(call DEB_FLAG,CPPFLAGS) $(call DEB_FLAG,CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(call DEB_FLAG,LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(call DEB_FLAG,LDFLAGS)" >/dev/null

deb:
	$(DEB_CONFIGURE)
	cmake --build $(DEB) -j $(JOBS) --target package_files
	cd $(DEB) && cpack -G DEB >/dev/null
	@ls $(DEB)/*.deb

deb-build:
	$(DEB_CONFIGURE)
	cmake --build $(DEB) -j $(JOBS)
	cd $(DEB) && $(CTEST) --output-on-failure -j $(JOBS) -LE 'valgrind|matrix|package|releases|large|wine'

# Builds and runs cmake --install to prefixes as an ordinary user (nobody).
test-install:
	tests/install_test.sh

# Every man page in docs/ through mandoc and groff, and the examples.
lint-docs:
	tools/lint-docs.sh

# build-windows-x86/Kestrel-<version>-windows-x86.zip
zip: windows-x86
	cd $(WIN32) && cpack -G ZIP >/dev/null
	@ls $(WIN32)/*.zip

# build-deb/kestrel_<version>_amd64.deb and the zip
package: deb zip

test-package: package windows-x64
	$(CTEST) --preset linux -L package --output-on-failure

# Writes docs/benchmarks.md and docs/benchmarks.png; inputs go to
# $(BENCH_DIR) (default /tmp/kestrel-bench), never into the repository.
bench: linux windows-x64
	@tools/install-deps.sh $(BENCH_PACKAGES)
	python3 bench/bench.py

# kestrel-diff --port on every fix of each kind found in the real releases
# of tests/real_releases (the check ports a sample); the table goes to
# $(BENCH_DIR)/port-releases.md.
bench-releases: linux
	/usr/bin/python3 tests/real_releases/port_releases.py --diff build/kestrel-diff \
	  --check build/kestrel-check \
	  --work $(or $(BENCH_DIR),/tmp/kestrel-bench)/releases \
	  --report $(or $(BENCH_DIR),/tmp/kestrel-bench)/port-releases.md

check:
	@$(MAKE) --no-print-directory deps
	@$(MAKE) --no-print-directory check-all

check-all: test-linux matrix-beside-sanitize test-sanitize test-windows deb-build \
           test-install test-package lint-docs
	@echo "make check: all tests passed on Linux, on the file-system matrix, with"
	@echo "sanitizers, under Wine, in the Debian build, the prefix install, the"
	@echo "packages and the documents"

clean:
	rm -rf $(LINUX) $(WIN64) $(WIN32) $(SANITIZE) $(DEB)
