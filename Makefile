# Front door: `make demo` and `make check` (see README.md).
SHELL  := /bin/bash
BUILD  ?= build
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

LINUX_PACKAGES := cmake g++ make googletest

.PHONY: all demo check deps build test clean

all: build

deps:
	@tools/install-deps.sh $(LINUX_PACKAGES)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# Runs the tool on the bundled example image, with the example database
# beside a copy of the executable, and shows the patched bytes.
demo: build
	@rm -rf $(BUILD)/demo && mkdir -p $(BUILD)/demo
	@cp $(BUILD)/kestrel examples/Kestrel.ini examples/DEMO01.exe $(BUILD)/demo/
	@echo "\$$ $(BUILD)/demo/kestrel $(BUILD)/demo/DEMO01.exe"
	@$(BUILD)/demo/kestrel $(BUILD)/demo/DEMO01.exe; echo "(exit status $$?)"
	@echo; echo "Changed bytes (offset, before, after):"
	@cmp -l $(BUILD)/demo/DEMO01.exe $(BUILD)/demo/DEMO01_Fixed.exe \
	  | while read -r off was now; do \
	      printf '  %08X  %02X -> %02X\n' $$((off - 1)) $$((8#$$was)) $$((8#$$now)); done

test: build
	cd $(BUILD) && ctest --output-on-failure

check: test

clean:
	rm -rf $(BUILD)
