# Quorlan: the two commands are `make demo` and `make test` (see README.md).
PROFILE ?= demo
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

export QUORLAN_PROFILE := $(PROFILE)

# New build folders use Ninja when it is installed (it starts and schedules
# faster than make); an existing build folder keeps the generator it was made with.
ifeq ($(origin CMAKE_GENERATOR),undefined)
ifneq ($(shell command -v ninja 2>/dev/null),)
export CMAKE_GENERATOR := Ninja
endif
endif

.PHONY: all deps secrets ui host build demo lint lint-cxx lint-prettier lint-eslint format package test test-suites test-host test-ui test-e2e test-desktop test-desktop-stress test-sanitize fuzz fuzz-build test-fuzz service bench bench-soak release install uninstall clean

all: build

deps:
	@scripts/install-deps

secrets: deps
	@scripts/gen-demo-secrets

ui: deps secrets
	npm run --silent build

# CMake runs only when the build folder is new or its settings changed; after that the
# build itself re-runs it whenever a CMakeLists.txt changes.
CONFIGURE_ARGS = -DQUORLAN_PROFILE=$(PROFILE) $(CMAKE_FLAGS)
host: ui
	@if [ ! -f $(BUILD)/CMakeCache.txt ] || [ "$$(cat $(BUILD)/.configure-args 2>/dev/null)" != '$(CONFIGURE_ARGS)' ]; then \
	  echo "cmake -S . -B $(BUILD) $(CONFIGURE_ARGS)"; \
	  cmake -S . -B $(BUILD) $(CONFIGURE_ARGS) && echo '$(CONFIGURE_ARGS)' >$(BUILD)/.configure-args; \
	fi
	cmake --build $(BUILD) -j $(JOBS)

build: host

# The reference service and its holiday data alone, for a server: no app,
# toolkit or tests (scripts/install-deps --service installs what it needs).
SERVICE_BUILD ?= build-service
service:
	@scripts/install-deps --service
	cmake -S . -B $(SERVICE_BUILD) -DQUORLAN_SERVICE_ONLY=ON $(CMAKE_FLAGS)
	cmake --build $(SERVICE_BUILD) -j $(JOBS)

demo: build
	scripts/demo

# Formatting first (it takes seconds), then the build, the packages (the desktop
# suite installs them) and every suite.
test:
	$(MAKE) --no-print-directory lint
	$(MAKE) --no-print-directory package
	$(MAKE) --no-print-directory test-suites

# Every suite runs, and any failure fails the target. The desktop tests spend
# most of their time waiting for the app and its X server, so when they run in
# private networks (tests/desktop/run --private-check: the fixed ports are then
# free for the browser tests) the desktop suite runs beside the others and its
# output is printed whole when it ends.
test-suites:
	@failed=""; desk_log=""; \
	fuzz_log=$$(mktemp "$${TMPDIR:-/tmp}/quorlan-fuzz.XXXXXX"); \
	echo "test-fuzz: building and running the fuzz targets beside the other suites; its output follows theirs"; \
	$(MAKE) --no-print-directory test-fuzz JOBS=$(FUZZ_JOBS) >"$$fuzz_log" 2>&1 & fuzz_pid=$$!; \
	if tests/desktop/run --private-check; then \
	  desk_log=$$(mktemp "$${TMPDIR:-/tmp}/quorlan-desktop.XXXXXX"); \
	  echo "test-desktop: running beside the other suites; its output follows theirs"; \
	  tests/desktop/run >"$$desk_log" 2>&1 & desk_pid=$$!; \
	fi; \
	for suite in test-host test-ui test-e2e; do \
	  $(MAKE) --no-print-directory $$suite || failed="$$failed $$suite"; \
	done; \
	if [ -n "$$desk_log" ]; then \
	  wait $$desk_pid || failed="$$failed test-desktop"; \
	  echo "== test-desktop"; cat "$$desk_log"; rm -f "$$desk_log"; \
	else \
	  $(MAKE) --no-print-directory test-desktop || failed="$$failed test-desktop"; \
	fi; \
	wait $$fuzz_pid || failed="$$failed test-fuzz"; \
	echo "== test-fuzz"; cat "$$fuzz_log"; rm -f "$$fuzz_log"; \
	if [ -n "$$failed" ]; then echo "make test: FAILED:$$failed"; exit 1; fi; \
	echo "make test: every suite passed"

# Formatting (clang-format for the C++, Prettier for the page) is checked, never rewritten.
# The three checks run side by side, each one's output printed whole (-O).
CXX_SOURCES = git ls-files -z '*.cpp' '*.h' ':!:tests/host/shell/fixtures/'
lint: deps
	@$(MAKE) --no-print-directory -O -j3 lint-cxx lint-prettier lint-eslint

lint-cxx:
	$(CXX_SOURCES) | xargs -0 -n 40 -P $(JOBS) clang-format --dry-run -Werror

lint-prettier:
	npx prettier --check --log-level warn .

lint-eslint:
	npx eslint --max-warnings 0 .

format: deps
	$(CXX_SOURCES) | xargs -0 clang-format -i
	npx prettier --write --log-level warn .

test-host:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-ui:
	npx vitest run

test-e2e:
	npx playwright test

test-desktop:
	tests/desktop/run

# The desktop suite three times while busy loops keep every core occupied.
test-desktop-stress:
	tests/desktop/stress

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
# FUZZ_SECONDS seconds from the seeds in fuzz/corpus/. make test builds them
# all and runs each for FUZZ_TEST_SECONDS, beside the other suites and on
# FUZZ_JOBS cores, so that they cannot stop building unnoticed.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 5
FUZZ_JOBS ?= 1
fuzz-build: secrets
	cmake -S . -B $(FUZZ_BUILD) -DQUORLAN_PROFILE=$(PROFILE) -DQUORLAN_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target quorlan_fuzzers

fuzz: fuzz-build
	FUZZ_BUILD=$(FUZZ_BUILD) FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run

test-fuzz: fuzz-build
	FUZZ_BUILD=$(FUZZ_BUILD) FUZZ_SECONDS=$(FUZZ_TEST_SECONDS) fuzz/run

bench: build
	bench/run

# An hour of the app in use with its memory sampled each minute (BENCH_SOAK_MINUTES).
bench-soak: build
	bench/host/soak

# make release VERSION=x.y.z: a signed release folder for the update server
# (scripts/make-release; the bundle is built in build-release-x.y.z).
release: ui
	@if [ -z "$(VERSION)" ]; then echo "usage: make release VERSION=x.y.z" >&2; exit 2; fi
	scripts/make-release "$(VERSION)" --profile "$(PROFILE)" --jobs "$(JOBS)"

# Debian packages of the app and the service, from the build, under
# $(BUILD)/packages/ (scripts/make-packages); version: the build's, as make release sets it.
package: build
	scripts/make-packages "$(BUILD)"

# make install [PREFIX=~/.local]: the built bundle, a launcher in PREFIX/bin, a
# desktop entry and icons (scripts/install-bundle); make uninstall removes them.
PREFIX ?= $(HOME)/.local
install:
	scripts/install-bundle install "$(PREFIX)" "$(BUILD)"

uninstall:
	scripts/install-bundle uninstall "$(PREFIX)"

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(SERVICE_BUILD) dist
