# Common commands (see README.md). The build folder is configured with
# warnings as errors, as CI builds it.
BUILD_DIR ?= build
JOBS ?= 2

.PHONY: all configure build test example bench

all: build

configure:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DZR_WERROR=ON

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure

# The help text, then one request through the bundled fake sibling CLI and
# its example routes (no platform account needed).
example: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target zururirodo fake-vuzozir
	$(BUILD_DIR)/zururirodo --help
	VUZOZIR_PATH=$(CURDIR)/$(BUILD_DIR)/fake-vuzozir \
	FAKE_VUZOZIR_ROUTES=$(CURDIR)/tests/fake-vuzozir/example-routes.json \
	VUZOZIR_USAGE_STATS=0 \
	$(BUILD_DIR)/zururirodo fetch GET /api/metric-platform/projects

bench: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target zururirodo fake-vuzozir
	bench/cli_bench.sh $(BUILD_DIR)
