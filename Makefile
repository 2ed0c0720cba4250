# The two commands: `make run` and `make test`. Both install what is missing on a
# Debian 12 machine first (each only what it needs), then build out of tree in build/.
# `make package` builds the Debian package quillmere_<version>-<revision>_<arch>.deb in build/.
BUILD     ?= build
JOBS      ?= $(shell nproc)
FUZZ_SECS ?= 60
MAKEFLAGS += --no-print-directory

# Debian packages in three lists. `make run` installs BUILD_PKGS and RUN_PKGS only;
# `make package` adds PACKAGE_PKGS; `make test` adds TEST_PKGS and PACKAGE_PKGS (the tests
# build and check the package). Tests look for their tools when they run, not when CMake
# configures, so a build folder first made by `make run` serves `make test` as well.
# Building: the compiler, CMake and the Qt modules (qt6-base-dev brings Widgets, SQL,
# PrintSupport and Test), Qt Linguist for the translations, and the libraries linked (libcups:
# whether a label printer's queue takes jobs).
BUILD_PKGS   := cmake g++ qt6-base-dev qt6-serialport-dev qt6-svg-dev qt6-charts-dev libqt6opengl6-dev \
                qt6-tools-dev qt6-l10n-tools libbenchmark-dev libzint-dev libxlsxwriter-dev libcups2-dev
# Running: what the programs load rather than link (Qt's SQL drivers and translations, the
# Chinese font).
RUN_PKGS     := qt6-translations-l10n fonts-wqy-microhei libqt6sql6-sqlite libqt6sql6-psql
# Packaging: dpkg-shlibdeps finds the package's dependencies; CPack asks `file` which
# files are programs.
PACKAGE_PKGS := dpkg-dev file
# Testing: the servers the tests start for themselves (PostgreSQL, ser2net, CUPS with its PDF
# printer), the independent readers of what the programs write (zbarimg, pdftoppm, openpyxl,
# lintian, the validators of the menu entry and the metadata, man), and the locales' sources.
TEST_PKGS    := postgresql ser2net cups-daemon cups-client printer-driver-cups-pdf \
                zbar-tools poppler-utils python3-openpyxl lintian desktop-file-utils appstream \
                groff-base man-db locales
FUZZ_PKGS    := clang libclang-rt-14-dev
APT          := apt-get -o DPkg::Lock::Timeout=120
SUDO         := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# What `make run` starts and the package holds.
PROGRAMS  := quillmere quillmere-cli quillmere-meter

.PHONY: all deps test-deps package-deps fuzz-deps build programs test check-sanitize run package bench fuzz clean format

all: build

# Install only the packages that are missing; update the lists only then.
define install_missing
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q '^install ok installed$$' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) $(APT) update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) $(APT) install -y -qq --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install_missing,$(BUILD_PKGS) $(RUN_PKGS))

test-deps: deps
	$(call install_missing,$(TEST_PKGS) $(PACKAGE_PKGS))

package-deps: deps
	$(call install_missing,$(PACKAGE_PKGS))

fuzz-deps:
	$(call install_missing,$(FUZZ_PKGS))

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

programs: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

test: test-deps build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The CLI's recording runs (send and produce with their records, the scan station) built with
# AddressSanitizer and UndefinedBehaviorSanitizer in a build folder of their own: a fault such
# as a call on an object already destroyed ends the program and fails its test. Not part of
# `make test`: it builds the programs and these tests a second time.
SANITIZE_TESTS   := tst_cli_send_records tst_cli_produce tst_cli_scan
space            := $(subst ,, )
SANITIZE_OPTIONS := ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1 \
                    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
                    LSAN_OPTIONS=suppressions=$(CURDIR)/cmake/lsan.supp:print_suppressions=0
check-sanitize: test-deps
	@[ -f $(BUILD)-sanitize/CMakeCache.txt ] || cmake -S . -B $(BUILD)-sanitize \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE=ON -DQM_BUILD_BENCH=OFF
	cmake --build $(BUILD)-sanitize -j $(JOBS) --target $(SANITIZE_TESTS)
	cd $(BUILD)-sanitize && $(SANITIZE_OPTIONS) QT_QPA_PLATFORM=offscreen \
	  ctest --output-on-failure -j $(JOBS) -R '^($(subst $(space),|,$(SANITIZE_TESTS)))$$'

run: programs
	@scripts/run.sh $(BUILD)

# The package target packs what is built; the programs are built first.
package: package-deps programs
	cmake --build $(BUILD) --target package

bench: build
	$(BUILD)/bench/quillmere-bench --benchmark_min_time=1
	QT_QPA_PLATFORM=offscreen $(BUILD)/bench/quillmere-log-bench

fuzz: fuzz-deps
	cmake -S . -B $(BUILD)-fuzz -DQM_PROTOCOL_ONLY=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)-fuzz -j $(JOBS)
	@mkdir -p $(BUILD)-fuzz/corpus
	$(BUILD)-fuzz/fuzz/quillmere-fuzz $(BUILD)-fuzz/corpus fuzz/seeds -max_len=1024 -fork=$(JOBS) \
	  -max_total_time=$(FUZZ_SECS) -print_final_stats=1
	@mkdir -p $(BUILD)-fuzz/corpus-rfc2217
	$(BUILD)-fuzz/fuzz/quillmere-rfc2217-fuzz $(BUILD)-fuzz/corpus-rfc2217 fuzz/seeds-rfc2217 \
	  -max_len=1024 -fork=$(JOBS) -max_total_time=$(FUZZ_SECS) -print_final_stats=1

format:
	find protocol log records serial forms app sim cli tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(BUILD)-fuzz $(BUILD)-sanitize
