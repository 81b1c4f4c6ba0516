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

# The help text, one request through the bundled fake sibling CLI and its
# example routes (no platform account needed), an atomic import template
# written into a scratch folder, and the schema of one template column.
EXAMPLE_DIR ?= $(BUILD_DIR)/example
example: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target zururirodo fake-vuzozir
	$(BUILD_DIR)/zururirodo --help
	VUZOZIR_PATH=$(CURDIR)/$(BUILD_DIR)/fake-vuzozir \
	FAKE_VUZOZIR_ROUTES=$(CURDIR)/tests/fake-vuzozir/example-routes.json \
	VUZOZIR_USAGE_STATS=0 \
	$(BUILD_DIR)/zururirodo fetch GET /api/metric-platform/projects
	rm -rf $(EXAMPLE_DIR) && mkdir -p $(EXAMPLE_DIR)
	VUZOZIR_USAGE_STATS=0 $(BUILD_DIR)/zururirodo template init --type atomic \
	  --out $(EXAMPLE_DIR)/atomic_metrics.xlsx
	VUZOZIR_USAGE_STATS=0 $(BUILD_DIR)/zururirodo template schema --type atomic | \
	  python3 -c 'import json,sys; cols=json.load(sys.stdin)["templates"][0]["columns"]; \
	  print(json.dumps(next(c for c in cols if c["name"]=="名称"), ensure_ascii=False, indent=2))'

# Every benchmark, from an optimised build of its own.
BENCH_DIR ?= build-bench
bench:
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZR_BUILD_BENCH=ON -DZR_BUILD_TESTS=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	bench/cli_bench.sh $(BENCH_DIR)
	bench/batch_offline_bench.sh $(BENCH_DIR)
	$(BENCH_DIR)/bench/jsonx_bench
	$(BENCH_DIR)/bench/template_write_bench --dir $(BENCH_DIR)
	$(BENCH_DIR)/bench/sheetread_bench --dir $(BENCH_DIR)
