# Common commands (see README.md). The build folder is configured with
# warnings as errors, as CI builds it.
BUILD_DIR ?= build
JOBS ?= 2

.PHONY: all configure build test unit-test portable-test libcxx-check sanitize-test fuzz example bench install package

all: build

configure:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DZR_WERROR=ON

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The program, its man pages, completion files and docs under PREFIX
# (DESTDIR is honoured); the .deb and .tar.gz of the same tree in BUILD_DIR.
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

package: build
	cmake --build $(BUILD_DIR) --target package

# What CI runs: the suite; the suite again built with only the POSIX paths
# (the ones macOS takes); every source compiled against libc++; the suite
# under AddressSanitizer and UndefinedBehaviorSanitizer; then every fuzz
# target for FUZZ_CI_SECONDS.
FUZZ_CI_SECONDS ?= 20
test:
	$(MAKE) unit-test
	$(MAKE) portable-test
	$(MAKE) libcxx-check
	$(MAKE) sanitize-test
	$(MAKE) fuzz FUZZ_SECONDS=$(FUZZ_CI_SECONDS)

unit-test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure

# The whole suite, end-to-end tests included, built with ZR_PORTABLE=ON:
# no Linux- or glibc-only call, and a check that the archives reference
# none. Without debug information, which only costs build time here.
PORTABLE_DIR ?= build-portable
portable-test:
	cmake -S . -B $(PORTABLE_DIR) -G Ninja -DZR_PORTABLE=ON -DZR_WERROR=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
	  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
	cmake --build $(PORTABLE_DIR) -j $(JOBS)
	ctest --test-dir $(PORTABLE_DIR) --output-on-failure

# Every source under src/ and tests/ compiled by clang against libc++
# (what macOS uses), warnings as errors, with the build folder's flags.
ifeq ($(shell uname -s),Darwin)
LIBCXX_CXX ?= clang++
else
LIBCXX_CXX ?= clang++-16
endif
libcxx-check: configure
	JOBS=$(JOBS) LIBCXX_CXX=$(LIBCXX_CXX) scripts/libcxx_check.sh $(BUILD_DIR)

# Unit and end-to-end tests built with -fsanitize=address,undefined (GCC)
# in a folder of their own; any report fails the test that caused it.
SANITIZE_DIR ?= build-sanitize
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Unoptimised with line tables only: the quickest to build, and the reports
# still name file and line.
sanitize-test:
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DZR_WERROR=ON -DZR_SANITIZE=address,undefined \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_DIR) --output-on-failure

# libFuzzer targets (clang) on their seed corpora, FUZZ_SECONDS each.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz:
	FUZZ_DIR=$(FUZZ_DIR) FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) scripts/fuzz.sh

# The help text, one request through the bundled fake sibling CLI and its
# example routes (no platform account needed), an atomic import template
# written into a scratch folder, the schema of one template column, and the
# bundled messy customer list normalized twice: offline, then with IDs
# resolved through the fake sibling.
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
	cp examples/customer_metrics.xlsx $(EXAMPLE_DIR)/
	VUZOZIR_USAGE_STATS=0 $(BUILD_DIR)/zururirodo template normalize \
	  $(EXAMPLE_DIR)/customer_metrics.xlsx --skip-biz-attrs --skip-id-resolve
	VUZOZIR_PATH=$(CURDIR)/$(BUILD_DIR)/fake-vuzozir \
	FAKE_VUZOZIR_ROUTES=$(CURDIR)/tests/fake-vuzozir/example-routes.json \
	VUZOZIR_USAGE_STATS=0 \
	$(BUILD_DIR)/zururirodo template normalize $(EXAMPLE_DIR)/customer_metrics.xlsx \
	  --out $(EXAMPLE_DIR)/customer_metrics.resolved.xlsx

# Every benchmark, from an optimised build of its own; at the end, the
# memory and normalizer rows side by side, each against its reference.
BENCH_DIR ?= build-bench
bench:
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZR_BUILD_BENCH=ON -DZR_BUILD_TESTS=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	rm -f $(BENCH_DIR)/summary.txt
	bench/startup_bench.sh $(BENCH_DIR)
	bench/cli_bench.sh $(BENCH_DIR)
	bench/batch_offline_bench.sh $(BENCH_DIR)
	$(BENCH_DIR)/bench/jsonx_bench
	$(BENCH_DIR)/bench/template_write_bench --dir $(BENCH_DIR)
	$(BENCH_DIR)/bench/sheetread_bench --dir $(BENCH_DIR)
	BENCH_SUMMARY=$(CURDIR)/$(BENCH_DIR)/summary.txt bench/memory_bench.sh $(BENCH_DIR)
	BENCH_SUMMARY=$(CURDIR)/$(BENCH_DIR)/summary.txt bench/normalize_bench.sh $(BENCH_DIR)
	bench/hostile_bench.sh $(BENCH_DIR)
	bench/explain_bench.sh $(BENCH_DIR)
	@echo
	@echo "Memory and the normalizer, each against its reference:"
	@cat $(BENCH_DIR)/summary.txt
