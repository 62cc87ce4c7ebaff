# The one test command is `make test`; `make demo` rehearses a download on simulated drives.
JOBS ?= $(shell nproc)
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)
export CTEST_PARALLEL_LEVEL := $(JOBS)

.PHONY: all deps test test-kernel demo bench clean

all: deps
	cmake --preset release
	cmake --build --preset release

deps:
	@bash scripts/deps.sh

test: deps
	cmake --workflow --preset release
	cmake --workflow --preset i386
	cmake --workflow --preset asan

# mcload against the real kernel's SCSI tape stack in QEMU guests (also part
# of the release workflow above, as the CTest label "kernel").
test-kernel: all
	ctest --preset release -L kernel

demo: all
	@bash sim/demo.sh build/release

bench: deps
	cmake --preset bench
	cmake --build --preset bench
	build/bench/bench/zorb_bench
	cmake --preset bench-i386
	cmake --build --preset bench-i386
	build/bench-i386/bench/zorb_bench

clean:
	rm -rf build
