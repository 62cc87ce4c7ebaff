# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# The one test command is `make test` (`make soak` runs the long soak, `make fuzz`
# the fuzzers); `make demo` rehearses a download on simulated drives
# (SCENARIO=file: the drives mcload-record found on a host; IMAGE=file: your firmware image).
# `make deps` installs the Debian packages the build needs (as root); `all`
# only checks for them, the other targets install what is missing.
JOBS ?= $(shell nproc)
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)
export CTEST_PARALLEL_LEVEL := $(JOBS)

.PHONY: all deps test test-fresh test-kernel demo dist deb bench fuzz soak format clean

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
	cmake --workflow --preset fuzz
	cmake --workflow --preset tsan
	cmake --workflow --preset werror
	cmake --workflow --preset werror-i386
	cmake --workflow --preset lint

# mcload against the real kernel's SCSI tape stack in QEMU guests (also part
# of the release workflow above, as the CTest label "kernel"). Builds only
# what the guests run: mcload (64- and 32-bit), the simulator (both), the
# recorder and the terminal driver.
KERNEL_TEST_TARGETS = mcload mcload_i386 mcload_sim mcload_sim_i386 mcload_record pty_run
test-kernel: deps
	cmake --preset release
	cmake --build --preset release --target $(KERNEL_TEST_TARGETS)
	ctest --preset release -L kernel

# The README's `make demo` and `make test` in a clean minimal Debian of this
# machine's release with its package sources, on a fresh clone of HEAD (as
# root; not part of `make test`). The root is cached outside the clone.
test-fresh:
	@bash scripts/deps.sh fresh
	bash scripts/test_fresh.sh build/fresh $(JOBS)

# Only the program and the simulator, not the test suites.
demo:
	@bash scripts/deps.sh demo
	cmake --preset release
	cmake --build --preset release --target mcload mcload_sim
	@bash sim/demo.sh build/release "$(SCENARIO)" "$(IMAGE)"

# The upstream release tarball, build/dist/mcload-zorb40-<version>.tar.xz
# with its .sha256 (scripts/dist.sh): the tracked files, reproducibly.
dist:
	bash scripts/dist.sh build/dist

# The source package, from that tarball in format 3.0 (quilt), and mcload,
# libzorb40-1, libzorb40-dev and their -dbgsym packages, in build/deb, then
# the machine's and unstable's lintian (scripts/build_deb.sh); `make deb
# DEB=binary` builds only the packages, DEB=source only the source package.
DEB ?= full
deb:
	@bash scripts/deps.sh deb
	bash scripts/build_deb.sh build/deb $(DEB)

# The i386 bench runs beside the peers' i386 builds, which only it needs.
# After the Google Benchmark run, --ab with the build as both A and B: the
# ratios of the batches timed while the core was not shared with other work
# on the host (B/A then shows what is left of the noise).
ZORB_SO = libzorb40/libzorb40.so.1.0.0
bench: deps
	@bash scripts/deps.sh libssl-dev:i386 nettle-dev:i386 libbenchmark-dev:i386
	cmake --preset bench
	cmake --build --preset bench
	build/bench/bench/zorb_bench
	build/bench/bench/zorb_bench --ab build/bench/$(ZORB_SO) build/bench/$(ZORB_SO) 20
	build/bench/bench/sim_load_bench
	cmake --preset bench-i386
	cmake --build --preset bench-i386
	build/bench-i386/bench/zorb_bench
	build/bench-i386/bench/zorb_bench --ab build/bench-i386/$(ZORB_SO) build/bench-i386/$(ZORB_SO) 20

# Each fuzz target for FUZZ_SECONDS (make fuzz FUZZ_SECONDS=600).
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	bash fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

# SOAK_SESSIONS random sessions of mcload under the simulator on each of the
# release, i386 and ASan builds (make soak SOAK_SESSIONS=5000 SOAK_SEED=7).
SOAK_SESSIONS ?= 1000
SOAK_SEED ?= 1
SOAK_JOBS ?= 6
soak: deps
	@status=0; for preset in release i386 asan; do \
		cmake --preset $$preset >/dev/null && \
		cmake --build --preset $$preset --target mcload_soak || exit 1; \
		echo "soak: the $$preset build"; \
		SOAK_SESSIONS=$(SOAK_SESSIONS) SOAK_SEED=$(SOAK_SEED) SOAK_JOBS=$(SOAK_JOBS) \
			build/$$preset/tests/soak/mcload_soak || status=1; \
	done; exit $$status

# Rewrites the C and C++ files as .clang-format says (scripts/format.sh;
# `scripts/format.sh --check` only lists what differs).
format:
	@bash scripts/deps.sh clang-format
	bash scripts/format.sh

clean:
	rm -rf build
