#pragma once
// Row validation of the template normalizer: every check a normalized row
// must pass before the platform's create request would accept it, the
// batch-wide check over all rows, the numbered issue text, the formula token
// helpers and the required-column sets of the output sheets.
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metrictemplate/internal/row_model.h"

namespace zururirodo::metrictemplate {

inline constexpr std::string_view kCodeRequiredValue = "TEMPLATE_REQUIRED_VALUE";
inline constexpr std::string_view kCodeInvalidEnum = "TEMPLATE_INVALID_ENUM";
inline constexpr std::string_view kCodeInvalidValue = "TEMPLATE_INVALID_VALUE";
inline constexpr std::string_view kCodeInvalidFilter = "TEMPLATE_INVALID_FILTER";
inline constexpr std::string_view kCodeInvalidReference = "TEMPLATE_INVALID_REFERENCE";
inline constexpr std::string_view kCodeNeedsReview = "TEMPLATE_NEEDS_REVIEW";
inline constexpr std::string_view kCodeMissingColumn = "TEMPLATE_MISSING_COLUMN";

// Appends an issue of severity "error".
void addIssue(Issues& issues, std::string_view code, std::string_view column,
              std::string message);
// Appends a TEMPLATE_NEEDS_REVIEW issue of severity "review".
void reviewIssue(Issues& issues, std::string_view column, std::string message);

// All per-row checks, appended to issues (which may already hold the issues
// of the value stage) in the order they are found.
void validateRow(const RowMap& row, std::span<const BizAttrConfig> attrs, Issues& issues);

// The single checks validateRow runs.
// A value too long for a workbook cell: written cut, so the row must not
// pass as it stands.
void validateCellLengths(const RowMap& row, Issues& issues);
void require(const RowMap& row, std::string_view column, Issues& issues);
void validateMetricIdentityContract(const RowMap& row, Issues& issues);
void validateBizAttrLengths(const RowMap& row, std::span<const BizAttrConfig> attrs,
                            Issues& issues);
void validateMetricCommonContract(const RowMap& row, Issues& issues);
void validateAtomicCalculation(const RowMap& row, Issues& issues);
void validateAtomicFilter(const RowMap& row, Issues& issues);
void validateCompositeFormulaReferences(const RowMap& row, Issues& issues);
void validateCompositeDimensions(const RowMap& row, Issues& issues);
void validateDerivedRow(const RowMap& row, Issues& issues);
void validateOrdinaryDerivedMethod(const RowMap& row, std::string_view kind, Issues& issues);

bool hasValidationIssueForColumn(const Issues& issues, std::string_view column);
// True when every issue has severity "review" (also for no issues; the
// driver tells "no issues" apart first).
bool onlyNeedsReview(const Issues& issues);

// SUM, CNT, CNT_DISTINCT, AVG, MAX, MIN, NUL.
std::span<const std::string_view> supportedAggregationTypes();

// Batch check over all rows of one run, after every row was validated: a
// composite whose formula refers to a derived metric of the same batch
// (as [name], as a bracketed token mapped in 引用指标, or as a bare token
// mapped in 引用指标) gets the finding appended to 问题说明 and 行状态 错误.
// Returns the number of rows so marked.
int validateCompositeBatchDependencies(std::span<RowMap> rows);

// "问题1：...\n\n问题2：..." numbered by position in the list.
std::string formatIssues(const Issues& issues);
// Appends one more numbered message to the row's 问题说明.
void appendFormattedRowIssue(RowMap& row, std::string_view message);

// Formula tokens.
// Inner texts of [name], trimmed, non-empty, first-appearance order.
std::vector<std::string> ExtractFormulaMetricNames(std::string_view formula);
// Bare identifiers outside brackets, keywords dropped, sorted, no repeats.
std::vector<std::string> ExtractBareFormulaTokens(std::string_view formula);
bool isFormulaKeyword(std::string_view token);
// token=target entries (separated by line breaks, ";" and "；"; token and
// target by "=", "＝", ":" or "：") as a map; later entries win.
std::map<std::string, std::string> parseFormulaMetricMappings(std::string_view text);
// Whether some entry of some text maps token (compared trimmed and
// lower-cased) to a non-blank target.
bool formulaTokenExplicitlyMapped(std::string_view token,
                                  std::span<const std::string_view> texts);
// Byte position and length of the earliest separator of an entry; position
// -1 when there is none.
std::pair<std::ptrdiff_t, std::size_t> mappingSeparator(std::string_view entry);

// Required-column marks of the output sheets' header rows.
using RequiredColumns = std::map<std::string, bool, std::less<>>;
RequiredColumns requiredHeaders(std::span<const BizAttrConfig> attrs, bool atomic,
                                bool composite);
RequiredColumns requiredDerivedHeaders(std::span<const BizAttrConfig> attrs,
                                       std::string_view sheetName);
// Names, as configured, of the enabled and required attributes with a
// non-blank name, sorted.
std::vector<std::string> requiredBizAttrNames(std::span<const BizAttrConfig> attrs);

}  // namespace zururirodo::metrictemplate
