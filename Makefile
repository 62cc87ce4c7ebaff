# The one test command is `make test`; `make demo` rehearses a download on simulated drives.
# `make deps` installs the Debian packages the build needs (as root); `all`
# only checks for them, the other targets install what is missing.
JOBS ?= $(shell nproc)
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)
export CTEST_PARALLEL_LEVEL := $(JOBS)

.PHONY: all deps test test-kernel demo bench clean

all:
	@bash scripts/deps.sh --check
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
test-kernel: deps
	cmake --preset release
	cmake --build --preset release
	ctest --preset release -L kernel

# Only the program and the simulator, not the test suites.
demo:
	@bash scripts/deps.sh demo
	cmake --preset release
	cmake --build --preset release --target mcload mcload_sim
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
