// Header detection and the per-row stages of the template normalizer (row
// map, value stage, ID resolution, defaults) over a generated 50,000-row x
// 30-column sheet of mostly distinct texts, as a large customer file gives
// them. Reading the file itself is measured by the sheet reader's benchmark.
//
// Counters: rows per second, and the heap held by the finished row maps
// (bytes per row), which is what the driver keeps until the output stage.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <deque>
#include <string>
#include <vector>

#include "metrictemplate/internal/header_map.h"
#include "metrictemplate/internal/row_values.h"

namespace zururirodo::metrictemplate {
namespace {

// Counts data rows only; the title and header rows come on top. The row-stage counters divide by
// it.
constexpr int kRows = 50000;

// The order must match the cells built in generated(), since a cell belongs to a header only by
// its position. The views point at literals, which live as long as the program.
const std::vector<std::string_view> kHeader = {
    "指标类型", "指标名称", "英文名称", "业务口径", "指标主题名称", "指标目录路径", "数据集名称",
    "来源字段", "聚合方式", "字段表达式", "筛选条件JSON", "适用维度", "时间维度", "数据格式",
    "责任人", "保存方式", "业务属性:区域", "业务属性:渠道", "口径说明", "备注", "计算公式",
    "引用指标", "衍生方式", "时间粒度", "计算范围", "基准日期", "对比方式", "数值设置",
    "统计周期", "来源系统"};

// A deque does not move its elements when it grows at the end, so views into them stay valid, even
// for short strings stored inside the string object. Copying a Sheet would leave the copy's views
// pointing into the original.
struct Sheet {
  std::deque<std::string> texts;  // owns the cells the rows point into
  std::vector<SheetRow> rows;

  std::string_view keep(std::string s) { return texts.emplace_back(std::move(s)); }
};

const Sheet& generated() {
  static const Sheet sheet = [] {
    Sheet s;
    s.rows.reserve(kRows + 2);
    // A label and value pair above the header gives detectGlobalValues something to examine.
    s.rows.push_back({s.keep("客户指标清单"), "", "数据集ID", s.keep("ds_sheet")});
    s.rows.emplace_back(kHeader.begin(), kHeader.end());
    for (int i = 0; i < kRows; ++i) {
      const std::string n = std::to_string(i);
      // Every fifth row is composite: it leaves dataset, field and aggregation empty and fills the
      // formula instead. Row 5 refers to the name of row 6, which is never composite and always
      // exists.
      const bool composite = i % 5 == 0;
      SheetRow row = {
          composite ? "复合" : "原子",
          s.keep("门店销售额指标" + n),
          s.keep("store_sales_" + n),
          s.keep("统计门店每日的销售金额合计，口径编号" + n),
          s.keep("零售主题" + std::to_string(i % 40)),
          s.keep("财务 > 收入 > 分组" + std::to_string(i % 300)),
          composite ? "" : s.keep("订单明细表" + std::to_string(i % 200)),
          composite ? "" : s.keep("销售金额(amount_" + n + ")"),
          composite ? "" : "求和",
          "",
          "",
          "日期,门店,区域",
          "日期",
          "数值",
          i % 3 == 0 ? "" : s.keep("负责人" + std::to_string(i % 500)),
          i % 2 == 0 ? "发布" : "",
          "华东",
          s.keep("渠道" + std::to_string(i % 7)),
          s.keep("说明文字，第" + n + "行"),
          s.keep("备注" + n),
          composite ? s.keep("[门店销售额指标" + std::to_string(i + 1) + "]/orders") : "",
          composite ? "orders=订单数" : "",
          "",
          "",
          "",
          "",
          "",
          "",
          "月",
          s.keep("ERP-" + n),
      };
      s.rows.push_back(std::move(row));
    }
    return s;
  }();
  return sheet;
}

// 区域 has a column in kHeader that every row fills, whereas 等级 has none, so that required attribute
// reaches the default stage without a value from the sheet.
std::vector<BizAttrConfig> bizAttrs() {
  BizAttrConfig region;
  region.Name = "区域";
  region.Enabled = true;
  region.Required = true;
  BizAttrConfig level;
  level.Name = "等级";
  level.Enabled = true;
  level.Required = true;
  level.OptionValue = nlohmann::json::array({"A"});
  return {region, level};
}

NormalizeOptions options() {
  NormalizeOptions o;
  o.BizAttrs = bizAttrs();
  // The maps are assigned before the loops below write through the dereferenced members.
  o.Projects = ResolverMap{};
  o.Directories = ResolverMap{};
  o.Datasets = ResolverMap{};
  for (int i = 0; i < 40; ++i) (*o.Projects)["零售主题" + std::to_string(i)] = {"p_" + std::to_string(i), ""};
  // All 40 x 300 pairs are entered, 12,000 keys, though the rows use only 600 of them because i %
  // 40 and i % 300 repeat together. The keys join the path with "/" where the sheet has " > ".
  for (int p = 0; p < 40; ++p) {
    for (int d = 0; d < 300; ++d) {
      (*o.Directories)["p_" + std::to_string(p) + "|财务/收入/分组" + std::to_string(d)] = {"d_" + std::to_string(d), ""};
    }
  }
  for (int i = 0; i < 200; ++i) (*o.Datasets)["订单明细表" + std::to_string(i)] = {"ds_" + std::to_string(i), ""};
  return o;
}

void BM_DetectHeader(benchmark::State& state) {
  const Sheet& sheet = generated();
  const auto attrs = bizAttrs();
  for (auto _ : state) {
    HeaderDetection h = detectHeader(sheet.rows, attrs);
    benchmark::DoNotOptimize(h);
  }
  // The rate counts the whole sheet handed in, title and header included, however many rows the
  // detection looks at.
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(sheet.rows.size()),
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DetectHeader)->Unit(benchmark::kMillisecond);

void BM_RowStages(benchmark::State& state) {
  const Sheet& sheet = generated();
  const NormalizeOptions opts = options();
  HeaderDetection h = detectHeader(sheet.rows, opts.BizAttrs);
  // Only the rows above the header are passed. The slice needs a header index between 0 and the
  // row count.
  GlobalValues globals = detectGlobalValues(std::span(sheet.rows).first(static_cast<std::size_t>(h.Index)));
  double heldBytes = 0;
  for (auto _ : state) {
    // The baseline is taken before the vector exists, so the sheet and the resolver maps stay out
    // of the difference.
    const std::size_t before = mallinfo2().uordblks;
    std::vector<RowMap> rows;
    rows.reserve(kRows);
    int autoFilled = 0;
    for (std::size_t r = static_cast<std::size_t>(h.Index) + 1; r < sheet.rows.size(); ++r) {
      std::optional<RowMap> row = mapWorkbookRow("Sheet1", sheet.rows[r], h.Map, globals, opts);
      if (!row) continue;
      // Notes and issues are fresh for each row and freed with it, so the heap figure covers the
      // row maps without them.
      Notes notes;
      Issues issues;
      // The stages change the row in place, so each one works on what the earlier ones left.
      // Reordering them changes the work that is measured.
      normalizeRowValues(*row, notes, issues);
      applyResolvedIDs(*row, opts.Projects, opts.Directories, opts.Datasets, notes, issues, autoFilled);
      fillOwnerDefault(*row, notes, issues, autoFilled);
      fillBizAttrDefaults(*row, opts.BizAttrs, notes, issues, autoFilled);
      row->shrink();
      rows.push_back(std::move(*row));
    }
    // This must be read while rows is still alive. Each iteration overwrites it, so the counters
    // show the last one.
    heldBytes = static_cast<double>(mallinfo2().uordblks - before);
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows/s"] =
      benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["heapMB"] = heldBytes / (1 << 20);
  // For example, 50,000,000 held bytes give 1000 bytes per row and about 47.7 in heapMB.
  state.counters["bytes/row"] = heldBytes / kRows;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB. It is the peak of the whole process, so the generated sheet
  // and any benchmark run earlier count too.
  state.counters["peakRSS_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}
BENCHMARK(BM_RowStages)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zururirodo::metrictemplate

BENCHMARK_MAIN();
