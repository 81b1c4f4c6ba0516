/*
 * Turns one template row into the JSON configuration of a derived metric. Cell texts in Chinese or
 * English are mapped to fixed words, ranges are parsed into offsets, and the results are collected
 * in a configObject, which stores each member as finished JSON text. The defaults step and the
 * final build compare 衍生大类 and 衍生类型 with the fixed words exactly, so those cells must be
 * normalised first; a row still saying 普通 gets neither defaults nor a configuration. Defaults have
 * to be filled in before the build, because the build only reads the row.
 */
#include "metrictemplate/internal/derived_config.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>

#include <re2/re2.h>

#include "base/text.h"
#include "jsonx/jsonx.h"
#include "metrictemplate/internal/row_values.h"
#include "metrictemplate/internal/words.h"

namespace zururirodo::metrictemplate {

namespace {

std::string_view trimmedCell(const RowMap& row, std::string_view column) {
  return text::trimSpace(row.get(column));
}

bool keyIn(std::string_view key, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), key) != words.end();
}

bool blank(const RowMap& row, std::string_view column) { return text::isBlank(row.get(column)); }

// Never overwrites a cell that has content, so successive calls for one column act as a list of
// fallbacks. A note such as 计算方式=SUM is recorded only when the cell was really filled.
void fillWithNote(RowMap& row, Notes& notes, std::string_view column, std::string_view value) {
  if (!blank(row, column)) return;
  row.set(column, std::string(value));
  std::string note(column);
  note.push_back('=');
  note.append(value);
  notes.push_back(std::move(note));
}

constexpr std::string_view kDefaultBaseline = "基于日期筛选: 结束日期";

// Granularity of a unit word of the recent and cumulative ranges.
std::string_view unitGranularity(std::string_view unit) {
  // The key is local, but the returned views point at string literals and stay valid. An unknown
  // unit gives an empty view.
  std::string key = normalizeKey(unit);
  if (keyIn(key, {"天", "日", "day", "days"})) return "DAY";
  if (keyIn(key, {"周", "星期", "week", "weeks"})) return "WEEK";
  if (keyIn(key, {"月", "个月", "month", "months"})) return "MONTH";
  if (keyIn(key, {"季", "季度", "quarter", "quarters"})) return "QUARTER";
  if (keyIn(key, {"年", "year", "years"})) return "YEAR";
  return {};
}

// A count written in a range: positive and within 64 bits, else nothing.
std::optional<std::int64_t> positiveCount(std::string_view digits) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The patterns capture only digits, so for them this turns away zero and counts above
  // 9223372036854775807. The end test refuses text left over after the number.
  if (ec != std::errc() || end != digits.data() + digits.size() || n <= 0) return std::nullopt;
  return n;
}

const RE2& recentRangePattern() {
  // Compiled once, on first use. The leading word is optional and the match may start anywhere, so
  // a bare 7天 counts as a range too. Group 1 is the count and group 2 the unit.
  static const RE2 re(
      R"((?i)(?:最近|近|last)?\s*(\d+)\s*(天|日|周|星期|月|个月|季度|季|年|day|days|week|weeks|month|months|quarter|quarters|year|years))");
  return re;
}

const RE2& cumulativeRangePattern() {
  // Unlike the recent pattern, this one requires both the leading word and 累, so 最近7天 alone is not
  // taken for a cumulative range.
  static const RE2 re(
      R"((?i)(?:最近|近)\s*(\d+)\s*(天|日|周|星期|月|个月|季度|季|年|day|days|week|weeks|month|months|quarter|quarters|year|years)\s*累计?)");
  return re;
}

// The column's JSON inserted as it stands; nothing when the cell is blank.
Status setRawColumn(configObject& object, std::string_view member, const RowMap& row,
                    std::string_view column) {
  // A blank cell is a success that leaves the member out; text that is not valid JSON is a failure
  // and leaves the object unchanged.
  std::string_view value = trimmedCell(row, column);
  if (value.empty()) return {};
  Result<std::string> compacted = compactRawJSON(value);
  if (!compacted) return fail(compacted.error());
  object.setRaw(member, std::move(*compacted));
  return {};
}

void setIfNonEmpty(configObject& object, std::string_view member, std::string_view value) {
  if (!value.empty()) object.setString(member, value);
}

}  // namespace

// ---------------------------------------------------------------- configObject

void configObject::setString(std::string_view name, std::string_view value) {
  // Every setter stores encoded JSON, not the raw value, and setting a name again replaces the
  // earlier member.
  members_[std::string(name)] = jsonx::quoteString(value);
}

void configObject::setInt(std::string_view name, std::int64_t value) {
  members_[std::string(name)] = std::to_string(value);
}

void configObject::setBool(std::string_view name, bool value) {
  members_[std::string(name)] = value ? "true" : "false";
}

void configObject::setStrings(std::string_view name, const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += jsonx::quoteString(values[i]);
  }
  out.push_back(']');
  members_[std::string(name)] = std::move(out);
}

void configObject::setInts(std::string_view name, const std::vector<std::int64_t>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += std::to_string(values[i]);
  }
  out.push_back(']');
  members_[std::string(name)] = std::move(out);
}

void configObject::setObject(std::string_view name, const configObject& value) {
  // Stores the text as it is now; later changes to the nested object do not show up here.
  members_[std::string(name)] = value.text();
}

void configObject::setRaw(std::string_view name, std::string value) {
  // Goes into the output unchecked, so the caller must pass one complete JSON value, as
  // setRawColumn does with the result of compactRawJSON.
  members_[std::string(name)] = std::move(value);
}

// Joins the stored texts. Because the map is sorted, the result does not depend on the order of
// the setter calls, and an object without members gives {}.
std::string configObject::text() const {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : members_) {  // std::map: ascending byte order
    if (!first) out.push_back(',');
    first = false;
    out += jsonx::quoteString(name);
    out.push_back(':');
    out += value;
  }
  out.push_back('}');
  return out;
}

Result<std::string> compactRawJSON(std::string_view json) {
  // The parse only decides validity and its tree is dropped. Working on the text itself keeps
  // member order and number spelling: {"b": 1.0, "a": 2} becomes {"b":1.0,"a":2}.
  if (auto parsed = jsonx::parse(json); !parsed) return fail(parsed.error());
  if (text::startsWith(json, "\xEF\xBB\xBF")) json.remove_prefix(3);  // the reader allows one
  std::string out;
  out.reserve(json.size());
  bool inString = false;
  for (std::size_t i = 0; i < json.size();) {
    const char c = json[i];
    if (!inString) {
      // Blanks are dropped only between tokens. The opening quote is copied here and then switches
      // to string mode, where blanks are content.
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back(c);
      if (c == '"') inString = true;
      ++i;
      continue;
    }
    switch (c) {
      case '\\':  // an escape stays as written; the parse above vouched for it
        out.append(json.substr(i, 2));
        i += 2;
        continue;
      case '"':
        inString = false;
        out.push_back(c);
        ++i;
        continue;
      // Valid JSON has these three characters only inside strings, so escaping them here matches
      // what the writer does with string values.
      case '<': out.append("\\u003c"); ++i; continue;
      case '>': out.append("\\u003e"); ++i; continue;
      case '&': out.append("\\u0026"); ++i; continue;
      default: break;
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    // The length tells the two meanings of U+FFFD apart: a real one in the text takes three bytes
    // and is copied, while an invalid byte has length 1 and is replaced.
    const char32_t r = text::decodeRune(json, i, &len);
    if (r == 0x2028) {
      out.append("\\u2028");
    } else if (r == 0x2029) {
      out.append("\\u2029");
    } else if (r == 0xFFFD && len == 1) {
      out.append("\xEF\xBF\xBD");  // invalid byte
    } else {
      out.append(json.substr(i, len));
    }
    i += len;
  }
  return out;
}

// ---------------------------------------------------------------- words

std::string normalizeDerivedCategory(std::string_view in) {
  std::string key = normalizeKey(in);
  if (keyIn(key, {"普通", "普通衍生", "ordinary"})) return "普通衍生";
  if (keyIn(key, {"组合", "组合衍生", "composite"})) return "组合衍生";
  // An unknown word comes back trimmed in its own spelling, not as the lookup key. Most
  // normalisers below do the same, so a later exact comparison or the output still shows what the
  // cell said.
  return text::trim(in);
}

std::string normalizeDerivedMethod(std::string_view in) {
  std::string key = normalizeKey(in);
  if (keyIn(key, {"同比", "环比", "同比环比", "comparative"})) return "同比环比";
  if (keyIn(key, {"最近n", "最近n天", "最近n周", "最近n月", "recentx"})) return "最近N";
  if (keyIn(key, {"累计", "累计计算", "xtd"})) return "累计";
  if (keyIn(key, {"期末", "期末值", "last"})) return "期末值";
  if (keyIn(key, {"业务限定", "业务筛选", "bizcondition"})) return "业务限定";
  return text::trim(in);
}

// Expects the exact words normalizeDerivedMethod returns. The empty result for anything else makes
// buildDerivedConfigJSON produce no configuration.
std::string_view derivedMethodToAdvType(std::string_view method) {
  if (method == "同比环比") return "COMPARATIVE";
  if (method == "最近N") return "RECENT_X";
  if (method == "累计") return "XTD";
  if (method == "期末值") return "LAST";
  if (method == "业务限定") return "BIZ_CONDITION";
  return {};
}

std::string normalizeTimeGranularity(std::string_view in) {
  std::string key = normalizeKey(in);
  if (keyIn(key, {"day", "日", "天"})) return "DAY";
  if (keyIn(key, {"week", "周"})) return "WEEK";
  if (keyIn(key, {"month", "月"})) return "MONTH";
  if (keyIn(key, {"quarter", "季", "季度"})) return "QUARTER";
  if (keyIn(key, {"year", "年"})) return "YEAR";
  if (keyIn(key, {"yearbyweek", "年同比按周"})) return "YEARBYWEEK";
  return text::trim(in);
}

// Takes comparison words such as 月环比, not bare units: 月 is in none of the lists and is returned as
// it stands, whereas normalizeTimeGranularity turns it into MONTH.
std::string normalizeCompareOffsetType(std::string_view in) {
  std::string key = normalizeKey(in);
  if (keyIn(key, {"day", "日环比"})) return "DAY";
  if (keyIn(key, {"week", "周同比", "周环比"})) return "WEEK";
  if (keyIn(key, {"month", "月同比", "月环比"})) return "MONTH";
  if (keyIn(key, {"quarter", "季同比", "季环比", "季度同比", "季度环比"})) return "QUARTER";
  if (keyIn(key, {"year", "年同比", "年环比"})) return "YEAR";
  if (keyIn(key, {"yearbyweek", "年同比按周"})) return "YEARBYWEEK";
  return text::trim(in);
}

std::string normalizeCompareValueType(std::string_view in) {
  std::string key = normalizeKey(in);
  if (keyIn(key, {"value", "增长值"})) return "VALUE";
  if (keyIn(key, {"rate", "增长率"})) return "RATE";
  if (keyIn(key, {"rawdata", "对比值"})) return "RAWDATA";
  if (keyIn(key, {"custom", "自定义公式"})) return "CUSTOM";
  return text::trim(in);
}

// Searches for a part of the key and passes nothing through: whatever mentions neither abs nor 绝对,
// a blank cell included, is NORMAL.
std::string normalizeGrowthRateType(std::string_view in) {
  std::string key = normalizeKey(in);
  if (key.find("abs") != std::string::npos || key.find("绝对") != std::string::npos) return "ABS";
  return "NORMAL";
}

std::string normalizeBaseline(std::string_view in) {
  std::string key = normalizeKey(in);
  // The empty key is listed on purpose: a blank cell means the end date.
  if (keyIn(key, {"", "end", "right", "结束日期", "截止日期", "daterangeparamright",
                  "基于日期筛选结束日期", "基于日期筛选截止日期"})) {
    return "DATE_RANGE_PARAM_RIGHT";
  }
  if (keyIn(key, {"left", "start", "开始日期", "起始日期", "daterangeparamleft",
                  "基于日期筛选开始日期", "基于日期筛选起始日期"})) {
    return "DATE_RANGE_PARAM_LEFT";
  }
  return text::trim(in);
}

std::string normalizeLastValueCalculationMode(std::string_view in) {
  std::string key = normalizeKey(in);
  if (keyIn(key, {"", "naturallastday", "自然最后一天"})) return "NATURAL_LAST_DAY";
  if (keyIn(key, {"lastnonempty", "最后有值", "末次有值"})) return "LAST_NON_EMPTY";
  return text::trim(in);
}

// Gives the cell text for a granularity code, used when a default is written back into the row.
// Codes without a word here, such as YEARBYWEEK, are returned trimmed.
std::string denormalizeTimeGranularity(std::string_view in) {
  std::string upper = text::toUpper(text::trimSpace(in));
  if (upper == "DAY") return "日";
  if (upper == "WEEK") return "周";
  if (upper == "MONTH") return "月";
  if (upper == "QUARTER") return "季度";
  if (upper == "YEAR") return "年";
  return text::trim(in);
}

RecentRange parseRecentRange(std::string_view in) {
  std::string_view s = text::trimSpace(in);
  re2::StringPiece digits, unit;
  if (!RE2::PartialMatch(s, recentRangePattern(), &digits, &unit)) return {};
  std::optional<std::int64_t> n = positiveCount(digits);
  if (!n) return {};
  // The current unit counts as one of the n: 最近7天 gives DAY with start 6 and end 0, seven days
  // with both ends included. The default result returned above stands for an unreadable range or
  // count.
  return {std::string(unitGranularity(unit)), *n - 1, 0, true};
}

// Fixed words are tried first, then a counted range, then a plain unit. 本月累计 gives MONTH without
// an offset, 最近7天累计 gives DAY with offset 6, and 月 reaches the last line and gives MONTH.
CumulativeRange parseCumulativeRange(std::string_view in) {
  std::string_view s = text::trimSpace(in);
  if (s.empty()) return {};
  std::string key = normalizeKey(s);
  if (keyIn(key, {"day", "日累计", "天累计", "本日累计", "当天累计"})) return {"DAY"};
  if (keyIn(key, {"week", "周累计", "本周累计"})) return {"WEEK"};
  if (keyIn(key, {"month", "月累计", "本月累计"})) return {"MONTH"};
  if (keyIn(key, {"quarter", "季累计", "季度累计", "本季累计", "本季度累计"})) return {"QUARTER"};
  if (keyIn(key, {"year", "年累计", "本年累计", "今年累计"})) return {"YEAR"};
  if (keyIn(key, {"none", "历史", "历史数据", "全部历史", "histdata"})) return {"NONE"};
  re2::StringPiece digits, unit;
  if (RE2::PartialMatch(s, cumulativeRangePattern(), &digits, &unit)) {
    std::optional<std::int64_t> n = positiveCount(digits);
    if (!n) return {};
    return {std::string(unitGranularity(unit)), *n - 1, true};
  }
  return {normalizeTimeGranularity(s)};
}

// The hyphen is not a separator, so a date written with hyphens stays in one piece.
std::vector<std::string> splitPeriod(std::string_view in) { return splitAt(in, U"~～至到,，;；"); }

// ---------------------------------------------------------------- defaults

void applyDerivedMethodDefaults(RowMap& row, Notes& notes) {
  if (trimmedCell(row, "指标类型") != "衍生指标" || trimmedCell(row, "衍生大类") != "普通衍生") return;
  // A copy, because trimmedCell returns a view into the row and the row is changed below.
  const std::string method(trimmedCell(row, "衍生类型"));
  if (method == "最近N") {
    fillWithNote(row, notes, "基准日期", kDefaultBaseline);
    // The order matters: 聚合方式 is offered first and SUM fills the cell only if it is still blank.
    // The other way round SUM would always win.
    if (blank(row, "计算方式") && !blank(row, "聚合方式")) {
      fillWithNote(row, notes, "计算方式", std::string(trimmedCell(row, "聚合方式")));
    }
    fillWithNote(row, notes, "计算方式", "SUM");
    if (blank(row, "时间粒度")) {
      RecentRange range = parseRecentRange(row.get("计算范围"));
      // A range of 最近30天 fills in 日. Without a recognised unit the cell stays blank.
      if (!range.Granularity.empty()) {
        fillWithNote(row, notes, "时间粒度", denormalizeTimeGranularity(range.Granularity));
      }
    }
  } else if (method == "累计") {
    fillWithNote(row, notes, "基准日期", kDefaultBaseline);
    // For this method the column holds a yes or no, later read as includeCurrentValue, and not a
    // date.
    fillWithNote(row, notes, "结束日期", "是");
  } else if (method == "期末值") {
    fillWithNote(row, notes, "计算逻辑", "自然最后一天");
  }
}

// ---------------------------------------------------------------- configuration

configObject buildComparativeWindow(const RowMap& row) {
  configObject window;
  const std::string key = normalizeKey(row.get("默认本期时间范围"));
  // Writes both members or neither, so withMacro never stands without a period.
  auto period = [&](bool withMacro) {
    std::vector<std::string> parts = splitPeriod(row.get("本期区间"));
    if (parts.empty()) return;
    window.setBool("withMacro", withMacro);
    window.setStrings("period", parts);
  };
  // A blank cell means the current period and still yields a window with offset 0. An unknown
  // word, or an offset or period that cannot be read, leaves the window empty, and the caller then
  // omits it.
  if (keyIn(key, {"", "current", "今天", "今年", "本日", "本天", "本周", "本月", "本季", "本季度", "本年"})) {
    window.setInt("offset", 0);
  } else if (keyIn(key, {"previous", "昨天", "上日", "上周", "上月", "上季", "上季度", "上年", "去年"})) {
    window.setInt("offset", 1);
  } else if (keyIn(key, {"offset", "相对日期"})) {
    if (auto offset = parseIntLike(row.get("本期偏移"))) window.setInt("offset", *offset);
  } else if (keyIn(key, {"fixed", "固定区间"})) {
    period(false);
  } else if (keyIn(key, {"macro", "时间宏"})) {
    period(true);
  }
  return window;
}

// A blank 对比方式 counts as the standard comparison: with 对比类型 月环比 it writes offsetType MONTH and
// offset 1. A custom offset takes its unit from 时间粒度 instead, and a custom time range writes
// fixedBase without any offset. An unknown word adds nothing.
void applyComparativeBase(const RowMap& row, configObject& advValue) {
  const std::string key = normalizeKey(row.get("对比方式"));
  if (keyIn(key, {"", "同环比", "同比环比", "tonghuanbi", "comparative"})) {
    setIfNonEmpty(advValue, "offsetType", normalizeCompareOffsetType(row.get("对比类型")));
    advValue.setInt("offset", 1);
  } else if (keyIn(key, {"customoffset", "自定义偏移"})) {
    if (auto offset = parseIntLike(row.get("对比偏移"))) advValue.setInt("offset", *offset);
    setIfNonEmpty(advValue, "offsetType", normalizeTimeGranularity(row.get("时间粒度")));
  } else if (keyIn(key, {"customtimerange", "自定义时间范围"})) {
    std::vector<std::string> period = splitPeriod(row.get("上期时间范围"));
    if (!period.empty()) {
      configObject fixedBase;
      fixedBase.setBool("withMacro", false);
      fixedBase.setStrings("period", period);
      advValue.setObject("fixedBase", fixedBase);
    }
  }
}

// Which member a column feeds depends on advType: 计算方式 is the growth rate type for COMPARATIVE but
// the aggregation for RECENT_X. Only the two raw JSON columns can make this fail; other unreadable
// cells just leave their member out or pass through as text.
Result<configObject> ordinaryDerivedConfig(const RowMap& row, std::string_view advType) {
  configObject adv;
  adv.setString("advType", advType);
  if (advType == "COMPARATIVE") {
    setIfNonEmpty(adv, "granularity", normalizeTimeGranularity(row.get("时间粒度")));
    if (configObject window = buildComparativeWindow(row); !window.empty()) adv.setObject("window", window);
    applyComparativeBase(row, adv);
    if (std::string valueType = normalizeCompareValueType(row.get("数值设置")); !valueType.empty()) {
      adv.setString("valueType", valueType);
      if (valueType == "RATE") adv.setString("growthRateType", normalizeGrowthRateType(row.get("计算方式")));
    }
    if (Status s = setRawColumn(adv, "formulaSetting", row, "自定义公式"); !s) return fail(s.error());
    if (auto replenish = parseBoolLike(row.get("维度值补齐"))) adv.setBool("replenishDimData", *replenish);
  } else if (advType == "RECENT_X") {
    const RecentRange range = parseRecentRange(row.get("计算范围"));
    std::string granularity = normalizeTimeGranularity(row.get("时间粒度"));
    // The row's own granularity wins; the unit found in the range only fills the gap.
    if (granularity.empty()) granularity = range.Granularity;
    setIfNonEmpty(adv, "granularity", granularity);
    setIfNonEmpty(adv, "baseline", normalizeBaseline(row.get("基准日期")));
    // Explicit offsets take precedence over 计算范围. Without a readable start, 最近7天 supplies [6,0].
    if (auto start = parseIntLike(row.get(kRecentStartOffsetColumn))) {
      // A start without an end is incomplete; the range does not stand in.
      if (auto end = parseIntLike(row.get(kRecentEndOffsetColumn))) adv.setInts("baselineOffset", {*start, *end});
    } else if (range.Recognised) {
      adv.setInts("baselineOffset", {range.Start, range.End});
    }
    if (Status s = setRawColumn(adv, "baselineOffsetDynamicParameters", row, "动态参数JSON"); !s) {
      return fail(s.error());
    }
    std::string_view aggregation = trimmedCell(row, "计算方式");
    if (aggregation.empty()) aggregation = trimmedCell(row, "聚合方式");
    if (!aggregation.empty()) setIfNonEmpty(adv, "aggrType", normalizeAggrType(aggregation));
  } else if (advType == "XTD") {
    const CumulativeRange range = parseCumulativeRange(row.get("计算范围"));
    std::string granularity = range.Granularity;
    if (granularity.empty()) granularity = normalizeTimeGranularity(row.get("计算范围"));
    setIfNonEmpty(adv, "granularity", granularity);
    setIfNonEmpty(adv, "baseline", normalizeBaseline(row.get("基准日期")));
    // Read as a whole number of units, not as a date. It overrides the offset derived from a range
    // such as 最近7天累计.
    if (auto offset = parseIntLike(row.get("开始日期"))) {
      adv.setInt("baselineOffset", *offset);
    } else if (range.HasOffset) {
      adv.setInt("baselineOffset", range.Offset);
    }
    if (auto include = parseBoolLike(row.get("结束日期"))) adv.setBool("includeCurrentValue", *include);
  } else if (advType == "LAST") {
    setIfNonEmpty(adv, "calculationMode", normalizeLastValueCalculationMode(row.get("计算逻辑")));
  }
  // BIZ_CONDITION has no branch above, so its object carries advType alone.
  return adv;
}

// An empty text means no configuration: an unknown category or method, a composite metric without
// a formula, or a raw JSON cell that does not parse. The reason is not passed on.
std::string buildDerivedConfigJSON(const RowMap& row) {
  const std::string_view category = trimmedCell(row, "衍生大类");
  configObject config;
  if (category == "组合衍生") {
    std::string_view formula = trimmedCell(row, "计算公式");
    if (formula.empty()) return {};
    config.setString("deriveType", "COMPOSITE");
    config.setString("formula", formula);
    return config.text();
  }
  if (category != "普通衍生") return {};
  const std::string_view advType = derivedMethodToAdvType(trimmedCell(row, "衍生类型"));
  if (advType.empty()) return {};
  Result<configObject> adv = ordinaryDerivedConfig(row, advType);
  if (!adv) return {};
  config.setString("deriveType", "ORDINARY");
  config.setString("advType", advType);
  // The type is written twice, beside advValue and inside it, since ordinaryDerivedConfig sets
  // advType as well.
  config.setObject("advValue", *adv);
  return config.text();
}

}  // namespace zururirodo::metrictemplate
