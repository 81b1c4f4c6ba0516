#pragma once
// Derived metrics: the category and kind words, the defaults of each kind,
// and the derivation configuration ("衍生配置JSON") built from the plain
// columns customers fill. The configuration text is compact JSON with members
// in ascending byte order and <, >, & escaped; columns that hold JSON of
// their own are inserted compacted, their member order and number spellings
// kept.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "metrictemplate/internal/row_model.h"

namespace zururirodo::metrictemplate {

// The start and end offset columns of recent-window rows.
inline constexpr std::string_view kRecentStartOffsetColumn = "开始日期 相对于基准日期前 X 日/周/月/季度/年";
inline constexpr std::string_view kRecentEndOffsetColumn = "结束日期 相对于基准日期前 X 日/周/月/季度/年";

// A JSON object under construction whose members are already JSON texts;
// written with its members sorted by name.
class configObject {
 public:
  void setString(std::string_view name, std::string_view value);
  void setInt(std::string_view name, std::int64_t value);
  void setBool(std::string_view name, bool value);
  void setStrings(std::string_view name, const std::vector<std::string>& values);
  void setInts(std::string_view name, const std::vector<std::int64_t>& values);
  void setObject(std::string_view name, const configObject& value);
  // value must be valid compact JSON (see compactRawJSON).
  void setRaw(std::string_view name, std::string value);

  bool empty() const { return members_.empty(); }
  bool has(std::string_view name) const { return members_.contains(std::string(name)); }
  std::string text() const;

 private:
  std::map<std::string, std::string> members_;  // name -> JSON text
};

// A JSON text compacted as it stands: blanks between tokens dropped, member
// order, number spellings and escapes kept; <, >, &, U+2028 and U+2029 in
// strings escaped and invalid UTF-8 replaced, as the writer does. Invalid
// JSON is an error.
Result<std::string> compactRawJSON(std::string_view json);

// ---- words

// 普通衍生 / 组合衍生; anything else trimmed.
std::string normalizeDerivedCategory(std::string_view text);
// 同比环比 / 最近N / 累计 / 期末值 / 业务限定; anything else trimmed.
std::string normalizeDerivedMethod(std::string_view text);
// The kind's advType (COMPARATIVE, RECENT_X, XTD, LAST, BIZ_CONDITION), "" for
// another kind.
std::string_view derivedMethodToAdvType(std::string_view method);

std::string normalizeTimeGranularity(std::string_view text);       // DAY WEEK MONTH QUARTER YEAR YEARBYWEEK
std::string normalizeCompareOffsetType(std::string_view text);     // same set, 日环比 周同比 ...
std::string normalizeCompareValueType(std::string_view text);      // VALUE RATE RAWDATA CUSTOM
std::string normalizeGrowthRateType(std::string_view text);        // ABS or NORMAL
std::string normalizeBaseline(std::string_view text);              // DATE_RANGE_PARAM_RIGHT / _LEFT
std::string normalizeLastValueCalculationMode(std::string_view text);  // NATURAL_LAST_DAY / LAST_NON_EMPTY
// DAY WEEK MONTH QUARTER YEAR -> 日 周 月 季度 年; anything else trimmed.
std::string denormalizeTimeGranularity(std::string_view text);

// 最近7天 -> (DAY, 6, 0).
struct RecentRange {
  std::string Granularity;
  std::int64_t Start = 0;
  std::int64_t End = 0;
  bool Recognised = false;
};
RecentRange parseRecentRange(std::string_view text);

// 近3个月累计 -> (MONTH, 2); 月累计 -> (MONTH, no offset).
struct CumulativeRange {
  std::string Granularity;
  std::int64_t Offset = 0;
  bool HasOffset = false;
};
CumulativeRange parseCumulativeRange(std::string_view text);

// Cuts at ~ ～ 至 到 , ， ; ；, pieces trimmed, empty ones dropped.
std::vector<std::string> splitPeriod(std::string_view text);

// ---- defaults and configuration

// The defaults of 最近N, 累计 and 期末值 rows of ordinary derived metrics,
// each only for a blank cell and with its note.
void applyDerivedMethodDefaults(RowMap& row, Notes& notes);

// The current-period window of a comparison row; empty when none applies.
configObject buildComparativeWindow(const RowMap& row);
// The comparison base members (offsetType/offset or fixedBase) by 对比方式.
void applyComparativeBase(const RowMap& row, configObject& advValue);
// advValue of an ordinary derivation of the given advType; an error when a
// column inserted as JSON does not hold JSON.
Result<configObject> ordinaryDerivedConfig(const RowMap& row, std::string_view advType);

// The configuration JSON text, "" when none can be built (unknown category
// or kind, composite without formula, invalid inserted JSON).
std::string buildDerivedConfigJSON(const RowMap& row);

}  // namespace zururirodo::metrictemplate
