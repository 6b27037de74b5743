# Every build of the test run in one make, so that they share its job slots (-j) instead of
# each taking the whole machine: scripts/test starts it in the background as
#
#   make -f scripts/lib/builds.mk -j"$(nproc)" -k LOGS=build/test-logs linux windows ...
#
# Each build writes its output to $(LOGS)/build-NAME.log and, when it ends, its exit status
# to $(LOGS)/build-NAME.status, which is how the suites waiting on it learn that it is done.
# A recipe always succeeds, so a failed build never stops the others.
#
# The sub-builds run without -j of their own: they then take their jobs from this make.

LOGS ?= build/test-logs

# What each build makes. The thread-sanitizer build serves only the unit tests.
targets_linux :=
targets_linux-asan :=
targets_linux-tsan := desktop_tests core_tests endpoint_tests
targets_windows :=

PRESETS := linux linux-asan linux-tsan windows

# The exit status of the recipe's build, written whole or not at all.
ended = echo $$? >$(LOGS)/build-$@.status.tmp && mv $(LOGS)/build-$@.status.tmp $(LOGS)/build-$@.status

.PHONY: $(PRESETS) fuzz

# The Linux build first, beside the Windows one: most suites wait for it. The sanitizer
# builds and the fuzzers follow, while those suites run.
ifneq ($(filter linux,$(MAKECMDGOALS)),)
linux-asan linux-tsan fuzz: | linux
endif

$(PRESETS):
	+@{ cmake --preset $@ >/dev/null && \
	    cmake --build --preset $@ $(if $(targets_$@),--target $(targets_$@)); } \
	  >$(LOGS)/build-$@.log 2>&1; $(ended)

fuzz:
	+@bash tests/fuzz/run.sh --build-only >$(LOGS)/build-$@.log 2>&1; $(ended)
