#pragma once
// Pieces the three readers share: resolved limits, the Chinese error form,
// the workbook-wide cell budget and the builder that places cells into rows.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sheetread/sheetread.h"

namespace zururirodo::sheetread::detail {

struct Caps {
  std::uint64_t maxTotalBytes;
  std::uint64_t maxRatio;
  std::uint64_t ratioFromBytes;
  std::uint64_t maxCells;
  std::size_t maxCellBytes;
  std::uint64_t maxWork;
};
Caps resolve(const Limits& limits);

// "读取 <path> 失败: <reason>": every reader error that is not an open error
// or a CSV syntax error.
Error fileError(const std::string& path, std::string_view reason);

// Cells created over the whole workbook, gap cells and blank rows included.
// Also the work of reading: records walked, cells merged, lookups made.
class Budget {
 public:
  explicit Budget(std::uint64_t max) : max_(max) {}
  bool charge(std::uint64_t n) {
    used_ += n;
    return used_ <= max_;
  }
  std::uint64_t max() const { return max_; }
  bool exceeded() const { return used_ > max_; }

 private:
  std::uint64_t max_;
  std::uint64_t used_ = 0;
};
Error cellsError(const std::string& path, const Budget& budget);
// The work budget is charged for what the file makes us do again and again
// (a sheet's records walked once per entry naming them, a row merged cell
// by cell, a relationship looked up per sheet), so that a few megabytes
// cannot cost minutes.
Error workError(const std::string& path, const Budget& work);
// Text that shared-string references expand to, over the whole workbook,
// is held to the total-bytes cap: one long string referenced from every
// row must not turn a small file into gigabytes of cells.
Error expandedError(const std::string& path, const Budget& budget);

// Places cells of one sheet by (row, column). Only non-empty texts are set;
// rows keep no trailing empty cells, blank rows are created only when a later
// row has content, and a row met again (out of order) is merged into the one
// already built. The columns a row sets are listed as they are first set, so
// ending a row (and merging it) costs the cells set, not the row's width;
// the slots are as wide as the widest column ever set, never more.
class SheetBuilder {
 public:
  SheetBuilder(Sheet& sheet, Budget& cells, Budget& work) : sheet_(sheet), budget_(cells), work_(work) {}
  void beginRow(std::size_t index) {
    for (const std::size_t c : touched_) slots_[c] = {};
    touched_.clear();
    row_ = index;
    width_ = 0;
  }
  // text is not empty; a later text for the same column wins.
  void setCell(std::size_t column, std::string_view text) {
    if (column >= slots_.size()) slots_.resize(column + 1);
    if (slots_[column].empty()) touched_.push_back(column);
    slots_[column] = text;
    width_ = std::max(width_, column + 1);
  }
  // Fails when the workbook's cell or work budget is used up.
  Status endRow(const std::string& path);

 private:
  Sheet& sheet_;
  Budget& budget_;
  Budget& work_;
  std::size_t row_ = 0;
  std::size_t width_ = 0;
  std::vector<std::string_view> slots_;
  std::vector<std::size_t> touched_;
};

// to becomes a copy of from's rows (two sheet entries naming the same
// records or part), charged as if read: blank rows one cell each.
Status copyRows(const Sheet& from, Sheet& to, Budget& cells, const std::string& path);

// The readers. path is the name used in messages.
Status readCSV(Workbook& wb, std::string data, const std::string& path, const Caps& caps);

// Where the bytes of a zip come from: an open file or memory.
struct ZipSource {
  int fd = -1;
  const char* data = nullptr;
  std::uint64_t size = 0;
};
Status readXLSX(Workbook& wb, const ZipSource& source, const std::string& path,
                const Caps& caps);

// Legacy .xls: a compound file or a raw BIFF2–BIFF4 worksheet file.
// ownFile: the bytes are the reader's own and may be rearranged in place.
Status readXLS(Workbook& wb, std::string_view file, const std::string& path, const Caps& caps,
               bool ownFile = false);
// The workbook stream ("Workbook" or "Book", any case) of a compound file:
// a view into file, or into storage when its sectors are scattered. With
// inPlace, sectors that follow each other in the file (with other sectors
// between) are moved together inside file instead of copied.
Result<std::string_view> workbookStream(std::string_view file, std::string& storage,
                                        const std::string& path, bool inPlace = false);
// The BIFF records of a workbook stream or a raw worksheet file.
Status readBIFF(Workbook& wb, std::string_view stream, const std::string& path, const Caps& caps);
// Whether the bytes begin as an Excel 2.x–4.0 file (a BIFF2–BIFF4 BOF).
bool isRawBIFF(std::string_view head);

inline constexpr std::string_view kSaveAsXLSX = "请在 Excel 中另存为 .xlsx 后重试";

// Sheets of one workbook: far past any real one, low enough that a file
// listing sheets by the hundred thousand is refused at once.
inline constexpr std::size_t kMaxSheets = 10'000;
Error sheetsError(const std::string& path);

// Decodes Excel's _xHHHH_ escapes of characters XML cannot carry (and
// _x005F_ for a literal underscore), in place, from offset from on. Each
// escaped text (one <t> or <v>) is decoded by itself: an escape never spans
// two runs.
void decodeEscapes(std::string& s, std::size_t from = 0);

// Text of a CSV file as UTF-8: a leading BOM removed; bytes that are not
// UTF-8 decoded as GB18030 when they are valid GB18030, else kept as they are.
std::string decodeText(std::string data);

}  // namespace zururirodo::sheetread::detail
