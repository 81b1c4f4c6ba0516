#pragma once
// The standard output workbook of the normalizer: the summary sheet and the
// eight template sheets (atomic, composite, six kinds of derived metric),
// always all nine in a fixed order, plus the per-sheet statistics of the
// report.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metrictemplate/internal/row_model.h"
#include "metrictemplate/xlsx_writer.h"

namespace zururirodo::metrictemplate {

inline constexpr std::string_view kSummarySheetName = "汇总";
inline constexpr std::string_view kComparativeSheetName = "同比环比衍生模板";
inline constexpr std::string_view kRecentSheetName = "最近N衍生模板";
inline constexpr std::string_view kCumulativeSheetName = "累计衍生模板";
inline constexpr std::string_view kLastValueSheetName = "期末值衍生模板";
inline constexpr std::string_view kBizConditionSheetName = "业务限定衍生模板";
inline constexpr std::string_view kCompositeDerivedSheetName = "组合衍生模板";

// The six derived output sheets, in output order.
inline constexpr std::array<std::string_view, 6> kDerivedSheetNames = {
    kComparativeSheetName, kRecentSheetName,       kCumulativeSheetName,
    kLastValueSheetName,   kBizConditionSheetName, kCompositeDerivedSheetName};

// Header rows of the output sheets (first occurrence of a name kept).
std::vector<std::string> headersWithBizAttrs(std::span<const BizAttrConfig> attrs, bool atomic,
                                             bool composite);
std::vector<std::string> derivedHeadersWithBizAttrs(std::span<const BizAttrConfig> attrs,
                                                    std::span<const std::string_view> extra);
std::vector<std::string> derivedCompositeHeadersWithBizAttrs(std::span<const BizAttrConfig> attrs);

// The nine sheets, summary first; every sheet is present even without rows.
// The two flags are accepted for the driver's convenience and change nothing.
std::vector<outputSheet> buildOutputSheets(std::span<const BizAttrConfig> attrs,
                                           std::span<const RowMap> rows, bool hasAtomic,
                                           bool hasComposite);
outputSheet buildSummarySheet(std::span<const RowMap> rows);

// Below the summary's data: a blank row, then the block "未识别的列" with one
// row per dropped customer column and the standard column it probably means
// ("无" when none). Nothing when no column was dropped.
void appendDroppedColumnBlock(outputSheet& summary, std::span<const DroppedColumnHint> hints);
std::string_view summarySheetNameForRow(const RowMap& row);
std::string summarySourceForRow(const RowMap& row);
std::string_view derivedSheetForRow(const RowMap& row);

// Statistics of the sheets that count (the summary does not), in order.
std::vector<SheetReport> sheetReports(const std::vector<outputSheet>& sheets);
// Data rows after the header row (0 for a sheet without rows).
int sheetRowCount(const outputSheet& sheet);

}  // namespace zururirodo::metrictemplate
