#pragma once
// The template workbook writer: in-memory sheets to one xlsx file, with the
// presentation users of the template rely on (starred required headers,
// centred cells, bold headers, content-based column widths, hidden ID and
// system columns, fill-in comments on known headers, highlighted review
// columns and problem cells).
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/outfile.h"

namespace zururirodo::metrictemplate {

// One sheet to write. Rows may differ in length; HeaderRow indexes Rows
// whenever Rows is not empty.
struct outputSheet {
  std::string Name;
  std::vector<std::vector<std::string>> Rows;
  std::map<std::string, bool, std::less<>> Required;
  int HeaderRow = 0;
  bool ExcludeStats = false;  // report statistics only; the writer ignores it
  // Data rows after the header row that the filter covers; -1: all rows to
  // the end (the summary keeps a block of its own below its data).
  int DataRows = -1;
  // Allowed values of a column (by output header name of the header row):
  // a dropdown below the header that warns instead of refusing.
  std::map<std::string, std::vector<std::string>, std::less<>> Choices{};
};

// Writes the sheets to path, replacing an existing file. The workbook is
// produced under a temporary name in the same folder and renamed into place,
// so the final name never holds a half-written file. An existing file keeps
// its permissions; a new one gets 0666 less the umask.
Status writeXLSX(std::string_view path, const std::vector<outputSheet>& sheets);
// The same, staged in files: in place once the caller commits them.
Status writeXLSX(sys::OutputFiles& files, std::string_view path,
                 const std::vector<outputSheet>& sheets);

// Header text as compared with column names: blanks trimmed, trailing "*" and
// "＊" removed, blanks trimmed again.
std::string outputHeaderName(std::string_view header);

// Display width: 2 per CJK/Hangul/full-width character, 1 otherwise, widest
// line of the trimmed text.
int estimatedCellWidth(std::string_view text);

// Column widths (index 0 = column A) for the cells of rows, the first row
// taken as the header: estimated content width plus 2, clamped into the
// column's bounds.
std::vector<double> adaptiveColumnWidths(const std::vector<std::vector<std::string>>& rows);

// Lines a wrapped cell of text takes in a column of width (the width
// estimate per line, each line broken where it outgrows the column).
int estimatedLineCount(std::string_view text, double width);

// The name of the hidden sheet holding dropdown lists too long to be
// written inline (Excel takes at most 255 characters there).
inline constexpr std::string_view kChoiceListSheetName = "下拉选项";

// Runs of ID and system columns to hide, as inclusive 1-based column ranges.
std::vector<std::pair<int, int>> hiddenIDColumnRanges(const std::vector<std::string>& header);

// Column numbers (from 1, ascending, no repeats) of the header columns that
// an issue text points at: columns named in the text, plus the column groups
// of a few keywords (指标主题, 指标目录, 数据集, 公式来源数据集, 未解析引用).
// A name found only inside a longer header name that the text also names
// (名称 inside 指标主题名称) does not count.
std::vector<int> problemColumnsFromIssues(const std::vector<std::string>& header,
                                          std::string_view issues);

// Excel holds at most 32,767 UTF-16 units in a cell (libxlsxwriter counts
// code points, never more). The byte length of the longest prefix of text
// that fits, cut between characters; longer cells are written cut to it.
inline constexpr std::size_t kExcelCellMaxUnits = 32767;
std::size_t excelCellPrefix(std::string_view text);

// "A", "B", ..., "Z", "AA", ... for 1-based column numbers; empty when out of
// range.
std::string columnLetters(int column);

}  // namespace zururirodo::metrictemplate
