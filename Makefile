# Quorlan: the two commands are `make demo` and `make test` (see README.md).
PROFILE ?= demo
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

export QUORLAN_PROFILE := $(PROFILE)

.PHONY: all deps secrets ui host build demo lint format test test-host test-ui test-e2e test-desktop test-sanitize fuzz bench release clean

all: build

deps:
	@scripts/install-deps

secrets: deps
	@scripts/gen-demo-secrets

ui: deps secrets
	npm run --silent build

host: ui
	cmake -S . -B $(BUILD) -DQUORLAN_PROFILE=$(PROFILE) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build: host

demo: build
	scripts/demo

test: build
	$(MAKE) --no-print-directory lint test-host test-ui test-e2e test-desktop

# Formatting (clang-format for the C++, Prettier for the page) is checked, never rewritten.
CXX_SOURCES = git ls-files -z '*.cpp' '*.h' ':!:tests/host/shell/fixtures/'
lint: deps
	$(CXX_SOURCES) | xargs -0 clang-format --dry-run -Werror
	npx prettier --check --log-level warn .

format: deps
	$(CXX_SOURCES) | xargs -0 clang-format -i
	npx prettier --write --log-level warn .

test-host:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-ui:
	npx vitest run --passWithNoTests

test-e2e:
	npx playwright test --pass-with-no-tests

test-desktop:
	@if [ -x tests/desktop/run ]; then tests/desktop/run; else echo "no desktop tests"; fi

# The host and service unit tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer (cmake/Sanitizers.cmake) in a build folder of their own.
SANITIZE_BUILD ?= build-sanitize
SANITIZE_TESTS = quorlan_shell_tests quorlan_app_tests quorlan_app_updater_tests \
  quorlan_reporting_tests quorlan_updater_tests quorlan_service_tests
test-sanitize: secrets
	cmake -S . -B $(SANITIZE_BUILD) -DQUORLAN_PROFILE=$(PROFILE) -DQUORLAN_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target $(SANITIZE_TESTS)
	@# handle_segv=0: the crash reporter's own SIGSEGV handler is under test; a
	@# stray fault still fails its test, only without the sanitizer's stack.
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:handle_segv=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# libFuzzer targets (fuzz/), built with clang-14 in their own folder; each runs
# FUZZ_SECONDS seconds from the seeds in fuzz/corpus/.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz: secrets
	cmake -S . -B $(FUZZ_BUILD) -DQUORLAN_PROFILE=$(PROFILE) -DQUORLAN_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target quorlan_fuzzers
	FUZZ_BUILD=$(FUZZ_BUILD) FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run

bench: build
	@if [ -x bench/run ]; then bench/run; else echo "no benchmarks"; fi

# make release VERSION=x.y.z: a signed release folder for the update server
# (scripts/make-release; the bundle is built in build-release-x.y.z).
release: ui
	@if [ -z "$(VERSION)" ]; then echo "usage: make release VERSION=x.y.z" >&2; exit 2; fi
	scripts/make-release "$(VERSION)" --profile "$(PROFILE)" --jobs "$(JOBS)"

clean:
	rm -rf $(BUILD) dist
