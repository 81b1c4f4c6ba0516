/*
 * Checks metric rows cell by cell and collects the problems as issues, either errors or points
 * that need confirmation. validateRow runs the checks common to all rows, then branches on the
 * metric type to the atomic, composite or derived rules. validateCompositeBatchDependencies needs
 * the whole batch, since a composite row may refer to a derived metric defined in another row, and
 * it writes its findings straight into the row's issue text and status. The formula and mapping
 * parsers serve both stages. The header functions at the end state per sheet which columns are
 * required, separately from the row checks.
 */
#include "metrictemplate/internal/row_validation.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <set>

#include "base/text.h"
#include "metriccontract/metriccontract.h"
#include "metrictemplate/internal/derived_config.h"
#include "metrictemplate/internal/words.h"
#include "metrictemplate/schema.h"
#include "metrictemplate/xlsx_writer.h"
#include "webfilter/webfilter.h"

namespace zururirodo::metrictemplate {

namespace {

constexpr std::string_view kStartOffsetColumn = "开始日期 相对于基准日期前 X 日/周/月/季度/年";
constexpr std::string_view kEndOffsetColumn = "结束日期 相对于基准日期前 X 日/周/月/季度/年";

constexpr std::string_view kTypeAtomicWord = "原子指标";
constexpr std::string_view kTypeCompositeWord = "复合指标";
constexpr std::string_view kTypeDerivedWord = "衍生指标";

constexpr std::array<std::string_view, 7> kAggregations = {"SUM", "CNT", "CNT_DISTINCT", "AVG",
                                                           "MAX", "MIN", "NUL"};

// Half-width and full-width forms are both accepted. The full-width ones take three bytes in
// UTF-8, so callers skip sep.size() bytes and not one. The order matters to
// parseFormulaMetricMappings, which tries them in turn.
constexpr std::array<std::string_view, 4> kSeparators = {"=", "＝", ":", "："};

constexpr std::string_view kMappingHint =
    "若引用已有指标，请在引用指标中填写，例如 repr=复购人数; total_buyer=总购买人数；"
    "若来自数据集字段，请补充公式来源数据集，并在公式字段映射中填写，例如 repr=repr,SUM; "
    "total_buyer=buyer_id,CNT_DISTINCT";

// Rows are read many times per row and 50,000 rows per run, so the column
// ids are looked up once.
struct Cols {
  ColumnID type = columnID("指标类型");
  ColumnID name = columnID("名称");
  ColumnID engName = columnID("英文名称");
  ColumnID desc = columnID("业务口径");
  ColumnID projectID = columnID("指标主题ID");
  ColumnID projectName = columnID("指标主题名称");
  ColumnID dirID = columnID("指标目录ID");
  ColumnID saveTo = columnID("保存至");
  ColumnID sourceField = columnID("来源字段");
  ColumnID aggr = columnID("聚合方式");
  ColumnID fieldExpr = columnID("字段表达式");
  ColumnID filter = columnID("筛选");
  ColumnID dims = columnID("适用维度");
  ColumnID timeDim = columnID("时间维度");
  ColumnID formula = columnID("计算公式");
  ColumnID refMetrics = columnID("引用指标");
  ColumnID formulaDsID = columnID("公式来源数据集ID");
  ColumnID formulaDs = columnID("公式来源数据集");
  ColumnID fieldMapping = columnID("公式字段映射");
  ColumnID useCommonDims = columnID("沿用表达式中指标的共用维度");
  ColumnID dataFormat = columnID("数据格式");
  ColumnID publish = columnID("保存方式");
  ColumnID baseID = columnID("衍生自指标ID");
  ColumnID base = columnID("衍生自");
  ColumnID category = columnID("衍生大类");
  ColumnID kind = columnID("衍生类型");
  ColumnID bizCondition = columnID("业务限定");
  ColumnID range = columnID("计算范围");
  ColumnID startOffset = columnID(kStartOffsetColumn);
  ColumnID endOffset = columnID(kEndOffsetColumn);
  ColumnID calcMethod = columnID("计算方式");
  ColumnID compareMode = columnID("对比方式");
  ColumnID currentWindow = columnID("默认本期时间范围");
  ColumnID valueSetting = columnID("数值设置");
  ColumnID status = columnID(kRowStatusColumn);
  ColumnID issueText = columnID(kIssueTextColumn);
};

// Built on the first call, which also registers every listed column name in the shared key table.
const Cols& cols() {
  static const Cols c;
  return c;
}

// The result is a view into the row's own storage, so it must not be used after that cell is
// changed.
std::string_view val(const RowMap& row, ColumnID id) { return text::trimSpace(row.get(id)); }
std::string_view val(const RowMap& row, std::string_view key) {
  return text::trimSpace(row.get(key));
}

// Exact, case-sensitive match. A list may contain "" to accept a blank cell as one of its choices.
bool oneOf(std::string_view v, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), v) != words.end();
}

// Needs at least one character between the brackets, so "[]" is not a reference. The capture is
// not trimmed; callers do that and drop names that are only spaces.
const RE2& bracketPattern() {
  static const RE2 re(R"(\[([^\]]+)\])");
  return re;
}
// ASCII identifiers only: "x1 + 2" yields x1 and no token for 2. Metric names in Chinese are found
// only when bracketed.
const RE2& barePattern() {
  static const RE2 re(R"(([A-Za-z_][A-Za-z0-9_]*))");
  return re;
}
// One left-to-right pass over a formula: a bracketed name or a bare token,
// whichever starts first (identifiers never contain "[", so this finds the
// same names and tokens as the two separate extractions).
const RE2& formulaScanPattern() {
  static const RE2 re(R"(\[([^\]]+)\]|([A-Za-z_][A-Za-z0-9_]*))");
  return re;
}

// Mapping entries: pieces between line breaks, ";" and "；".
std::vector<std::string_view> mappingEntries(std::string_view s) {
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t cut = 0;
    if (s[pos] == '\n' || s[pos] == '\r' || s[pos] == ';') {
      cut = 1;
    } else if (s.compare(pos, 3, "；") == 0) {
      // The full-width semicolon is three bytes long, and stepping over fewer would leave part of
      // it at the head of the next entry.
      cut = 3;
    }
    if (cut == 0) {
      ++pos;
      continue;
    }
    entries.push_back(s.substr(start, pos - start));
    pos += cut;
    start = pos;
  }
  entries.push_back(s.substr(start));
  return entries;
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  return fmt::format("{}", fmt::join(parts, sep));
}

}  // namespace

void addIssue(Issues& issues, std::string_view code, std::string_view column,
              std::string message) {
  issues.push_back(validationIssue{std::string(code), std::string(column),
                                   std::string(kSeverityError), std::move(message)});
}

// Review severity marks something the user has to confirm, not an invalid value; onlyNeedsReview
// tells the two apart.
void reviewIssue(Issues& issues, std::string_view column, std::string message) {
  issues.push_back(validationIssue{std::string(kCodeNeedsReview), std::string(column),
                                   std::string(kSeverityReview), std::move(message)});
}

std::span<const std::string_view> supportedAggregationTypes() { return kAggregations; }

bool hasValidationIssueForColumn(const Issues& issues, std::string_view column) {
  return std::any_of(issues.begin(), issues.end(),
                     [&](const validationIssue& i) { return i.Column == column; });
}

// Also true for an empty list, so a caller that must know whether there is anything to confirm has
// to test for emptiness itself.
bool onlyNeedsReview(const Issues& issues) {
  return std::all_of(issues.begin(), issues.end(),
                     [](const validationIssue& i) { return i.Severity == kSeverityReview; });
}

// The column name serves both as the lookup key and as the column of the issue. A cell holding
// only white space counts as missing.
void require(const RowMap& row, std::string_view column, Issues& issues) {
  if (val(row, column).empty()) {
    addIssue(issues, kCodeRequiredValue, column, fmt::format("缺失{}", column));
  }
}

// Appends to issues and never clears it, so entries the caller has already put there count in the
// column checks below. A missing or unknown type is reported, and the row still goes through the
// common checks but gets no type-specific ones.
void validateRow(const RowMap& row, std::span<const BizAttrConfig> attrs, Issues& issues) {
  const Cols& c = cols();
  const std::string_view type = val(row, c.type);
  if (type.empty()) {
    addIssue(issues, kCodeRequiredValue, "指标类型", "缺失指标类型");
  } else if (!oneOf(type, {kTypeAtomicWord, kTypeCompositeWord, kTypeDerivedWord})) {
    addIssue(issues, kCodeInvalidEnum, "指标类型", "指标类型仅支持原子指标/复合指标/衍生指标");
  }
  // Split the raw cell, since a list of two fields would otherwise look like one odd field name.
  if (splitList(row.get(c.timeDim)).size() > 1) {
    addIssue(issues, kCodeInvalidValue, "时间维度", "时间维度只能有一个，请修改为单个字段");
  }
  const std::string_view publish = val(row, c.publish);
  if (!publish.empty() && publish != "草稿" && publish != "上线") {
    addIssue(issues, kCodeInvalidEnum, "保存方式", "保存方式仅支持草稿/上线");
  }
  require(row, "名称", issues);
  require(row, "业务口径", issues);
  validateMetricIdentityContract(row, issues);
  validateBizAttrLengths(row, attrs, issues);
  // Derived rows skip this block, so neither the data format nor 责任人 is checked for them here.
  if (type == kTypeAtomicWord || type == kTypeCompositeWord) {
    validateMetricCommonContract(row, issues);
    require(row, "责任人", issues);
  }

  // A missing topic ID is only a review point, because the plan can create or look up the topic by
  // name. If the column already has an issue, a second one would just repeat the trouble. The
  // directory ID below follows the same pattern.
  if (val(row, c.projectID).empty() && !hasValidationIssueForColumn(issues, "指标主题ID")) {
    const std::string_view projectName = val(row, c.projectName);
    reviewIssue(issues, "指标主题ID",
                projectName.empty()
                    ? std::string("缺失指标主题ID/名称，需确认目标指标主题")
                    : fmt::format("缺失指标主题ID，需确认指标主题名称 {}；若确认使用该名称，"
                                  "创建计划将默认新建或使用该指标主题",
                                  text::quote(projectName)));
  }
  if (val(row, c.dirID).empty() && !hasValidationIssueForColumn(issues, "指标目录ID")) {
    const std::string_view saveTo = val(row, c.saveTo);
    reviewIssue(issues, "指标目录ID",
                saveTo.empty()
                    ? std::string("未提供指标目录ID/保存至，创建计划默认保存到指标主题根目录")
                    : fmt::format("缺失指标目录ID，需确认保存至 {}；若确认使用该路径，"
                                  "创建计划将默认新建或使用该目录",
                                  text::quote(saveTo)));
  }

  if (type == kTypeAtomicWord) {
    require(row, "数据集ID", issues);
    validateAtomicCalculation(row, issues);
    validateAtomicFilter(row, issues);
    require(row, "适用维度", issues);
  } else if (type == kTypeCompositeWord) {
    require(row, "计算公式", issues);
    validateCompositeFormulaReferences(row, issues);
    validateCompositeDimensions(row, issues);
  } else if (type == kTypeDerivedWord) {
    validateDerivedRow(row, issues);
  }
  validateCellLengths(row, issues);
}

void validateCellLengths(const RowMap& row, Issues& issues) {
  for (const auto& [id, value] : row.entries()) {
    const std::string_view column = columnName(id);
    // Columns starting with "__" are exempt. The byte count is a cheap first test: UTF-8 text
    // never has more UTF-16 units than bytes, so a value within the limit in bytes needs no scan.
    // 20,000 common Chinese characters take 60,000 bytes and go on to the exact test.
    if (column.starts_with("__") || value.size() <= kExcelCellMaxUnits) continue;
    if (excelCellPrefix(value) < value.size()) {
      addIssue(issues, kCodeInvalidValue, column, "超过 Excel 单元格 32767 个字符的上限");
    }
  }
}

// Length and character set are checked in an else-if chain, so an overlong name gets one issue and
// not two. Blank values pass: validateRow requires 名称 and 业务口径 separately, and 英文名称 is optional.
void validateMetricIdentityContract(const RowMap& row, Issues& issues) {
  using metriccontract::UTF16Length;
  const Cols& c = cols();
  const std::string_view name = val(row, c.name);
  if (UTF16Length(name) > metriccontract::MetricNameMaxLength) {
    addIssue(issues, kCodeInvalidValue, "名称", "指标名称长度不能超过50个字符");
  } else if (!name.empty() && !metriccontract::IsMetricName(name)) {
    addIssue(issues, kCodeInvalidValue, "名称",
             "指标名称格式不合法，只能包含中文、英文字母、数字和下划线");
  }
  const std::string_view engName = val(row, c.engName);
  if (UTF16Length(engName) > metriccontract::MetricEngNameMaxLength) {
    addIssue(issues, kCodeInvalidValue, "英文名称", "英文名称长度不能超过50个字符");
  } else if (!engName.empty() && !metriccontract::IsEngName(engName)) {
    addIssue(issues, kCodeInvalidValue, "英文名称",
             "英文名称格式不合法，只能包含英文字母、数字和下划线");
  }
  if (UTF16Length(val(row, c.desc)) > metriccontract::MetricDescMaxLength) {
    addIssue(issues, kCodeInvalidValue, "业务口径", "业务口径长度不能超过1000个字符");
  }
}

void validateBizAttrLengths(const RowMap& row, std::span<const BizAttrConfig> attrs,
                            Issues& issues) {
  // Runs for every row with every attribute, so the common case (a short
  // value) is decided before the limit is worked out: a value of at most 50
  // bytes has at most 50 UTF-16 units and is within every limit.
  constexpr std::size_t kShortest = metriccontract::BizAttrTextMaxLength;
  // Keeps the shortcut below valid: if the text area limit fell under kShortest, values between
  // the two would skip the check.
  static_assert(metriccontract::BizAttrTextAreaMaxLength >= kShortest);
  std::string key;
  for (const BizAttrConfig& attr : attrs) {
    if (!attr.Enabled) continue;
    const std::string_view name = text::trimSpace(attr.Name);
    if (name.empty()) continue;
    // The buffer is reused across attributes to avoid an allocation for each one. assign drops the
    // previous name before the new one is appended.
    key.assign(kBizAttrColumnPrefix).append(name);
    const std::string_view value = val(row, key);
    if (value.size() <= kShortest) continue;
    const std::size_t limit = metriccontract::BizAttrMaxLength(attr.ValueType);
    // A limit of 0 means the value type has no length limit.
    if (limit != 0 && metriccontract::UTF16Length(value) > limit) {
      addIssue(issues, kCodeInvalidValue, key, fmt::format("{}长度不能超过{}个字符", key, limit));
    }
  }
}

void validateMetricCommonContract(const RowMap& row, Issues& issues) {
  const Cols& c = cols();
  const std::string_view format = val(row, c.dataFormat);
  if (!format.empty() && !oneOf(format, {"默认", "数值", "货币", "百分比"})) {
    addIssue(issues, kCodeInvalidEnum, "数据格式", "数据格式仅支持默认/数值/货币/百分比");
  }
  // The time dimension must equal one of the listed dimensions exactly, so a row with a time
  // dimension and blank 适用维度 fails here as well.
  const std::string_view timeDim = val(row, c.timeDim);
  if (!timeDim.empty()) {
    const auto dims = splitList(row.get(c.dims));
    if (std::find(dims.begin(), dims.end(), timeDim) == dims.end()) {
      addIssue(issues, kCodeInvalidValue, "时间维度", "时间维度必须包含在适用维度中");
    }
  }
}

// An atomic metric is defined either by 字段表达式 or by 来源字段 together with 聚合方式. A filled expression
// settles the form, and the other two cells must then be blank. With both forms blank there is one
// combined issue; with only half of the field form filled, the missing half is named.
void validateAtomicCalculation(const RowMap& row, Issues& issues) {
  const Cols& c = cols();
  const std::string_view field = val(row, c.sourceField);
  const std::string_view aggr = val(row, c.aggr);
  const std::string_view expr = val(row, c.fieldExpr);
  if (!expr.empty()) {
    if (!field.empty() || !aggr.empty()) {
      addIssue(issues, kCodeInvalidValue, "字段表达式", "字段表达式和来源字段/聚合方式只能二选一");
    }
    return;
  }
  if (field.empty() && aggr.empty()) {
    addIssue(issues, kCodeRequiredValue, "来源字段", "缺失来源字段/聚合方式或字段表达式");
    return;
  }
  if (field.empty()) require(row, "来源字段", issues);
  if (!aggr.empty()) {
    // Case-sensitive: "SUM" passes and "sum" is reported.
    if (std::find(kAggregations.begin(), kAggregations.end(), aggr) == kAggregations.end()) {
      addIssue(issues, kCodeInvalidEnum, "聚合方式",
               fmt::format("聚合方式仅支持 {}", fmt::join(kAggregations, "/")));
    }
  } else {
    require(row, "聚合方式", issues);
  }
}

void validateAtomicFilter(const RowMap& row, Issues& issues) {
  const std::string_view filter = val(row, cols().filter);
  if (filter.empty()) return;
  // A blank filter has already returned, so only real content reaches the parser, and its error
  // text is read only on failure.
  if (auto parsed = webfilter::ParseAndValidate(filter); !parsed) {
    addIssue(issues, kCodeInvalidFilter, "筛选",
             fmt::format("筛选不是合法 WebFilterData: {}", parsed.error().message()));
  }
}

// There is no default: a blank cell is neither 是 nor 否 and ends in the enum issue. 适用维度 is
// demanded only for 否.
void validateCompositeDimensions(const RowMap& row, Issues& issues) {
  const std::string_view use = val(row, cols().useCommonDims);
  if (use == "是") return;
  if (use == "否") {
    if (val(row, cols().dims).empty()) {
      addIssue(issues, kCodeRequiredValue, "适用维度",
               "缺失适用维度：沿用表达式中指标的共用维度=否时必须填写");
    }
    return;
  }
  addIssue(issues, kCodeInvalidEnum, "沿用表达式中指标的共用维度",
           "沿用表达式中指标的共用维度仅支持是/否");
}

// Only bare tokens need a mapping; bracketed names are not examined here. For "repr / total_buyer"
// with 引用指标 "repr=复购人数", the tokens are repr and total_buyer, and only total_buyer is reported. A
// formula without bare tokens returns early, before the data set check.
void validateCompositeFormulaReferences(const RowMap& row, Issues& issues) {
  const Cols& c = cols();
  const std::string_view formula = val(row, c.formula);
  if (formula.empty()) return;
  const std::vector<std::string> tokens = ExtractBareFormulaTokens(formula);
  if (tokens.empty()) return;
  const std::string_view refs = val(row, c.refMetrics);
  const std::string_view fieldMapping = val(row, c.fieldMapping);
  if (refs.empty() && fieldMapping.empty()) {
    addIssue(issues, kCodeInvalidReference, "引用指标",
             fmt::format("计算公式包含未解析引用 {}，需补充映射；{}", joined(tokens, ", "),
                         kMappingHint));
    return;
  }
  // Mapped fields need a data set to come from, and either its ID or its name is enough.
  if (!fieldMapping.empty() && val(row, c.formulaDsID).empty() && val(row, c.formulaDs).empty()) {
    addIssue(issues, kCodeInvalidReference, "公式来源数据集ID",
             "公式字段映射来自数据集字段，需补充公式来源数据集ID/数据集");
  }
  // A token may be mapped in either column, so both texts are searched before it counts as
  // unmapped.
  const std::array<std::string_view, 2> texts = {refs, fieldMapping};
  std::vector<std::string> unmapped;
  for (const std::string& token : tokens) {
    if (!formulaTokenExplicitlyMapped(token, texts)) unmapped.push_back(token);
  }
  if (!unmapped.empty()) {
    addIssue(issues, kCodeInvalidReference, "引用指标",
             fmt::format("计算公式引用 {} 未明确映射；{}", joined(unmapped, ", "), kMappingHint));
  }
}

// 组合衍生 is computed from a formula, so it returns before the base metric and 衍生类型 are looked at. A
// blank category is reported but then treated like 普通衍生, which lets the user see the remaining
// gaps in the same run.
void validateDerivedRow(const RowMap& row, Issues& issues) {
  const Cols& c = cols();
  const std::string_view category = val(row, c.category);
  const std::string_view kind = val(row, c.kind);
  require(row, "衍生大类", issues);
  if (category == "组合衍生") {
    require(row, "计算公式", issues);
    return;
  }
  if (!category.empty() && category != "普通衍生") {
    addIssue(issues, kCodeInvalidEnum, "衍生大类", "衍生大类仅支持 普通衍生/组合衍生");
    return;
  }
  if (val(row, c.baseID).empty() && val(row, c.base).empty()) {
    addIssue(issues, kCodeRequiredValue, "衍生自指标ID", "缺失衍生自指标ID/名称");
  }
  require(row, "衍生类型", issues);
  validateOrdinaryDerivedMethod(row, kind, issues);
}

void validateOrdinaryDerivedMethod(const RowMap& row, std::string_view kind, Issues& issues) {
  const Cols& c = cols();
  auto requireAll = [&](std::initializer_list<std::string_view> columns) {
    for (std::string_view col : columns) require(row, col, issues);
  };
  // validateDerivedRow has already reported the blank 衍生类型, and without it no further rule can be
  // chosen.
  if (kind.empty()) return;
  if (kind == "累计") {
    requireAll({"计算范围", "基准日期", "结束日期"});
  } else if (kind == "最近N") {
    requireAll({"时间粒度", "基准日期"});
    const std::string_view range = val(row, c.range);
    // The window is given either as 计算范围 or as both offsets. A filled range must parse, even if
    // offsets are present. A blank range with only the start offset filled is reported as a
    // missing 计算范围.
    if (!range.empty()) {
      if (!parseRecentRange(range).Recognised) {
        addIssue(issues, kCodeInvalidValue, "计算范围",
                 "计算范围需填写为最近N天/周/月/季度/年，例如 最近7天");
      }
    } else if (val(row, c.startOffset).empty() || val(row, c.endOffset).empty()) {
      require(row, "计算范围", issues);
    }
    if (val(row, c.calcMethod).empty() && val(row, c.aggr).empty()) {
      require(row, "计算方式", issues);
    }
  } else if (kind == "期末值") {
    require(row, "计算逻辑", issues);
  } else if (kind == "业务限定") {
    require(row, "业务限定", issues);
    const std::string_view condition = val(row, c.bizCondition);
    if (!condition.empty()) {
      if (auto parsed = webfilter::ParseAndValidate(condition); !parsed) {
        addIssue(issues, kCodeInvalidFilter, "业务限定",
                 fmt::format("业务限定不是合法 WebFilterData: {}", parsed.error().message()));
      }
    }
  } else if (kind == "同比环比") {
    requireAll({"时间粒度", "默认本期时间范围", "对比方式", "数值设置"});
    const std::string_view mode = val(row, c.compareMode);
    // A blank mode is listed here on purpose of the branch: it takes the same path as 同环比, so 对比类型
    // is required in addition to the issue for the blank mode. A mode outside the three lists adds
    // no issue.
    if (oneOf(mode, {"", "同环比", "TONGHUANBI", "COMPARATIVE", "同比/环比"})) {
      require(row, "对比类型", issues);
    } else if (oneOf(mode, {"CUSTOM_OFFSET", "自定义偏移"})) {
      require(row, "对比偏移", issues);
    } else if (oneOf(mode, {"CUSTOM_TIME_RANGE", "自定义时间范围"})) {
      require(row, "上期时间范围", issues);
    }
    // The window, like the value setting below, only decides which further cell becomes mandatory.
    // Both accept the Chinese label or the code word, and other values ask for nothing more.
    const std::string_view window = val(row, c.currentWindow);
    if (oneOf(window, {"相对日期", "OFFSET"})) {
      require(row, "本期偏移", issues);
    } else if (oneOf(window, {"FIXED", "MACRO", "时间宏", "固定区间"})) {
      require(row, "本期区间", issues);
    }
    const std::string_view valueSetting = val(row, c.valueSetting);
    if (oneOf(valueSetting, {"RATE", "增长率"})) {
      require(row, "计算方式", issues);
    } else if (oneOf(valueSetting, {"CUSTOM", "自定义公式"})) {
      require(row, "自定义公式", issues);
    }
  } else {
    addIssue(issues, kCodeInvalidEnum, "衍生类型",
             "衍生类型仅支持 同比环比/最近N/累计/期末值/业务限定");
  }
}

// Returns the number of composite rows marked. Names are gathered in a full pass first, because a
// derived metric may stand below the composite row that uses it. Rows without a forbidden
// reference keep their status and issue text.
int validateCompositeBatchDependencies(std::span<RowMap> rows) {
  const Cols& c = cols();
  // std::less<> allows lookups by string_view without building a string for each one.
  std::set<std::string, std::less<>> derivedNames;
  for (const RowMap& row : rows) {
    if (val(row, c.type) != kTypeDerivedWord) continue;
    const std::string_view name = val(row, c.name);
    if (!name.empty()) derivedNames.emplace(name);
  }
  if (derivedNames.empty()) return 0;

  int marked = 0;
  for (RowMap& row : rows) {
    if (val(row, c.type) != kTypeCompositeWord) continue;
    const auto mappings = parseFormulaMetricMappings(row.get(c.refMetrics));
    // A bare token is matched to its mapping the way the reference check
    // accepts it: exactly, else ignoring case.
    auto bareTarget = [&](const std::string& token) -> const std::string* {
      if (auto it = mappings.find(token); it != mappings.end()) return &it->second;
      const std::string lowered = text::toLower(token);
      // The map iterates in key order, so if two keys differ only in case and neither matches
      // exactly, the first in byte order is used.
      for (const auto& [key, target] : mappings) {
        if (text::toLower(text::trimSpace(key)) == lowered) return &target;
      }
      return nullptr;
    };

    std::vector<std::string> found;
    auto note = [&](std::string_view referenced) {
      referenced = text::trimSpace(referenced);
      if (referenced.empty() || !derivedNames.contains(referenced)) return;
      // Each derived metric is listed once per row, in the order the formula first mentions it.
      if (std::find(found.begin(), found.end(), referenced) == found.end()) {
        found.emplace_back(referenced);
      }
    };
    // The scanner's pieces point into this copy, which stays put while the row is modified.
    const std::string formula(row.get(c.formula));
    re2::StringPiece input(formula);
    re2::StringPiece bracketed, bare;
    while (RE2::FindAndConsume(&input, formulaScanPattern(), &bracketed, &bare)) {
      // RE2 leaves the group that took no part in the match with a null data pointer, which tells
      // the two alternatives apart.
      if (bracketed.data() != nullptr) {
        const std::string_view name =
            text::trimSpace(std::string_view(bracketed.data(), bracketed.size()));
        if (name.empty()) continue;
        auto it = mappings.find(std::string(name));
        // A bracketed name can be an alias or the metric's own name, so it falls back to itself
        // when unmapped. A bare token counts only through its mapping. With 累计销售额 as a derived
        // metric, "[累计销售额] / cnt" and "cnt=订单数" check 累计销售额 and 订单数, and only the first is noted.
        note(it != mappings.end() ? std::string_view(it->second) : name);
      } else if (bare.data() != nullptr) {
        const std::string token(bare.data(), bare.size());
        if (isFormulaKeyword(token)) continue;
        if (const std::string* target = bareTarget(token)) note(*target);
      }
    }
    if (found.empty()) continue;
    appendFormattedRowIssue(
        row, fmt::format("复合指标计算公式不能引用衍生指标：{}；请改为引用原子/复合指标，"
                         "或在语义适用时改建组合衍生指标",
                         joined(found, "、")));
    row.set(c.status, std::string(kStatusError));
    ++marked;
  }
  return marked;
}

std::string formatIssues(const Issues& issues) {
  std::string out;
  for (std::size_t i = 0; i < issues.size(); ++i) {
    const std::string_view message = text::trimSpace(issues[i].Message);
    if (message.empty()) continue;
    if (!out.empty()) out += "\n\n";
    // The number is the position in the list, not a running count: if the second of three messages
    // is blank, the text shows 问题1 and 问题3.
    out += fmt::format("问题{}：{}", i + 1, message);
  }
  return out;
}

void appendFormattedRowIssue(RowMap& row, std::string_view message) {
  const ColumnID id = cols().issueText;
  const std::string_view current = text::trimSpace(row.get(id));
  if (current.empty()) {
    row.set(id, fmt::format("问题1：{}", message));
    return;
  }
  // The first entry has no blank line before it, so the number of separators is one less than the
  // number of entries. Text holding 问题1 and 问题2 has one separator, and the new entry becomes 1 + 2
  // = 3.
  std::size_t count = 0;
  for (std::size_t pos = current.find("\n\n问题"); pos != std::string_view::npos;
       pos = current.find("\n\n问题", pos + 1)) {
    ++count;
  }
  // current is a view into the cell being replaced; the new text is fully built before set runs,
  // so the old content is still there when it is copied.
  row.set(id, fmt::format("{}\n\n问题{}：{}", current, count + 2, message));
}

// Returns trimmed names without duplicates, in order of first appearance.
std::vector<std::string> ExtractFormulaMetricNames(std::string_view formula) {
  std::vector<std::string> names;
  re2::StringPiece input(formula.data(), formula.size());
  std::string inner;
  while (RE2::FindAndConsume(&input, bracketPattern(), &inner)) {
    std::string_view name = text::trimSpace(inner);
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.emplace_back(name);
  }
  return names;
}

// Ignores case, so "and" is a keyword too. An identifier not in this list is treated as a
// reference that needs a mapping.
bool isFormulaKeyword(std::string_view token) {
  static constexpr std::array<std::string_view, 11> kKeywords = {
      "AND", "OR", "NOT", "CASE", "WHEN", "THEN", "ELSE", "END", "NULL", "TRUE", "FALSE"};
  const std::string upper = text::toUpper(token);
  return std::find(kKeywords.begin(), kKeywords.end(), upper) != kKeywords.end();
}

std::vector<std::string> ExtractBareFormulaTokens(std::string_view formula) {
  std::string stripped(formula);
  // Bracketed names are removed first so that identifiers inside them do not count as bare tokens.
  // The space keeps the neighbours apart: "a[b]c" becomes "a c" and yields a and c, not ac.
  RE2::GlobalReplace(&stripped, bracketPattern(), " ");
  std::set<std::string> tokens;
  re2::StringPiece input(stripped);
  std::string token;
  while (RE2::FindAndConsume(&input, barePattern(), &token)) {
    if (!isFormulaKeyword(token)) tokens.insert(token);
  }
  // The set has removed duplicates and sorted the tokens, so messages list them in byte order and
  // not in formula order. Tokens that differ only in case stay separate.
  return {tokens.begin(), tokens.end()};
}

// Separators are tried in the order of kSeparators, so "=" wins over ":" wherever it stands:
// "a:b=c" maps "a:b" to "c". Entries with a blank side are dropped, and a repeated key keeps its
// last target.
std::map<std::string, std::string> parseFormulaMetricMappings(std::string_view text) {
  std::map<std::string, std::string> mappings;
  for (std::string_view entry : mappingEntries(text)) {
    for (std::string_view sep : kSeparators) {
      const std::size_t pos = entry.find(sep);
      if (pos == std::string_view::npos) continue;
      const std::string_view left = text::trimSpace(entry.substr(0, pos));
      const std::string_view right = text::trimSpace(entry.substr(pos + sep.size()));
      if (!left.empty() && !right.empty()) mappings[std::string(left)] = std::string(right);
      break;
    }
  }
  return mappings;
}

// Finds the leftmost separator of any kind and its length in bytes, or {-1, 0} if there is none.
// In "repr：复购=x" the full-width colon at byte 4 beats the "=" at byte 13, so the result is {4, 3}.
std::pair<std::ptrdiff_t, std::size_t> mappingSeparator(std::string_view entry) {
  std::ptrdiff_t best = -1;
  std::size_t length = 0;
  for (std::string_view sep : kSeparators) {
    const std::size_t pos = entry.find(sep);
    if (pos == std::string_view::npos) continue;
    if (best < 0 || static_cast<std::ptrdiff_t>(pos) < best) {
      best = static_cast<std::ptrdiff_t>(pos);
      length = sep.size();
    }
  }
  return {best, length};
}

// True if some entry has the token on its left, ignoring case, and something other than white
// space on its right. "repr=" therefore does not map repr. Whether the target exists is not
// checked.
bool formulaTokenExplicitlyMapped(std::string_view token,
                                  std::span<const std::string_view> texts) {
  const std::string wanted = text::toLower(text::trimSpace(token));
  for (std::string_view t : texts) {
    for (std::string_view entry : mappingEntries(t)) {
      const auto [pos, length] = mappingSeparator(entry);
      if (pos < 0) continue;
      const auto at = static_cast<std::size_t>(pos);
      if (text::toLower(text::trimSpace(entry.substr(0, at))) == wanted &&
          !text::isBlank(entry.substr(at + length))) {
        return true;
      }
    }
  }
  return false;
}

// The base set for all sheets. 适用维度 is left out only for a purely composite sheet; with both flags
// false it is included, and requiredDerivedHeaders then overrides it. 保存方式 is marked required
// here, although validateRow accepts a blank value in it.
RequiredColumns requiredHeaders(std::span<const BizAttrConfig> attrs, bool atomic,
                                bool composite) {
  RequiredColumns required;
  for (std::string_view col : {"指标类型", "名称", "业务口径", "责任人", "保存方式"}) {
    required.emplace(col, true);
  }
  if (atomic || !composite) required.emplace("适用维度", true);
  if (composite) required.emplace("计算公式", true);
  for (const BizAttrConfig& attr : attrs) {
    const std::string_view name = text::trimSpace(attr.Name);
    if (attr.Enabled && attr.Required && !name.empty()) {
      required.insert_or_assign(fmt::format("{}{}", kBizAttrColumnPrefix, name), true);
    }
  }
  return required;
}

RequiredColumns requiredDerivedHeaders(std::span<const BizAttrConfig> attrs,
                                       std::string_view sheetName) {
  RequiredColumns required = requiredHeaders(attrs, false, false);
  for (std::string_view col : {"数据集ID", "来源字段", "聚合方式", "适用维度"}) {
    // Overwriting is needed: the base set has already marked 适用维度 as true, and emplace would leave
    // that in place. The entries stay in the map with false instead of being absent.
    required.insert_or_assign(std::string(col), false);
  }
  required.insert_or_assign("衍生大类", true);
  // Sheet names are matched exactly. A name that matches none of the branches here still requires
  // 衍生类型 but gets no extra columns.
  if (sheetName == "组合衍生模板") {
    required.insert_or_assign("计算公式", true);
  } else {
    required.insert_or_assign("衍生类型", true);
  }
  std::vector<std::string_view> extra;
  if (sheetName == "累计衍生模板") {
    extra = {"计算范围", "基准日期", "结束日期"};
  } else if (sheetName == "最近N衍生模板") {
    extra = {"时间粒度", "计算范围", "基准日期", "计算方式"};
  } else if (sheetName == "期末值衍生模板") {
    extra = {"计算逻辑"};
  } else if (sheetName == "业务限定衍生模板") {
    extra = {"业务限定"};
  } else if (sheetName == "同比环比衍生模板") {
    extra = {"时间粒度", "默认本期时间范围", "对比方式", "对比类型", "数值设置"};
  }
  for (std::string_view col : extra) required.insert_or_assign(std::string(col), true);
  return required;
}

// Returns the names as configured, without the column prefix. Sorting makes the result independent
// of the order of attrs.
std::vector<std::string> requiredBizAttrNames(std::span<const BizAttrConfig> attrs) {
  std::vector<std::string> names;
  for (const BizAttrConfig& attr : attrs) {
    if (attr.Enabled && attr.Required && !text::isBlank(attr.Name)) names.push_back(attr.Name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zururirodo::metrictemplate
