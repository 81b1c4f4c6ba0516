// The JSON writer and reader against nlohmann's own dump() and parse() on a
// response-sized document (about 5 MB: metric records with Chinese texts,
// numbers of every kind and nested objects).
#include <cstdint>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "jsonx/jsonx.h"

namespace {

using nlohmann::json;
namespace jsonx = zururirodo::jsonx;

// Records are added until their summed compact sizes reach targetBytes, so the record count
// follows from the text lengths. The last record may overshoot, and the envelope around the list
// is not counted.
json makeDocument(std::size_t targetBytes) {
  // The fixed seed repeats the same random sequence on each run, so the results of two builds with
  // the same standard library compare like with like.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> ratio(0, 1);
  std::uniform_int_distribution<std::int64_t> count(0, 5000000);
  const char* words[] = {"销售额", "订单量", "毛利率", "客单价", "活跃用户", "复购率", "库存周转", "退货率"};
  const char* dims[] = {"日期", "门店", "渠道", "商品类目", "城市", "会员等级"};
  json list = json::array();
  std::size_t approx = 0;
  for (int i = 0; approx < targetBytes; ++i) {
    const char* w = words[static_cast<std::size_t>(i) % 8];
    // Braced initializers are evaluated left to right, so the draws for rate, growth and count
    // keep a fixed order; moving these fields changes the document. bigId lies above the int64
    // maximum and stays unsigned, while growth falls within ±5e-8 and so exercises very small
    // doubles.
    json m = {
        {"id", fmt::format("m_{:06d}", i)},
        {"name", fmt::format("{}_{}", w, i)},
        {"description", fmt::format("按日统计的{}核心口径，剔除测试门店与内部订单；<b>口径说明</b> & 备注 #{}", w, i)},
        {"value", 1734163200000 + i},
        {"bigId", std::uint64_t{12345678901234567890u} - static_cast<std::uint64_t>(i)},
        {"rate", ratio(rng)},
        {"growth", (ratio(rng) - 0.5) * 1e-7},
        {"count", count(rng)},
        {"enabled", i % 3 != 0},
        {"owner", nullptr},
        {"tags", {"核心", "日报", w}},
        {"config",
         {{"timeComparisonSetting", {{"enabled", true}, {"type", "yoy"}, {"offset", -1}}},
          {"precision", 2},
          {"unit", "元"}}},
    };
    json dimList = json::array();
    for (int d = 0; d < 3; ++d) {
      // A list of string-keyed pairs becomes one object. For i = 96 the three ids are d_96, d_0
      // and d_1.
      dimList.push_back({{"dimId", fmt::format("d_{}", (i + d) % 97)},
                         {"dimName", dims[static_cast<std::size_t>(i + d) % 6]},
                         {"weight", ratio(rng) * 100}});
    }
    m["applicableDims"] = std::move(dimList);
    // The extra 1 stands for the comma between records.
    approx += jsonx::compact(m).size() + 1;
    list.push_back(std::move(m));
  }
  return {{"code", 0}, {"success", true}, {"data", {{"list", std::move(list)}, {"total", 0}}}};
}

// The static is built once, on the first call. Each benchmark calls this or documentText() before
// its timed loop, which keeps the construction out of the measurement.
const json& document() {
  static const json doc = makeDocument(5 << 20);
  return doc;
}

// This text is the parsers' input, and its length is the byte count for the throughput of every
// benchmark, the pretty writers included.
const std::string& documentText() {
  static const std::string text = jsonx::compact(document());
  return text;
}

void BM_JsonxWriteCompact(benchmark::State& state) {
  const json& doc = document();
  for (auto _ : state) {
    auto out = jsonx::write(doc);
    benchmark::DoNotOptimize(out);
  }
  // The iteration count is final only after the loop, and a first call of documentText() here
  // costs no measured time.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * documentText().size()));
  state.counters["doc_bytes"] = static_cast<double>(documentText().size());
}

void BM_NlohmannDumpCompact(benchmark::State& state) {
  const json& doc = document();
  for (auto _ : state) {
    auto out = doc.dump(-1, ' ', false, json::error_handler_t::replace);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * documentText().size()));
}

void BM_JsonxWritePretty(benchmark::State& state) {
  const json& doc = document();
  for (auto _ : state) {
    auto out = jsonx::write(doc, true);
    benchmark::DoNotOptimize(out);
  }
  // Counted in compact bytes, not in the longer indented output, so the rates compare directly
  // with the compact writers.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * documentText().size()));
}

void BM_NlohmannDumpPretty(benchmark::State& state) {
  const json& doc = document();
  for (auto _ : state) {
    auto out = doc.dump(2, ' ', false, json::error_handler_t::replace);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * documentText().size()));
}

void BM_JsonxParse(benchmark::State& state) {
  const std::string& text = documentText();
  for (auto _ : state) {
    auto v = jsonx::parse(text);
    // A failed parse is reported as a benchmark error with the parser's own message.
    if (!v) state.SkipWithError(v.error().message().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = documentText();
  for (auto _ : state) {
    // This parser reports errors by throwing, so there is no result to test. As in the other parse
    // loops, destroying the value is part of the measured time.
    auto v = json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The sequence reader scans each value before parsing it.
void BM_JsonxParseSequence(benchmark::State& state) {
  const std::string& text = documentText();
  for (auto _ : state) {
    // The text is a single document, so the difference from BM_JsonxParse shows what the sequence
    // handling adds.
    auto v = jsonx::parseSequence(text);
    if (!v) state.SkipWithError(v.error().message().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_JsonxWriteCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDumpCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonxWritePretty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDumpPretty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonxParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonxParseSequence)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
