BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: setup build test run bench fuzz clean

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@scripts/test $(BUILD_DIR)

run: build
	@BUILD_DIR=$(BUILD_DIR) scripts/run

bench: build
	@bench/run $(BUILD_DIR)

fuzz: build
	@FUZZ_SECONDS=$${FUZZ_SECONDS:-300} scripts/fuzz $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
