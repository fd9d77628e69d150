# The two commands a new user runs: `make run` and `make test`.
# DEBUG=1 builds with full debug information (for a debugger) in a folder of its own; the default writes line
# tables only, which is what tests and backtraces need and compiles much faster.
ifeq ($(DEBUG),1)
BUILD_DIR ?= build-debug
DEBUG_INFO := full
else
BUILD_DIR ?= build
DEBUG_INFO := line
endif
JOBS ?= $(shell nproc)

.PHONY: run test deps configure build clean format check-format

deps:
	@scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_DEBUG_INFO=$(DEBUG_INFO); fi

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/src/wayvane

test: build
	@status=0; scripts/run-tests $(BUILD_DIR) || status=1; scripts/check-format || status=1; exit $$status

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

check-format:
	@scripts/check-format

clean:
	@rm -rf $(BUILD_DIR)
