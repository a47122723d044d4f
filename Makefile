# Front door of the build: `make demo`, `make test`, `make asan`.
# CMake does the real work in the folders build/ and build-asan/.

JOBS ?= 2
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
CMAKE ?= cmake
CTEST ?= ctest

# AddressSanitizer reports are written to files, so that a report from a
# program that a test runs is seen even when the test itself passes. Both
# sanitizers exit with their own status (never 1, the status of a fatal
# error), so a test that expects a clean failure sees the difference.
SANITIZER_LOGS = $(CURDIR)/$(ASAN_DIR)/sanitizer-reports
# The programs keep their tables until they exit, so leak checking is off by
# default (MORVA_DETECT_LEAKS=1 turns it on).
MORVA_DETECT_LEAKS ?= 0
ASAN_ENV = ASAN_OPTIONS=detect_leaks=$(MORVA_DETECT_LEAKS):halt_on_error=1:exitcode=86:log_path=$(SANITIZER_LOGS)/asan \
           UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=87

PREFIX ?= /usr/local
# apt-get needs root; sudo is used when make does not run as root.
SUDO ?= $(if $(filter 0,$(shell id -u)),,sudo)

.PHONY: all build demo test asan asan-build clean install uninstall deps

all: build

build:
	$(CMAKE) -S . -B $(BUILD_DIR) -G "Unix Makefiles"
	$(CMAKE) --build $(BUILD_DIR) -j$(JOBS)

# Runs the example job (examples/run-demo.sh with the build folder) when there
# is one; otherwise shows the compiler's usage.
demo: build
	@if [ -f examples/run-demo.sh ]; then \
	  bash examples/run-demo.sh "$(CURDIR)/$(BUILD_DIR)"; \
	else \
	  ./$(BUILD_DIR)/kilnar || true; \
	fi

test: build
	cd $(BUILD_DIR) && $(CTEST) --output-on-failure -j$(JOBS)

asan-build:
	$(CMAKE) -S . -B $(ASAN_DIR) -G "Unix Makefiles" -DMORVA_SANITIZE=ON
	$(CMAKE) --build $(ASAN_DIR) -j$(JOBS)

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer;
# fails on a failing test and on any sanitizer report.
asan: asan-build
	@rm -rf $(SANITIZER_LOGS) && mkdir -p $(SANITIZER_LOGS)
	@cd $(ASAN_DIR) && $(ASAN_ENV) $(CTEST) --output-on-failure -j$(JOBS); status=$$?; \
	if [ -n "$$(ls -A $(SANITIZER_LOGS))" ]; then \
	  echo "Sanitizer reports:"; cat $(SANITIZER_LOGS)/*; exit 1; \
	fi; \
	exit $$status

# The programs in $(PREFIX)/bin; README, example game tree and example job in
# $(PREFIX)/share/morva. CMake lists every file it put in place in
# $(BUILD_DIR)/install_manifest.txt, which uninstall reads.
install: build
	$(CMAKE) --install $(BUILD_DIR) --prefix "$(PREFIX)"

uninstall:
	sh tools/uninstall.sh $(BUILD_DIR)/install_manifest.txt

# Every Debian package the build and the tests use (tools/debian-packages.txt,
# the list .ci/run installs from).
deps:
	@echo "make deps: installs the system packages of tools/debian-packages.txt with apt-get$(if $(SUDO), (through sudo, as this is not run as root),)"
	$(SUDO) apt-get update
	$(SUDO) apt-get install -y --no-install-recommends $$(grep -v '^#' tools/debian-packages.txt)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
