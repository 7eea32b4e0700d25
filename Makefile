# The two commands of the README: `make demo` and `make test`.
BUILD_DIR := build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all setup build test unit-test integration-test demo bench clean

all: build

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure
	@node --test tests/web/
	@BUILD_DIR=$(BUILD_DIR) node --test --test-concurrency=1 tests/integration/
	@BUILD_DIR=$(BUILD_DIR) node --test --test-concurrency=1 tests/browser/

demo: build
	@scripts/demo

clean:
	rm -rf $(BUILD_DIR)
