# Karvel: `make run` starts the client against the local demo world; `make test` installs
# what is missing, builds everything and runs every test.

BUILD      ?= build
JOBS       ?= $(shell nproc)
GENERATOR  := -G Ninja
# Looked up when a build is configured, after `deps` has installed ccache on a fresh machine.
LAUNCHER    = $(if $(shell command -v ccache 2>/dev/null),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CTEST_ENV  := QT_QPA_PLATFORM=offscreen
# full, or lines: line tables only (enough for backtraces; CI builds that way, much faster).
DEBUG_INFO ?= full
CMAKE_COMMON = $(GENERATOR) $(LAUNCHER) -DKARVEL_DEBUG_INFO=$(DEBUG_INFO)

.PHONY: all deps configure build programs test run bench sanitize tsan-threads asan-parsers asan-desktop fuzz clean ci-under-load

all: build

# Installs the Debian packages of deps.txt that are not installed yet.
deps:
	@missing=$$(for p in $$(grep -v '^\s*#' deps.txt); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing: $$missing"; \
	    if [ "$$(id -u)" = 0 ]; then SUDO=; else SUDO=sudo; fi; \
	    $$SUDO apt-get update -qq && \
	    DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARVEL_WERROR=ON

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Runs ctest in a build folder with the given environment and arguments, then prints the slowest
# tests and each one that came near its time-out (cmake/NearLimit.cmake); ctest's status stands.
define ctest_in
	cd $(1) && rm -f ctest-report.xml && { $(CTEST_ENV) $(2) ctest --output-on-failure -j $(JOBS) \
	    --output-junit "$$PWD/ctest-report.xml" $(3); status=$$?; \
	    cmake -DBUILD_DIR="$$PWD" -DJUNIT="$$PWD/ctest-report.xml" -P $(CURDIR)/cmake/NearLimit.cmake; \
	    exit $$status; }
endef

test: build
	$(call ctest_in,$(BUILD),,)

# Builds only what it runs (the programs, the demo world and web server, the stage and its
# generated data), not the test programs: `make test` builds those.
programs: configure
	cmake --build $(BUILD) -j $(JOBS) --target karvel_programs

run: programs
	@if [ ! -x $(BUILD)/stage/Karvel ]; then \
	    echo "The client Karvel is not built yet: there is nothing to run."; exit 1; fi
	tools/run-demo.sh $(BUILD)

bench: deps
	cmake -S . -B $(BUILD)-bench $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DKARVEL_BUILD_TESTS=OFF -DKARVEL_BUILD_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS)
	@for b in $(BUILD)-bench/bin/*_bench; do echo "== $$b"; $$b || exit 1; done

# The tests under AddressSanitizer and UBSan, then the threaded tests under ThreadSanitizer.
# The leak check leaves out what a system library keeps to the end (tests/lsan.supp).
ASAN_ENV   := LSAN_OPTIONS="suppressions=$(CURDIR)/tests/lsan.supp"
ASAN_BUILD = cmake -S . -B $(BUILD)-asan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug \
    -DKARVEL_BUILD_BENCH=OFF "-DKARVEL_SANITIZE=address;undefined"
sanitize: deps
	$(ASAN_BUILD)
	cmake --build $(BUILD)-asan -j $(JOBS)
	$(call ctest_in,$(BUILD)-asan,$(ASAN_ENV),)
	cmake -S . -B $(BUILD)-tsan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug \
	    -DKARVEL_BUILD_BENCH=OFF -DKARVEL_SANITIZE=thread
	cmake --build $(BUILD)-tsan -j $(JOBS)
	$(call ctest_in,$(BUILD)-tsan,$(TSAN_ENV),-L threads)

# The client on a real desktop under AddressSanitizer and UBSan, driven by the keyboard through
# its menus to its exit (mainwindow_DesktopMenuKeys_test): only the client and that test are built.
asan-desktop: deps
	$(ASAN_BUILD)
	cmake --build $(BUILD)-asan -j $(JOBS) --target Karvel mainwindow_Desktop_test
	$(call ctest_in,$(BUILD)-asan,$(ASAN_ENV),-R '^mainwindow_DesktopMenuKeys_test$$')

empty :=
space := $(empty) $(empty)

# The threaded and socket tests (label "threads") under ThreadSanitizer; only what they need is
# built. The installer's whole-package tests are left out: packing and checking a program file under
# the detector takes them past ten minutes each. Qt starts programs with a vfork-like clone that the
# detector takes for a fork of the whole process, so a thread started after a program has been
# started (the desktop opener's watch) would stop it: die_after_fork=0.
TSAN_ENV   := TSAN_OPTIONS="die_after_fork=0 halt_on_error=1 ignore_noninstrumented_modules=1 suppressions=$(CURDIR)/tests/tsan.supp"
TSAN_SKIP  := ^installer_(Engine|Startup|Workers|Wizard)_test$$
tsan-threads: deps
	cmake -S . -B $(BUILD)-tsan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug \
	    -DKARVEL_BUILD_BENCH=OFF -DKARVEL_SANITIZE=thread
	cmake --build $(BUILD)-tsan -j $(JOBS) --target \
	    $$(cd $(BUILD)-tsan && ctest -N -L threads -E '$(TSAN_SKIP)' | sed -n 's/^ *Test *#[0-9]*: //p')
	$(call ctest_in,$(BUILD)-tsan,$(TSAN_ENV),-L threads -E '$(TSAN_SKIP)')

# The tests of everything that reads what a server, a file or another process sends, under
# AddressSanitizer and UBSan, in the clang build that also makes the fuzz targets. (The regular
# expressions are checked there by their fuzz target; their test is about finding the library.)
PARSER_TESTS := platform_Cp932 platform_ArchiveExtract platform_TextLines foundation_CommaText \
    foundation_CommentIniFile foundation_Compute foundation_XmlParser foundation_TextUtils \
    characters_ListMode characters_MoveKeys log_Css log_HtmlDocument log_TagToHtml log_HostileLines \
    map_MakeMap map_EagleEye map_DispMagic sound_MidiFile mainwindow_MacroSocket \
    datrova_CsvData datrova_UpdateMerge installer_SetupIni installer_FileLists installer_ArchiveExpand \
    update_WinInet
FUZZ_BUILD = CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz $(CMAKE_COMMON) \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARVEL_FUZZ=ON -DKARVEL_BUILD_BENCH=OFF \
    "-DKARVEL_SANITIZE=address;undefined;fuzzer-no-link"
asan-parsers: deps
	$(FUZZ_BUILD)
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target $(addsuffix _test,$(PARSER_TESTS))
	$(call ctest_in,$(BUILD)-fuzz,,-R '^($(subst $(space),|,$(addsuffix _test,$(PARSER_TESTS))))$$')

# The fuzz targets of tests/fuzz, built with clang's libFuzzer under AddressSanitizer and UBSan,
# each run for FUZZ_SECONDS on a working corpus seeded from tests/fuzz/corpus/<target>/, JOBS at a
# time (tools/run-fuzz.sh: which targets try inputs up to 1 MiB, and why the others do not).
# Findings land in $(BUILD)-fuzz/findings/. Not part of `make test` (which replays the corpus).
# FUZZ_SEED fixes libFuzzer's seed, so that a short run repeats the same inputs (CI sets it).
FUZZ_SECONDS ?= 60
FUZZ_SEED ?=
fuzz: deps
	$(FUZZ_BUILD)
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target karvel_fuzzers
	tools/run-fuzz.sh $(BUILD)-fuzz $(FUZZ_SECONDS) $(JOBS) $(FUZZ_SEED)

# CI's steps on a loaded machine (tools/ci-under-load.sh): a fresh clone of HEAD runs .ci/run
# pinned to two cores while busy loops keep the other cores busy; the loops stop whatever happens.
# LOAD_ARGS passes the script's options (e.g. LOAD_ARGS="--cold --busy 1").
LOAD_ARGS ?=
ci-under-load:
	tools/ci-under-load.sh $(LOAD_ARGS)

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz

# The setup package of what the build staged: build/package/KarvelSetup.
.PHONY: package
package: programs
	cmake --build $(BUILD) -j $(JOBS) --target karvel_setup_package
