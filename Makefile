# Front door for the README's commands; CMake does the work.
JOBS ?= $(shell nproc)
BUILD ?= build
# The table goes to $(TARVOLIN_DIR)/table_src/tarvolin.tab: the project root
# unless the caller has set TARVOLIN_DIR.
TARVOLIN_DIR ?= $(CURDIR)

.PHONY: all table accurate test build build-asan bench bench-accurate clean

all: build

build:
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD)/release -j $(JOBS)

build-asan:
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Release -DTARVOLIN_SANITIZE=ON
	cmake --build $(BUILD)/asan -j $(JOBS)

table: build
	TARVOLIN_DIR="$(TARVOLIN_DIR)" $(BUILD)/release/tarvolin_tab table_src/tarvolin.par

accurate: build
	TARVOLIN_DIR="$(TARVOLIN_DIR)" $(BUILD)/release/tarvolin_accurate table_src/tarvolin.par

# A bounded fuzz run of the parameter reader and the table loader (seconds per
# target), then the whole suite in the optimised build and again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
FUZZ_SECONDS ?= 60
test: build build-asan
	FUZZ_BUILD=$(BUILD)/fuzz fuzz/run $(FUZZ_SECONDS)
	ctest --test-dir $(BUILD)/release --output-on-failure -j $(JOBS)
	ctest --test-dir $(BUILD)/asan --output-on-failure -j $(JOBS)

bench: build
	bench/run

bench-accurate: build
	bench/accurate_run $(BUILD)/release

clean:
	rm -rf $(BUILD)
