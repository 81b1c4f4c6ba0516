/*
 * Turns the loosely written cells of one row into fixed words and IDs, editing the RowMap in
 * place. normalizeRowValues settles the metric type before anything else, because its derived and
 * composite steps branch on that cell. applyResolvedIDs fills blank ID columns from lookup tables,
 * with the project ahead of the directory since the directory key contains the project ID. The two
 * default fillers supply the owner and the required business attributes. Notes describe values
 * that were filled in, issues describe cells that need a person, and autoFilled counts the ID,
 * owner and attribute fills.
 */
#include "metrictemplate/internal/row_values.h"

#include <algorithm>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "jsonx/jsonx.h"
#include "metrictemplate/internal/derived_config.h"
#include "metrictemplate/internal/words.h"
#include "metrictemplate/schema.h"

namespace zururirodo::metrictemplate {

namespace {

constexpr std::string_view kCodeNeedsReview = "TEMPLATE_NEEDS_REVIEW";
constexpr std::string_view kCodeRequiredValue = "TEMPLATE_REQUIRED_VALUE";

// The result is a view, not a copy: finish with it, or copy it into a std::string, before setting
// a column on the same row.
std::string_view trimmedCell(const RowMap& row, std::string_view column) {
  return text::trimSpace(row.get(column));
}

// Exact comparison, so the listed words must already have the form that normalizeKey gives the
// input.
bool keyIn(std::string_view key, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), key) != words.end();
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool blank(const RowMap& row, std::string_view column) { return text::isBlank(row.get(column)); }

void addIssue(Issues& issues, std::string_view code, std::string_view column,
              std::string_view severity, std::string message) {
  issues.push_back({std::string(code), std::string(column), std::string(severity), std::move(message)});
}

void review(Issues& issues, std::string_view column, std::string message) {
  addIssue(issues, kCodeNeedsReview, column, kSeverityReview, std::move(message));
}

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- metric type

std::string normalizeMetricType(std::string_view in) {
  // A word outside the three lists comes back trimmed rather than blanked, so an unknown type
  // stays visible in the cell.
  std::string key = normalizeKey(in);
  if (keyIn(key, {"atom", "atomic", "原子", "原子指标"})) return "原子指标";
  if (keyIn(key, {"composite", "复合", "复合指标"})) return "复合指标";
  if (keyIn(key, {"derived", "衍生", "衍生指标"})) return "衍生指标";
  return text::trim(in);
}

bool rowLooksComposite(const RowMap& row) { return !blank(row, "计算公式") || !blank(row, "引用指标"); }

// An aggregation or a field expression counts as atomic even beside a formula. Source field and
// dataset are weaker signs, because composite rows may carry them too, so they count only when
// nothing looks composite. A formula plus a dataset is therefore just composite, while a formula
// plus an aggregation is both.
bool rowHasAtomicFeatures(const RowMap& row) {
  if (!blank(row, "聚合方式") || !blank(row, "字段表达式")) return true;
  if (rowLooksComposite(row)) return false;
  return !blank(row, "来源字段") || !blank(row, "数据集ID") || !blank(row, "数据集");
}

void inferMetricType(RowMap& row, Notes& notes, Issues& issues) {
  if (!blank(row, "指标类型")) return;
  const bool atomic = rowHasAtomicFeatures(row);
  const bool composite = rowLooksComposite(row);
  // With both kinds of evidence the cell stays blank and a review issue is raised. With neither,
  // it stays blank and no issue is added here.
  if (atomic && composite) {
    review(issues, "指标类型", "同时包含原子指标和复合指标特征，需明确指标类型");
  } else if (composite) {
    row.set("指标类型", "复合指标");
    notes.emplace_back("指标类型=复合指标");
  } else if (atomic) {
    row.set("指标类型", "原子指标");
    notes.emplace_back("指标类型=原子指标");
  }
}

// ---------------------------------------------------------------- words

std::string normalizeSourceField(std::string_view in) {
  // Takes the field name out of brackets: "SUM(amount)" gives "amount". The whole trimmed text is
  // kept when the brackets are empty or hold more than a plain name, as in "f(a,b)" or "f(a+b)".
  std::string_view s = text::trimSpace(in);
  const std::size_t open = s.rfind('(');
  const std::size_t close = s.rfind(')');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    std::string_view inner = text::trimSpace(s.substr(open + 1, close - open - 1));
    bool plain = !inner.empty();
    // Steps by decoded character, not by byte, because the full-width comma and the enumeration
    // comma take several bytes in UTF-8.
    for (std::size_t pos = 0; plain && pos < inner.size();) {
      std::size_t len = 0;
      char32_t r = text::decodeRune(inner, pos, &len);
      if (r == U'+' || r == U'-' || r == U'*' || r == U'/' || r == U',' || r == U'，' ||
          r == U'、' || text::isSpace(r)) {
        plain = false;
      }
      pos += len;
    }
    if (plain) return std::string(inner);
  }
  return std::string(s);
}

// Exact words are tried first, then containment, which catches longer text such as "sum(amount)".
// An empty cell matches nothing and stays empty; other unmatched text comes back trimmed.
std::string normalizeAggrType(std::string_view in) {
  std::string key = normalizeKey(in);
  if (keyIn(key, {"sum", "求和"})) return "SUM";
  if (keyIn(key, {"cnt", "count", "计数"})) return "CNT";
  if (keyIn(key, {"cntdistinct", "countdistinct", "distinctcount", "去重计数"})) return "CNT_DISTINCT";
  if (keyIn(key, {"avg", "平均", "平均值"})) return "AVG";
  if (keyIn(key, {"max", "最大", "最大值"})) return "MAX";
  if (keyIn(key, {"min", "最小", "最小值"})) return "MIN";
  if (keyIn(key, {"nul", "none", "无处理", "不处理"})) return "NUL";
  // Containment, in an order that keeps SUM ahead of COUNT and DISTINCT
  // ahead of COUNT.
  const std::string upper = text::toUpper(in);
  // "SUM(account)" shows why this test leads: in upper case it also contains COUNT, inside
  // ACCOUNT, and would otherwise become CNT.
  if (contains(upper, "SUM")) return "SUM";
  if (contains(upper, "CNT_DISTINCT") || contains(upper, "COUNT_DISTINCT") || contains(in, "去重")) {
    return "CNT_DISTINCT";
  }
  if (contains(upper, "COUNT") || contains(upper, "CNT") || contains(in, "计数")) return "CNT";
  if (contains(upper, "AVG") || contains(in, "平均")) return "AVG";
  if (contains(upper, "MAX") || contains(in, "最大")) return "MAX";
  if (contains(upper, "MIN") || contains(in, "最小")) return "MIN";
  return text::trim(in);
}

// A blank cell becomes a draft and leaves a note, so going online has to be asked for. An unlisted
// word is returned trimmed and is not mapped to either state.
std::string normalizePublish(std::string_view in, Notes& notes) {
  std::string key = normalizeKey(in);
  if (key.empty()) {
    notes.emplace_back("保存方式=草稿");
    return "草稿";
  }
  if (keyIn(key, {"draft", "false", "草稿", "保存草稿"})) return "草稿";
  if (keyIn(key, {"true", "online", "上线", "发布", "保存并上线"})) return "上线";
  return text::trim(in);
}

// ---------------------------------------------------------------- ID resolution

ResolverLookup lookupResolver(const std::optional<ResolverMap>& map, std::string_view key) {
  // Tries the trimmed text first and its normalized form second. A missing table, an empty table
  // and an unknown name all give the same empty result. A hit may still have no ID and only a
  // message saying why.
  if (!map || map->empty()) return {};
  std::string_view trimmed = text::trimSpace(key);
  auto it = map->find(trimmed);
  if (it == map->end()) it = map->find(normalizeKey(trimmed));
  if (it == map->end()) return {};
  return {it->second.ID, it->second.Message, true};
}

// Joins the normalized pieces with '/', so the separators typed in the cell do not affect the key.
// Whoever builds the directory table has to form its keys the same way.
std::string normalizePathKey(std::string_view path) {
  std::string out;
  for (const std::string& piece : splitList(path)) {
    if (!out.empty()) out.push_back('/');
    out += normalizeKey(piece);
  }
  return out;
}

// Project "p1" with a blank path gives "p1|", which stands for the topic's root directory. Without
// a project the key is empty, and applyResolvedIDs then skips the lookup.
std::string parentDirResolverKey(std::string_view projectID, std::string_view path) {
  std::string_view project = text::trimSpace(projectID);
  if (project.empty()) return {};
  std::string key(project);
  key.push_back('|');
  key += normalizePathKey(text::trimSpace(path));
  return key;
}

// Only blank ID columns are looked up, so an ID typed by the user wins over the name beside it.
void applyResolvedIDs(RowMap& row, const std::optional<ResolverMap>& projects,
                      const std::optional<ResolverMap>& directories,
                      const std::optional<ResolverMap>& datasets, Notes& notes, Issues& issues,
                      int& autoFilled) {
  // One name column resolved into its ID column.
  auto resolve = [&](std::string_view idColumn, const ResolverLookup& found, std::string note) {
    // An ID takes precedence over a message in the same entry. When both are empty the column
    // stays blank without an issue.
    if (!found.ID.empty()) {
      row.set(idColumn, found.ID);
      notes.push_back(std::move(note));
      ++autoFilled;
    } else if (!found.Message.empty()) {
      review(issues, idColumn, found.Message);
    }
  };

  if (blank(row, "指标主题ID")) {
    if (std::string_view name = trimmedCell(row, "指标主题名称"); !name.empty()) {
      ResolverLookup found = lookupResolver(projects, name);
      resolve("指标主题ID", found, concat({"指标主题ID=", found.ID, "（由指标主题名称解析）"}));
    }
  }
  if (blank(row, "指标目录ID")) {
    // Reads the project ID back from the row, so an ID resolved just above already counts here.
    std::string key = parentDirResolverKey(row.get("指标主题ID"), row.get("保存至"));
    if (!key.empty()) {
      ResolverLookup found = lookupResolver(directories, key);
      // The note is built before the outcome is known; resolve keeps it only if an ID was found.
      std::string note = blank(row, "保存至")
                             ? concat({"指标目录ID=", found.ID, "（主题根目录）"})
                             : concat({"指标目录ID=", found.ID, "（由保存至解析）"});
      resolve("指标目录ID", found, std::move(note));
    }
  }
  if (blank(row, "数据集ID")) {
    if (std::string_view name = trimmedCell(row, "数据集"); !name.empty()) {
      ResolverLookup found = lookupResolver(datasets, name);
      resolve("数据集ID", found, concat({"数据集ID=", found.ID, "（由数据集解析）"}));
    }
  }
}

// ---------------------------------------------------------------- owner, attributes

void fillOwnerDefault(RowMap& row, Notes& notes, Issues& issues, int& autoFilled) {
  if (!blank(row, "责任人")) return;
  row.set("责任人", "当前登录用户");
  notes.emplace_back("责任人=当前登录用户");
  // The fill also raises a review issue, since the default owner is an assumption that someone
  // must confirm.
  review(issues, "责任人", "责任人未填写，需确认；创建计划默认使用当前登录用户");
  ++autoFilled;
}

void fillBizAttrDefaults(RowMap& row, const std::vector<BizAttrConfig>& attrs, Notes& notes,
                         Issues& issues, int& autoFilled) {
  for (const BizAttrConfig& attr : attrs) {
    if (!attr.Enabled || text::isBlank(attr.Name) || !attr.Required) continue;
    std::string key = concat({kBizAttrColumnPrefix, text::trimSpace(attr.Name)});
    if (!blank(row, key)) continue;
    // The note is written before the value is moved into the row; after the move its text can no
    // longer be relied on.
    if (std::string value = attrDefault(attr); !value.empty()) {
      notes.push_back(concat({key, "=", value}));
      row.set(key, std::move(value));
      ++autoFilled;
    } else {
      // Nothing can be filled in here, so this is an error and not a review item, and the counter
      // stays as it was.
      addIssue(issues, kCodeRequiredValue, key, kSeverityError, concat({"缺失必填", key}));
    }
  }
}

// The configured default comes first. Failing that, a sole option is taken: ["A"] gives "A", while
// ["A","B"] gives an empty string because the choice is the user's.
std::string attrDefault(const BizAttrConfig& attr) {
  if (std::string value = stringifyAttrValue(attr.DefaultValue); !value.empty()) return value;
  std::vector<std::string> options = attrOptions(attr.OptionValue);
  return options.size() == 1 ? options.front() : std::string();
}

// An empty string means "no value" to the callers. Arrays and objects recurse, so ["a", null, "b"]
// becomes "a,b".
std::string stringifyAttrValue(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return {};
    case nlohmann::json::value_t::string:
      return text::trim(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      std::string out;
      for (const nlohmann::json& element : value) {
        std::string part = stringifyAttrValue(element);
        if (part.empty()) continue;
        if (!out.empty()) out.push_back(',');
        out += part;
      }
      return out;
    }
    case nlohmann::json::value_t::object: {
      // The order is the priority: {"id":7,"name":"X"} gives "X". A member whose own text is empty
      // is passed over for the next.
      for (const char* member : {"value", "name", "label", "id"}) {
        auto it = value.find(member);
        if (it == value.end()) continue;
        if (std::string part = stringifyAttrValue(*it); !part.empty()) return part;
      }
      // No member says what the value is: show all of it.
      return jsonx::compact(value);
    }
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    default:  // numbers, in the form messages print them (1e+06, 1.5)
      return jsonx::numberText(value, true);
  }
}

// Empty options are dropped before attrDefault counts them, so ["A", null] still has a single
// option. A value that is not an array counts as one option.
std::vector<std::string> attrOptions(const nlohmann::json& value) {
  std::vector<std::string> options;
  if (value.is_array()) {
    for (const nlohmann::json& element : value) {
      if (std::string option = stringifyAttrValue(element); !option.empty()) {
        options.push_back(std::move(option));
      }
    }
    return options;
  }
  if (std::string option = stringifyAttrValue(value); !option.empty()) options.push_back(std::move(option));
  return options;
}

// ---------------------------------------------------------------- value stage

void normalizeRowValues(RowMap& row, Notes& notes, Issues& issues) {
  // Copied because the column is overwritten below.
  std::string type(trimmedCell(row, "指标类型"));
  if (type.empty()) {
    inferMetricType(row, notes, issues);
  } else {
    row.set("指标类型", normalizeMetricType(type));
  }
  row.set("来源字段", normalizeSourceField(row.get("来源字段")));
  row.set("聚合方式", normalizeAggrType(row.get("聚合方式")));
  row.set("保存方式", normalizePublish(row.get("保存方式"), notes));
  // Category and method get their fixed words before the defaults are applied, and the defaults
  // are in place before the config is built from the row.
  row.set("衍生大类", normalizeDerivedCategory(row.get("衍生大类")));
  row.set("衍生类型", normalizeDerivedMethod(row.get("衍生类型")));
  applyDerivedMethodDefaults(row, notes);

  // A config already in the cell is kept. If none can be built, the cell stays blank and no note
  // is added.
  if (row.get("指标类型") == "衍生指标" && blank(row, "衍生配置JSON")) {
    if (std::string config = buildDerivedConfigJSON(row); !config.empty()) {
      row.set("衍生配置JSON", std::move(config));
      notes.emplace_back("衍生配置JSON=根据衍生配置自动生成");
    }
  }
  if (row.get("指标类型") == "复合指标") {
    // Runs after the source field was normalized, so "SUM(amount)" is copied as "amount". These
    // copies leave no note.
    auto copyWhenBlank = [&](std::string_view to, std::string_view from) {
      if (blank(row, to)) row.set(to, std::string(trimmedCell(row, from)));
    };
    copyWhenBlank("公式来源数据集ID", "数据集ID");
    copyWhenBlank("公式来源数据集", "数据集");
    copyWhenBlank("公式字段映射", "来源字段");
    if (blank(row, "沿用表达式中指标的共用维度")) {
      row.set("沿用表达式中指标的共用维度", "是");
      notes.emplace_back("沿用表达式中指标的共用维度=是");
    }
  }
}

}  // namespace zururirodo::metrictemplate
