# Front door for the README's commands; CMake does the work. `table` and `test`
# first install the Debian packages they need and lack (tools/install-deps).
JOBS ?= $(shell nproc)
BUILD ?= build
# The table goes to $(TARVOLIN_DIR)/table_src/tarvolin.tab: the project root
# unless the caller has set TARVOLIN_DIR.
TARVOLIN_DIR ?= $(CURDIR)

# Optional parts (tests, tools, benchmarks) are built when what they need is
# there; `test` requires all of them.
RELEASE = cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release
ASAN = cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Release -DTARVOLIN_SANITIZE=ON
OPTIONAL = -DTARVOLIN_REQUIRE_ALL=OFF
EVERYTHING = -DTARVOLIN_REQUIRE_ALL=ON

.PHONY: all table accurate test build build-asan bench bench-accurate clean

all: build

build:
	$(RELEASE) $(OPTIONAL)
	cmake --build $(BUILD)/release -j $(JOBS)

build-asan:
	$(ASAN) $(OPTIONAL)
	cmake --build $(BUILD)/asan -j $(JOBS)

# Only the generator and the table inspector are built: they need nothing
# but the library, and the README's first look at the table is tarvolin_dump.
table:
	tools/install-deps table
	$(RELEASE) $(OPTIONAL)
	cmake --build $(BUILD)/release -j $(JOBS) --target tarvolin_tab tarvolin_dump
	TARVOLIN_DIR="$(TARVOLIN_DIR)" $(BUILD)/release/tarvolin_tab table_src/tarvolin.par

# The same grid from the true profile, to table_src/tarvolin_accurate.tab.
accurate:
	tools/install-deps table
	$(RELEASE) $(OPTIONAL)
	cmake --build $(BUILD)/release -j $(JOBS) --target tarvolin_accurate
	TARVOLIN_DIR="$(TARVOLIN_DIR)" $(BUILD)/release/tarvolin_accurate table_src/tarvolin.par

# A bounded fuzz run of the parameter reader and the table loader (seconds per
# target), then the whole suite in the optimised build and again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
FUZZ_SECONDS ?= 60
test:
	tools/install-deps test
	$(RELEASE) $(EVERYTHING)
	cmake --build $(BUILD)/release -j $(JOBS)
	$(ASAN) $(EVERYTHING)
	cmake --build $(BUILD)/asan -j $(JOBS)
	JOBS=$(JOBS) FUZZ_BUILD=$(BUILD)/fuzz fuzz/run $(FUZZ_SECONDS)
	ctest --test-dir $(BUILD)/release --output-on-failure -j $(JOBS)
	ctest --test-dir $(BUILD)/asan --output-on-failure -j $(JOBS)

# bench/run's figures, then this tree's lookup, lens, true profile and rule
# beside an earlier commit's, the two taken in turn (bench/against): BASE=COMMIT,
# by default where this branch left main (HEAD~1 on main).
BASE ?=
bench:
	tools/install-deps bench
	$(RELEASE) $(OPTIONAL)
	cmake --build $(BUILD)/release -j $(JOBS)
	bench/run $(BUILD)/release
	bench/against $(BUILD)/release $(BASE)

bench-accurate:
	tools/install-deps bench
	$(RELEASE) $(OPTIONAL)
	cmake --build $(BUILD)/release -j $(JOBS)
	bench/accurate_run $(BUILD)/release

clean:
	rm -rf $(BUILD)
