/*
 * Turns normalized rows into the in-memory sheets of the output workbook and counts their rows for
 * the report. buildOutputSheets lays out a summary first, then one sheet per template, and appends
 * each row to the template sheet that its type and derivation columns select. The summary names
 * that same sheet for each row, so both share derivedSheetForRow. Statuses and issue texts are
 * copied from the rows as they stand, so validation has to fill them before the sheets are built.
 * sheetReports then reads the finished template sheets back and tallies rows by the status cell.
 */
#include "metrictemplate/internal/output_sheets.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "base/text.h"
#include "metrictemplate/internal/row_validation.h"
#include "metrictemplate/schema.h"

namespace zururirodo::metrictemplate {

namespace {

// Array order is column order in the sheet. These columns open the derived part of five sheets;
// the extras below follow them.
constexpr std::array<std::string_view, 6> kDerivedBaseColumns = {
    "衍生自指标ID", "衍生自", "衍生大类", "衍生类型", "衍生配置JSON", "业务限定"};
// Used in place of kDerivedBaseColumns, not in addition to it: this sheet has no 衍生自 or 衍生类型
// column.
constexpr std::array<std::string_view, 5> kCompositeDerivedColumns = {
    "衍生大类", "计算公式", "衍生配置JSON", "引用指标", "动态参数JSON"};

constexpr std::array<std::string_view, 11> kComparativeExtra = {
    "时间粒度", "默认本期时间范围", "本期偏移",     "本期区间", "对比方式",  "对比类型",
    "对比偏移", "上期时间范围",     "数值设置",     "计算方式", "自定义公式"};
constexpr std::array<std::string_view, 7> kRecentExtra = {
    "时间粒度",
    "计算范围",
    "基准日期",
    "开始日期 相对于基准日期前 X 日/周/月/季度/年",
    "结束日期 相对于基准日期前 X 日/周/月/季度/年",
    "动态参数JSON",
    "计算方式"};
constexpr std::array<std::string_view, 4> kCumulativeExtra = {"计算范围", "基准日期", "开始日期",
                                                              "结束日期"};
constexpr std::array<std::string_view, 1> kLastValueExtra = {"计算逻辑"};

// The summary and the sheet routing read a few columns of every row; their
// ids are looked up once.
struct Cols {
  ColumnID type = columnID("指标类型");
  ColumnID name = columnID("名称");
  ColumnID sheetName = columnID(kSheetNameKey);
  ColumnID category = columnID("衍生大类");
  ColumnID kind = columnID("衍生类型");
  ColumnID formula = columnID("计算公式");
  ColumnID refMetrics = columnID("引用指标");
  ColumnID base = columnID("衍生自");
  ColumnID baseID = columnID("衍生自指标ID");
  ColumnID dataset = columnID("数据集");
  ColumnID datasetID = columnID("数据集ID");
  ColumnID sourceField = columnID("来源字段");
  ColumnID aggr = columnID("聚合方式");
  ColumnID status = columnID(kRowStatusColumn);
  ColumnID issueText = columnID(kIssueTextColumn);
};

// Built on the first call and then shared, so columnID runs once per name and not during static
// initialization.
const Cols& cols() {
  static const Cols c;
  return c;
}

// Returns a view, so the row has to outlive the result.
std::string_view trimmed(const RowMap& row, ColumnID id) { return text::trimSpace(row.get(id)); }

std::string concat(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size() + b.size());
  out.append(a).append(b);
  return out;
}

// Concatenates column lists keeping the first occurrence of each name.
class HeaderBuilder {
 public:
  // Takes whatever range of names it is given; adding A, B and then B, C yields A, B, C.
  template <class Range>
  HeaderBuilder& add(const Range& names) {
    for (const auto& name : names) addOne(name);
    return *this;
  }
  HeaderBuilder& addOne(std::string_view name) {
    // Both containers store their own copy, which lets addBizAttrs pass a temporary string.
    if (seen_.insert(std::string(name)).second) names_.emplace_back(name);
    return *this;
  }
  // Adds one prefixed column per enabled attribute. Blank names are skipped, and names that differ
  // only in surrounding spaces collapse into one column because they are trimmed first.
  HeaderBuilder& addBizAttrs(std::span<const BizAttrConfig> attrs) {
    for (const BizAttrConfig& attr : attrs) {
      const std::string_view name = text::trimSpace(attr.Name);
      if (attr.Enabled && !name.empty()) addOne(fmt::format("{}{}", kBizAttrColumnPrefix, name));
    }
    return *this;
  }
  // Moves the list out while seen_ keeps its entries, so a builder is finished after this call.
  std::vector<std::string> take() { return std::move(names_); }

 private:
  std::vector<std::string> names_;
  std::unordered_set<std::string> seen_;
};

// Builds a sheet holding just its header, at row index 0; data rows are appended after it.
outputSheet templateSheet(std::string_view name, std::vector<std::string> header,
                          RequiredColumns required) {
  outputSheet sheet;
  sheet.Name = std::string(name);
  // Has to run before header is moved into Rows. Columns without fixed choices get no entry in
  // Choices.
  for (const std::string& column : header) {
    if (auto values = cellChoices(column); !values.empty()) sheet.Choices[column] = std::move(values);
  }
  sheet.Rows.push_back(std::move(header));
  sheet.Required = std::move(required);
  sheet.HeaderRow = 0;
  return sheet;
}

}  // namespace

std::vector<std::string> headersWithBizAttrs(std::span<const BizAttrConfig> attrs, bool atomic,
                                             bool composite) {
  HeaderBuilder b;
  b.add(kCommonHeadColumns);
  // With neither flag set the atomic columns are still added, so the header never lacks a
  // type-specific part. With both set, atomic columns come before composite ones.
  if (atomic || !composite) b.add(kAtomicColumns);
  if (composite) b.add(kCompositeColumns);
  b.add(kCommonTailColumns).addBizAttrs(attrs).add(kReviewColumns);
  return b.take();
}

std::vector<std::string> derivedHeadersWithBizAttrs(std::span<const BizAttrConfig> attrs,
                                                    std::span<const std::string_view> extra) {
  HeaderBuilder b;
  b.add(kCommonHeadColumns).add(kDerivedBaseColumns).add(extra).add(kCommonTailColumns);
  b.addBizAttrs(attrs).add(kReviewColumns);
  return b.take();
}

std::vector<std::string> derivedCompositeHeadersWithBizAttrs(
    std::span<const BizAttrConfig> attrs) {
  HeaderBuilder b;
  b.add(kCommonHeadColumns).add(kCompositeDerivedColumns).add(kCommonTailColumns);
  b.addBizAttrs(attrs).add(kReviewColumns);
  return b.take();
}

// Picks the derived sheet in order of precedence: the sheet name recorded in the row, then 衍生大类,
// then 衍生类型. A row with 组合衍生 and 累计 but no recorded derived sheet therefore goes to the composite
// derived sheet. An empty or unknown kind ends at the recent sheet.
std::string_view derivedSheetForRow(const RowMap& row) {
  const Cols& c = cols();
  const std::string_view source = trimmed(row, c.sheetName);
  for (std::string_view name : kDerivedSheetNames) {
    // Returns the constant's name and not source, which is a view tied to the row.
    if (source == name) return name;
  }
  if (trimmed(row, c.category) == "组合衍生") return kCompositeDerivedSheetName;
  const std::string_view kind = trimmed(row, c.kind);
  if (kind == "累计") return kCumulativeSheetName;
  if (kind == "期末值") return kLastValueSheetName;
  if (kind == "业务限定") return kBizConditionSheetName;
  if (kind == "同比环比") return kComparativeSheetName;
  return kRecentSheetName;
}

// Has to choose as the routing loop in buildOutputSheets does, or the summary would point to a
// sheet that doesn't hold the row. An empty or unknown type means the atomic sheet in both.
std::string_view summarySheetNameForRow(const RowMap& row) {
  const std::string_view type = trimmed(row, cols().type);
  if (type == "复合指标") return kCompositeSheetName;
  if (type == "衍生指标") return derivedSheetForRow(row);
  return kAtomicSheetName;
}

// Condenses where a metric comes from into one cell. Composite and derived rows use the first
// non-empty candidate; other rows join what they have. Dataset 订单, field 金额 and aggregation SUM
// give "数据集: 订单；字段: 金额；聚合: SUM".
std::string summarySourceForRow(const RowMap& row) {
  const Cols& c = cols();
  const std::string_view type = trimmed(row, c.type);
  if (type == "复合指标") {
    const std::string_view formula = trimmed(row, c.formula);
    return std::string(!formula.empty() ? formula : trimmed(row, c.refMetrics));
  }
  if (type == "衍生指标") {
    if (auto base = trimmed(row, c.base); !base.empty()) return concat("衍生自: ", base);
    if (auto baseID = trimmed(row, c.baseID); !baseID.empty()) return concat("衍生自ID: ", baseID);
    if (auto formula = trimmed(row, c.formula); !formula.empty()) return std::string(formula);
    return std::string(trimmed(row, c.kind));
  }
  std::string out;
  auto part = [&out](std::string_view label, std::string_view value) {
    // The separator goes in front of a part, so a missing dataset leaves no leading "；".
    if (!out.empty()) out += "；";
    out.append(label).append(value);
  };
  if (auto ds = trimmed(row, c.dataset); !ds.empty()) {
    // The ID is shown just when the dataset has no name.
    part("数据集: ", ds);
  } else if (auto dsID = trimmed(row, c.datasetID); !dsID.empty()) {
    part("数据集ID: ", dsID);
  }
  if (auto field = trimmed(row, c.sourceField); !field.empty()) part("字段: ", field);
  if (auto aggr = trimmed(row, c.aggr); !aggr.empty()) part("聚合: ", aggr);
  return out;
}

outputSheet buildSummarySheet(std::span<const RowMap> rows) {
  const Cols& c = cols();
  int atomic = 0, composite = 0, derived = 0;
  for (const RowMap& row : rows) {
    const std::string_view type = trimmed(row, c.type);
    // A blank type counts as atomic, in line with where the row is placed.
    if (type.empty() || type == "原子指标") {
      ++atomic;
    } else if (type == "复合指标") {
      ++composite;
    } else if (type == "衍生指标") {
      ++derived;
    }
  }
  outputSheet sheet;
  sheet.Name = std::string(kSummarySheetName);
  // Index 0 holds the totals, index 1 is blank and index 2 is the header. sheetRowCount depends on
  // this value, and the 3 reserved below covers the same rows.
  sheet.HeaderRow = 2;
  // Keeps the summary out of sheetReports, which would otherwise count every metric a second time,
  // and leaves its layout empty in buildOutputSheets.
  sheet.ExcludeStats = true;
  sheet.Rows.reserve(rows.size() + 3);
  sheet.Rows.push_back({"指标总数", std::to_string(rows.size()), "原子指标数",
                        std::to_string(atomic), "复合指标数", std::to_string(composite),
                        "衍生指标数", std::to_string(derived)});
  sheet.Rows.emplace_back();
  sheet.Rows.push_back({"序号", "名称", "指标类型", "所在模板", "关键来源", "行状态", "问题说明"});
  std::size_t position = 0;
  for (const RowMap& row : rows) {
    // Built in place: a braced list would copy every text once more.
    std::vector<std::string>& cells = sheet.Rows.emplace_back();
    // The seven cells follow the order of the header above; a column added there needs its cell
    // here at the same position.
    cells.reserve(7);
    cells.push_back(std::to_string(++position));
    cells.emplace_back(row.get(c.name));
    cells.emplace_back(row.get(c.type));
    cells.emplace_back(summarySheetNameForRow(row));
    cells.push_back(summarySourceForRow(row));
    cells.emplace_back(row.get(c.status));
    cells.emplace_back(row.get(c.issueText));
  }
  return sheet;
}

void appendDroppedColumnBlock(outputSheet& summary, std::span<const DroppedColumnHint> hints) {
  if (hints.empty()) return;
  // Recorded before the block is appended, since sheetRowCount counts everything below the header.
  // With 10 metrics and 2 hints DataRows is 10, while counting afterwards would give 14.
  summary.DataRows = sheetRowCount(summary);
  summary.Rows.emplace_back();
  summary.Rows.push_back({"未识别的列", "可能对应的标准列"});
  for (const DroppedColumnHint& hint : hints) {
    summary.Rows.push_back({hint.Column, hint.Suggestion.value_or("无")});
  }
}

std::vector<outputSheet> buildOutputSheets(std::span<const BizAttrConfig> attrs,
                                           std::span<const RowMap> rows, bool /*hasAtomic*/,
                                           bool /*hasComposite*/) {
  std::vector<outputSheet> sheets;
  sheets.reserve(9);
  // Positions matter: the routing below uses index 1 for atomic and 2 for composite. Every sheet
  // is created even when no row lands in it.
  sheets.push_back(buildSummarySheet(rows));
  sheets.push_back(templateSheet(kAtomicSheetName, headersWithBizAttrs(attrs, true, false),
                                 requiredHeaders(attrs, true, false)));
  sheets.push_back(templateSheet(kCompositeSheetName, headersWithBizAttrs(attrs, false, true),
                                 requiredHeaders(attrs, false, true)));
  auto derivedSheet = [&](std::string_view name, std::span<const std::string_view> extra) {
    sheets.push_back(templateSheet(name, derivedHeadersWithBizAttrs(attrs, extra),
                                   requiredDerivedHeaders(attrs, name)));
  };
  derivedSheet(kComparativeSheetName, kComparativeExtra);
  derivedSheet(kRecentSheetName, kRecentExtra);
  derivedSheet(kCumulativeSheetName, kCumulativeExtra);
  derivedSheet(kLastValueSheetName, kLastValueExtra);
  // No extra columns: this sheet has the derived base columns between the common ones.
  derivedSheet(kBizConditionSheetName, {});
  sheets.push_back(templateSheet(kCompositeDerivedSheetName,
                                 derivedCompositeHeadersWithBizAttrs(attrs),
                                 requiredDerivedHeaders(attrs, kCompositeDerivedSheetName)));

  // Each sheet's header as column ids, so a row is laid out without
  // looking its keys up by name.
  std::vector<std::vector<ColumnID>> layouts;
  layouts.reserve(sheets.size());
  for (const outputSheet& sheet : sheets) {
    std::vector<ColumnID> ids;
    // The summary gets an empty layout instead of none, which keeps layouts and sheets on the same
    // indexes.
    if (!sheet.ExcludeStats) {
      for (const std::string& name : sheet.Rows.front()) ids.push_back(columnID(name));
    }
    layouts.push_back(std::move(ids));
  }
  auto sheetIndex = [&](std::string_view name) {
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      if (sheets[i].Name == name) return i;
    }
    // A name that matches no sheet falls back to the atomic sheet, so the row is kept.
    return std::size_t{1};
  };
  for (const RowMap& row : rows) {
    const std::string_view type = trimmed(row, cols().type);
    std::size_t target = 1;  // anything not composite or derived goes to the atomic sheet
    if (type == "复合指标") {
      target = 2;
    } else if (type == "衍生指标") {
      target = sheetIndex(derivedSheetForRow(row));
    }
    std::vector<std::string> cells;
    cells.reserve(layouts[target].size());
    // Yields one cell per header column, in header order. Rows keep their input order within a
    // sheet.
    for (ColumnID id : layouts[target]) cells.emplace_back(row.get(id));
    sheets[target].Rows.push_back(std::move(cells));
  }
  return sheets;
}

// Counts the rows below the header: a summary with 8 rows and its header at index 2 has 8 - 2 - 1
// = 5. The signed arithmetic lets an empty sheet come out as -1, returned as 0, instead of
// wrapping around.
int sheetRowCount(const outputSheet& sheet) {
  const auto n = static_cast<long long>(sheet.Rows.size()) - sheet.HeaderRow - 1;
  return n > 0 ? static_cast<int>(n) : 0;
}

// Reports each template sheet in workbook order. A row whose status is none of the three known
// texts, or whose sheet has no status column, counts in OutputRowCount alone.
std::vector<SheetReport> sheetReports(const std::vector<outputSheet>& sheets) {
  std::vector<SheetReport> reports;
  for (const outputSheet& sheet : sheets) {
    if (sheet.ExcludeStats) continue;
    SheetReport report;
    report.Name = sheet.Name;
    report.OutputRowCount = sheetRowCount(sheet);
    const auto headerIndex = static_cast<std::size_t>(std::max(sheet.HeaderRow, 0));
    if (headerIndex < sheet.Rows.size()) {
      const auto& header = sheet.Rows[headerIndex];
      std::ptrdiff_t statusColumn = -1;
      for (std::size_t k = 0; k < header.size(); ++k) {
        if (outputHeaderName(header[k]) == kRowStatusColumn) {
          statusColumn = static_cast<std::ptrdiff_t>(k);
          break;
        }
      }
      for (std::size_t r = headerIndex + 1; r < sheet.Rows.size(); ++r) {
        const auto& cells = sheet.Rows[r];
        // A row shorter than the header reads as having no status, so the index never runs past
        // its cells.
        const std::string_view status =
            statusColumn >= 0 && static_cast<std::size_t>(statusColumn) < cells.size()
                ? std::string_view(cells[static_cast<std::size_t>(statusColumn)])
                : std::string_view();
        if (status == kStatusReady) {
          ++report.ReadyRowCount;
        } else if (status == kStatusReview) {
          ++report.NeedsReviewCount;
        } else if (status == kStatusError) {
          ++report.ErrorRowCount;
        }
      }
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

}  // namespace zururirodo::metrictemplate
