#pragma once
// Header mapping and the row-building steps of the template normalizer: which
// row of a sheet is the header, which template column each header cell
// feeds, sheet-level values written above the header, and the steps that
// turn one data row into a row map (placing cells, repeated header rows,
// sheet defaults, command-line overrides). Also the reference pre-scan over
// already-read sheets.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "metrictemplate/internal/row_model.h"

namespace zururirodo::metrictemplate {

// The cells of one sheet row as read (views into the workbook's arena).
using SheetRow = std::vector<std::string_view>;

// The cell at index i, or "" beyond the row's end.
std::string_view cellAt(const SheetRow& cells, std::size_t i);

// Header text -> canonical column, exactly as written (after the trimming
// of canonicalHeader). The 56 canonical names map to themselves, plus the 20
// customer synonyms. Built once; "" when the text is not in the table.
std::string_view headerSynonym(std::string_view text);
std::size_t headerSynonymCount();

// Canonical column name, "业务属性:<name>" key, or "" when the text is no
// header. Trailing "*"/"＊" (required-column marks) are ignored.
std::string canonicalHeader(std::string_view text);

// Recognises header cells against canonicalHeader and, failing that, the
// enabled business attributes by comparison key. Keeps the attributes'
// comparison keys, so one instance serves a whole sheet.
class headerRecognizer {
 public:
  explicit headerRecognizer(const std::vector<BizAttrConfig>& attrs);
  std::string operator()(std::string_view text) const;

 private:
  struct attrKey {
    std::string key;     // normalizeKey of the attribute name
    std::string column;  // "业务属性:" + trimmed name
  };
  std::vector<attrKey> attrs_;
};

// As canonicalHeader, also recognising business-attribute names.
std::string canonicalHeaderWithAttrs(std::string_view text, const std::vector<BizAttrConfig>& attrs);

struct HeaderDetection {
  int Index = -1;   // 0-based row of the header, -1 when the sheet has none
  HeaderMap Map;    // empty when Index is -1
};

// The row with the most recognised header cells (at least 2; the upper row
// wins a tie).
HeaderDetection detectHeader(const std::vector<SheetRow>& rows, const std::vector<BizAttrConfig>& attrs);

// Values written beside header words in the rows above the header row
// (pass rows[0, header index)).
GlobalValues detectGlobalValues(std::span<const SheetRow> rowsAbove);

// Report.MappedColumns / DroppedColumns from one sheet's header.
void recordMappedColumns(Report& report, const SheetRow& headerCells, const HeaderMap& header);

// Places a cell into the row: trims it; an empty value never clears a
// filled cell; two different texts for 引用指标 / 公式字段映射 are joined with
// "；"; otherwise the later value wins.
void setMappedValue(RowMap& row, ColumnID column, std::string_view value);
void setMappedValue(RowMap& row, std::string_view column, std::string_view value);

// True when every cell is blank (such a row is not taken).
bool rowIsEmpty(const SheetRow& cells);

// The row map of one data row: setMappedValue for each header-map entry with
// a canonical name, left to right. No sheet defaults, no overrides.
RowMap buildRowMap(const SheetRow& cells, const HeaderMap& header);

// A copy of the header inside the data: more than one value is itself a
// header word, or the 名称 cell reads 名称/指标名称.
bool rowLooksLikeHeaderContinuation(const RowMap& row);

// Sets __sheet_name and the type/derived defaults implied by a standard
// sheet name (no notes, not counted as auto-filled).
void applySheetDefaults(RowMap& row, std::string_view sheetName);
// 指标类型 := 衍生指标, 衍生大类 := category, 衍生类型 := method (when given),
// each only when blank.
void applyDerivedDefaults(RowMap& row, std::string_view category, std::string_view method);

// A non-blank override wins; else a non-blank cell stays; else the sheet's
// global value fills it.
void applyGlobalDefault(RowMap& row, std::string_view column, std::string_view override,
                        const GlobalValues& globals);
// The three applyGlobalDefault calls of a data row, in order: 指标主题ID
// (ProjectID), 指标目录ID (ParentDirID), 数据集ID (DatasetID).
void applyGlobalDefaults(RowMap& row, const NormalizeOptions& options, const GlobalValues& globals);

// Steps 1-4 of one data row: nothing for a blank row or a repeated header
// row; otherwise the row map with the sheet defaults and the three
// override/global fills applied, ready for normalizeRowValues.
std::optional<RowMap> mapWorkbookRow(std::string_view sheetName, const SheetRow& cells,
                                     const HeaderMap& header, const GlobalValues& globals,
                                     const NormalizeOptions& options);

// The names a customer file refers to that need a platform lookup; each
// list sorted ascending, without repeats.
struct ReferenceNames {
  std::vector<std::string> ProjectNames;    // 指标主题名称 of rows without 指标主题ID
  std::vector<std::string> DirectoryPaths;  // 保存至 of rows without 指标目录ID
  std::vector<std::string> DatasetNames;    // 数据集 of non-composite rows without 数据集ID
};

// The reference pre-scan over sheets already read: project names, directory
// paths and dataset names that still need an ID lookup. Fails with
// "未识别到表头行" when no sheet has a header.
Result<ReferenceNames> scanReferencesInSheets(const std::vector<workbookRows>& sheets,
                                              const std::vector<BizAttrConfig>& attrs);

}  // namespace zururirodo::metrictemplate
