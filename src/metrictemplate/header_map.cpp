/*
 * Turns raw spreadsheet cells into row maps keyed by canonical column names. Header text is
 * stripped of blanks and required marks, then matched against the business-attribute prefix, a
 * fixed name table and the configured attributes; the row with the most hits becomes the header
 * and yields a map from cell index to column. That map drives the placing of data cells, after
 * which repeated header rows are dropped, options override the ID columns, and gaps are filled
 * from the sheet name and the values above the header. The reference scan reuses the same
 * detection and placing but applies none of those later fills. The lookup table is the one piece
 * of state kept between calls, built on first use and then only read.
 */
#include "metrictemplate/internal/header_map.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>

#include "base/text.h"
#include "metrictemplate/internal/derived_config.h"
#include "metrictemplate/internal/row_values.h"
#include "metrictemplate/internal/words.h"
#include "metrictemplate/schema.h"

namespace zururirodo::metrictemplate {

namespace {

// Every canonical column maps to itself.
constexpr std::array<std::string_view, 56> kCanonicalColumns = {
    "指标类型", "名称", "英文名称", "业务口径", "指标主题ID", "指标主题名称", "指标目录ID",
    "保存至", "数据集ID", "数据集", "来源字段", "聚合方式", "字段表达式", "计算公式", "引用指标",
    "公式来源数据集ID", "公式来源数据集", "公式字段映射", "沿用表达式中指标的共用维度",
    "适用维度", "时间维度", "数据格式", "责任人", "保存方式", "衍生自指标ID", "衍生自",
    "衍生大类", "衍生类型", "衍生配置JSON", "筛选", "动态参数JSON", "时间字段ID",
    "时间字段名称", "时间粒度", "计算范围", "基准日期", kRecentStartOffsetColumn, kRecentEndOffsetColumn,
    "默认本期时间范围", "本期偏移", "本期区间", "对比方式", "对比类型", "对比偏移",
    "上期时间范围", "数值设置", "计算方式", "计算逻辑", "自定义公式", "维度值补齐",
    "业务限定", "开始日期", "结束日期", "自动填充说明", "行状态", "问题说明"};

// Each right-hand side must be spelled exactly as in kCanonicalColumns, because later stages fetch
// cells by the canonical name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kSynonyms = {{
    {"指标名称", "名称"},
    {"指标目录路径", "保存至"},
    {"数据集名称", "数据集"},
    {"复合公式", "计算公式"},
    {"组合衍生公式", "计算公式"},
    {"公式引用指标", "引用指标"},
    {"公式来源数据集名称", "公式来源数据集"},
    {"沿用共有维度", "沿用表达式中指标的共用维度"},
    {"基础指标ID", "衍生自指标ID"},
    {"基础指标名称", "衍生自"},
    {"衍生方式", "衍生类型"},
    {"筛选条件JSON", "筛选"},
    {"累计范围", "计算范围"},
    {"起始偏移", kRecentStartOffsetColumn},
    {"结束偏移", kRecentEndOffsetColumn},
    {"上期区间", "上期时间范围"},
    {"自定义公式JSON", "自定义公式"},
    {"业务限定JSON", "业务限定"},
    {"累计偏移", "开始日期"},
    {"是否包含当前值", "结束日期"},
}};

const std::unordered_map<std::string_view, std::string_view>& synonymTable() {
  // Keys and values are views of string literals, so they stay valid for the whole run. Canonical
  // names go in first and emplace never overwrites, so a synonym that equals a canonical name
  // could not redirect it.
  static const auto table = [] {
    std::unordered_map<std::string_view, std::string_view> t;
    for (std::string_view c : kCanonicalColumns) t.emplace(c, c);
    for (const auto& [from, to] : kSynonyms) t.emplace(from, to);
    return t;
  }();
  return table;
}

constexpr std::string_view kBizAttrWord = "业务属性";
constexpr std::string_view kBizAttrFullWidthPrefix = "业务属性：";

std::string_view cutPrefix(std::string_view s, std::string_view prefix) {
  return text::startsWith(s, prefix) ? s.substr(prefix.size()) : s;
}

// Trims blanks, then the required-column marks "*" / "＊", then blanks again.
std::string_view headerText(std::string_view s) {
  // Blanks outside the marks must go first, or the suffix tests would miss them: "名称 ** " becomes
  // "名称 **", then "名称 ", and the final trim gives "名称".
  s = text::trimSpace(s);
  for (;;) {
    if (text::endsWith(s, "*")) {
      s.remove_suffix(1);
    } else if (text::endsWith(s, "＊")) {
      // The full-width mark takes several bytes in UTF-8, so its byte length is cut rather than
      // one character.
      s.remove_suffix(std::string_view("＊").size());
    } else {
      break;
    }
  }
  return text::trimSpace(s);
}

// Cuts leading and trailing ":", "：" and white space.
std::string_view trimColons(std::string_view s) {
  // Repeats until a pass removes nothing, since cutting a colon can expose a blank or another
  // colon. ": ：成本" loses ":" in the first pass, the blank and "：" in the second, and the third
  // finds "成本" unchanged. A text of colons alone ends up empty.
  for (bool changed = true; changed;) {
    std::string_view t = text::trimSpace(s);
    if (text::startsWith(t, ":")) t.remove_prefix(1);
    if (text::startsWith(t, "：")) t.remove_prefix(std::string_view("：").size());
    if (text::endsWith(t, ":")) t.remove_suffix(1);
    if (text::endsWith(t, "：")) t.remove_suffix(std::string_view("：").size());
    changed = t.size() != s.size();
    s = t;
  }
  return s;
}

std::string bizAttrColumn(std::string_view name) {
  std::string out(kBizAttrColumnPrefix);
  out.append(name);
  return out;
}

// Expects text already passed through headerText. An explicit attribute prefix is tested before
// the table, and the costlier comparison key comes last; the first step that gives a name decides.
std::string canonicalOfTrimmed(std::string_view h) {
  if (h.empty()) return {};
  if (text::startsWith(h, kBizAttrColumnPrefix) || text::startsWith(h, kBizAttrFullWidthPrefix)) {
    // Both colon forms end in the same column key: "业务属性：部门" and "业务属性:部门" each give the prefix
    // plus "部门". A prefix with no name after it falls through to the later steps.
    std::string_view name = cutPrefix(cutPrefix(h, kBizAttrColumnPrefix), kBizAttrFullWidthPrefix);
    name = text::trimSpace(name);
    if (!name.empty()) return bizAttrColumn(name);
  }
  if (std::string_view c = headerSynonym(h); !c.empty()) return std::string(c);
  // Removing characters cannot make 业务属性 appear, so a text without 业
  // never has a comparison key starting with it: skip the key for most cells.
  if (h.find("业") != std::string_view::npos && text::startsWith(normalizeKey(h), kBizAttrWord)) {
    // Handles headers that carry the word without a colon directly after it, for example "业务属性
    // 部门", where the remainder " 部门" is trimmed to "部门".
    std::string_view name = trimColons(cutPrefix(h, kBizAttrWord));
    if (!name.empty()) return bizAttrColumn(name);
  }
  return {};
}

bool enabledWithName(const BizAttrConfig& attr) {
  return attr.Enabled && !text::isBlank(attr.Name);
}

// The set removes repeats and keeps ascending order, which sortedKeys relies on when it copies the
// contents out.
void addIfPresent(std::set<std::string>& set, std::string_view value) {
  value = text::trimSpace(value);
  if (!value.empty()) set.emplace(value);
}

std::vector<std::string> sortedKeys(const std::set<std::string>& set) {
  return {set.begin(), set.end()};
}

}  // namespace

// A data row can be shorter than the header row, so indexes taken from a header map must be read
// through this check.
std::string_view cellAt(const SheetRow& cells, std::size_t i) {
  return i < cells.size() ? cells[i] : std::string_view();
}

// An empty result is unambiguous because no table entry maps to an empty name. The returned view
// points at a literal and outlives the argument.
std::string_view headerSynonym(std::string_view text) {
  const auto& table = synonymTable();
  auto it = table.find(text);
  return it == table.end() ? std::string_view() : it->second;
}

std::size_t headerSynonymCount() { return synonymTable().size(); }

std::string canonicalHeader(std::string_view text) { return canonicalOfTrimmed(headerText(text)); }

headerRecognizer::headerRecognizer(const std::vector<BizAttrConfig>& attrs) {
  for (const BizAttrConfig& attr : attrs) {
    if (!enabledWithName(attr)) continue;
    attrs_.push_back({normalizeKey(attr.Name), bizAttrColumn(text::trimSpace(attr.Name))});
  }
}

// Built-in names win over attributes. An attribute called "名称" is therefore not reached by the
// bare header "名称", which maps to the built-in column; it needs the 业务属性 prefix.
std::string headerRecognizer::operator()(std::string_view text) const {
  std::string_view h = headerText(text);
  std::string column = canonicalOfTrimmed(h);
  if (!column.empty() || attrs_.empty() || h.empty()) return column;
  // Compared without the required-column marks, like every other header.
  std::string key = normalizeKey(h);
  // If two attributes share a comparison key, the one configured first is taken.
  for (const attrKey& attr : attrs_) {
    if (attr.key == key) return attr.column;
  }
  return {};
}

std::string canonicalHeaderWithAttrs(std::string_view text, const std::vector<BizAttrConfig>& attrs) {
  return headerRecognizer(attrs)(text);
}

// Scans all rows instead of stopping at the first match, so a title line with two recognised cells
// loses to a later row with ten. The count is of recognised cells, not of distinct columns.
HeaderDetection detectHeader(const std::vector<SheetRow>& rows, const std::vector<BizAttrConfig>& attrs) {
  headerRecognizer recognize(attrs);
  HeaderDetection best;
  int bestCount = 0;
  std::vector<std::string> columns;  // reused: most rows are data, not headers
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const SheetRow& cells = rows[r];
    // Leftover strings from the previous row do no harm, as the loop below assigns every slot
    // before it is read.
    columns.resize(cells.size());
    int count = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      columns[i] = text::isBlank(cells[i]) ? std::string() : recognize(cells[i]);
      if (!columns[i].empty()) ++count;
    }
    // Skipping on equality is what lets the upper row win a tie, and it also passes over rows with
    // no recognised cell.
    if (count <= bestCount) continue;
    bestCount = count;
    best.Index = static_cast<int>(r);
    best.Map.clear();
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // Unrecognised but filled cells are stored with an empty name so that recordMappedColumns
      // can report them as dropped. Moving the strings out is fine because the count is already
      // taken.
      if (!text::isBlank(cells[i])) best.Map.emplace(static_cast<int>(i), std::move(columns[i]));
    }
  }
  // A single hit may be an ordinary value that happens to equal a header word, so the default
  // result, with Index -1 and an empty map, is returned.
  if (bestCount < 2) return {};
  return best;
}

GlobalValues detectGlobalValues(std::span<const SheetRow> rowsAbove) {
  GlobalValues globals;
  for (const SheetRow& row : rowsAbove) {
    // Writing the bound as j + 1 < size avoids the unsigned wrap that size - 1 would cause on an
    // empty row.
    for (std::size_t j = 0; j + 1 < row.size(); ++j) {
      if (text::isBlank(row[j + 1])) continue;
      std::string name = canonicalHeader(row[j]);
      if (name.empty()) continue;
      // The cells "数据集ID", "ds1" store "ds1" under 数据集ID. A later non-blank pair for the same name
      // replaces the earlier one.
      globals[name] = text::trim(row[j + 1]);
    }
  }
  return globals;
}

// The source text is only trimmed, so a header "名称*" is reported with its mark.
void recordMappedColumns(Report& report, const SheetRow& headerCells, const HeaderMap& header) {
  for (const auto& [index, canonical] : header) {
    std::string source = text::trim(cellAt(headerCells, static_cast<std::size_t>(index)));
    if (!canonical.empty()) {
      report.MappedColumns[source] = canonical;
    } else if (!source.empty()) {
      report.DroppedColumns.push_back(std::move(source));
    }
  }
}

void setMappedValue(RowMap& row, ColumnID column, std::string_view value) {
  std::string_view next = text::trimSpace(value);
  std::string_view current = row.get(column);
  const bool currentFilled = !text::isBlank(current);
  if (next.empty() && currentFilled) return;
  if (!next.empty() && currentFilled) {
    // Equal texts are left alone, so two columns both holding "A" give "A" and not "A；A".
    if (current == next) return;
    std::string_view name = columnName(column);
    if (name == "引用指标" || name == "公式字段映射") {
      // Joined in a separate string so that both views are fully read before the cell is replaced.
      // "A" followed by "B" gives "A；B"; the 3 reserved bytes are the UTF-8 size of "；".
      std::string joined;
      joined.reserve(current.size() + next.size() + 3);
      joined.append(current).append("；").append(next);
      row.set(column, std::move(joined));
      return;
    }
  }
  row.set(column, std::string(next));
}

void setMappedValue(RowMap& row, std::string_view column, std::string_view value) {
  setMappedValue(row, columnID(column), value);
}

// A row with no cells at all also counts as empty.
bool rowIsEmpty(const SheetRow& cells) {
  return std::all_of(cells.begin(), cells.end(), [](std::string_view c) { return text::isBlank(c); });
}

// Several headers may feed one column. With 名称 holding "A" and a later 指标名称 holding "B" the result
// is "B", but an empty 指标名称 leaves "A".
RowMap buildRowMap(const SheetRow& cells, const HeaderMap& header) {
  RowMap row;
  // The mapped cells plus the few the later stages add (sheet name, IDs,
  // type, defaults, review columns).
  row.reserve(header.size() + 12);
  for (const auto& [index, canonical] : header) {
    if (canonical.empty()) continue;
    setMappedValue(row, canonical, cellAt(cells, static_cast<std::size_t>(index)));
  }
  return row;
}

// One header word among the values is tolerated, since real data may contain it; the second one
// settles the matter. The last check catches a repeated header whose only recognised value sits
// under 名称.
bool rowLooksLikeHeaderContinuation(const RowMap& row) {
  int headerWords = 0;
  for (const auto& [id, value] : row.entries()) {
    if (!canonicalHeader(value).empty() && ++headerWords > 1) return true;
  }
  return canonicalHeader(row.get("名称")) == "名称";
}

namespace {

void fillWhenBlank(RowMap& row, std::string_view column, std::string_view value) {
  if (text::isBlank(row.get(column))) row.set(column, std::string(value));
}

}  // namespace

void applyDerivedDefaults(RowMap& row, std::string_view category, std::string_view method) {
  fillWhenBlank(row, "指标类型", "衍生指标");
  fillWhenBlank(row, "衍生大类", category);
  if (!method.empty()) fillWhenBlank(row, "衍生类型", method);
}

void applySheetDefaults(RowMap& row, std::string_view sheetName) {
  row.set(kSheetNameKey, std::string(sheetName));
  struct derivedSheet {
    std::string_view sheet, category, method;
  };
  // Names are matched exactly. "累计衍生模板" fills 衍生指标, 普通衍生 and 累计, while the composite kind has an
  // empty method and so leaves 衍生类型 untouched. An unlisted sheet gets just its name recorded.
  static constexpr derivedSheet kDerivedSheets[] = {
      {"同比环比衍生模板", "普通衍生", "同比环比"}, {"最近N衍生模板", "普通衍生", "最近N"},
      {"累计衍生模板", "普通衍生", "累计"},         {"期末值衍生模板", "普通衍生", "期末值"},
      {"业务限定衍生模板", "普通衍生", "业务限定"}, {"组合衍生模板", "组合衍生", ""},
  };
  if (sheetName == kAtomicSheetName) {
    fillWhenBlank(row, "指标类型", "原子指标");
    return;
  }
  if (sheetName == kCompositeSheetName) {
    fillWhenBlank(row, "指标类型", "复合指标");
    return;
  }
  for (const derivedSheet& d : kDerivedSheets) {
    if (sheetName == d.sheet) {
      applyDerivedDefaults(row, d.category, d.method);
      return;
    }
  }
}

// With override "P1", cell "P2" and global "P3" the result is "P1"; without the override it is
// "P2", and with a blank cell as well it is "P3". A blank override never clears a cell.
void applyGlobalDefault(RowMap& row, std::string_view column, std::string_view override,
                        const GlobalValues& globals) {
  if (std::string_view o = text::trimSpace(override); !o.empty()) {
    row.set(column, std::string(o));
    return;
  }
  if (!text::isBlank(row.get(column))) return;
  if (auto it = globals.find(column); it != globals.end()) {
    if (std::string_view g = text::trimSpace(it->second); !g.empty()) row.set(column, std::string(g));
  }
}

void applyGlobalDefaults(RowMap& row, const NormalizeOptions& options, const GlobalValues& globals) {
  applyGlobalDefault(row, "指标主题ID", options.ProjectID, globals);
  applyGlobalDefault(row, "指标目录ID", options.ParentDirID, globals);
  applyGlobalDefault(row, "数据集ID", options.DatasetID, globals);
}

std::optional<RowMap> mapWorkbookRow(std::string_view sheetName, const SheetRow& cells,
                                     const HeaderMap& header, const GlobalValues& globals,
                                     const NormalizeOptions& options) {
  if (rowIsEmpty(cells)) return std::nullopt;
  RowMap row = buildRowMap(cells, header);
  // Tested before the defaults and global fills, so the decision rests on the row's own cells.
  if (rowLooksLikeHeaderContinuation(row)) return std::nullopt;
  applySheetDefaults(row, sheetName);
  applyGlobalDefaults(row, options, globals);
  return row;
}

Result<ReferenceNames> scanReferencesInSheets(const std::vector<workbookRows>& sheets,
                                              const std::vector<BizAttrConfig>& attrs) {
  std::set<std::string> projects, directories, datasets;
  bool anyHeader = false;
  for (const workbookRows& sheet : sheets) {
    HeaderDetection header = detectHeader(sheet.Rows, attrs);
    if (header.Index < 0) continue;
    anyHeader = true;
    // Starts below the header, so values written above it are not collected.
    for (std::size_t r = static_cast<std::size_t>(header.Index) + 1; r < sheet.Rows.size(); ++r) {
      if (rowIsEmpty(sheet.Rows[r])) continue;
      // No sheet defaults, overrides or global values are applied here: only an ID in the row
      // itself keeps its name off the lists, and rowLooksComposite sees just the placed cells.
      RowMap row = buildRowMap(sheet.Rows[r], header.Map);
      if (text::isBlank(row.get("指标主题ID"))) addIfPresent(projects, row.get("指标主题名称"));
      if (text::isBlank(row.get("指标目录ID"))) addIfPresent(directories, row.get("保存至"));
      if (text::isBlank(row.get("数据集ID")) && !rowLooksComposite(row)) {
        addIfPresent(datasets, row.get("数据集"));
      }
    }
  }
  // Sheets without a header are skipped, and the call fails only if that holds for all of them. A
  // header with no names below it succeeds with empty lists.
  if (!anyHeader) return fail("未识别到表头行");
  return ReferenceNames{sortedKeys(projects), sortedKeys(directories), sortedKeys(datasets)};
}

}  // namespace zururirodo::metrictemplate
