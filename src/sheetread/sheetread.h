#pragma once
// Customer files (xlsx, csv, legacy xls) to sheets of text rows. Knows nothing
// of metrics: the template normalizer maps headers and values on top of it.
// Cell texts live in one arena owned by the Workbook, so a 50,000-row sheet is
// not 1.5 million separate heap strings.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zururirodo::sheetread {

// One sheet as read. Rows[i] is sheet row i+1: blank rows inside the used
// range stay as empty rows; trailing empty cells of a row are dropped, so
// rows may differ in length (a cell beyond a row's end reads as empty).
struct Sheet {
  std::string Name;
  std::vector<std::vector<std::string_view>> Rows;  // views into the Workbook's arena
};

// Caps that keep an untrusted file from exhausting memory or time. Zero means
// the built-in default.
struct Limits {
  std::uint64_t MaxTotalBytes = 0;  // uncompressed bytes read from all zip entries
  std::uint32_t MaxRatio = 0;       // uncompressed / compressed size of one entry
  std::uint64_t MaxCells = 0;       // cells over all sheets
  std::size_t MaxCellBytes = 0;     // bytes of one cell text
};

class Workbook {
 public:
  Workbook();
  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();

  // In workbook order; sheets with no rows are kept (callers decide).
  std::vector<Sheet> Sheets;

  // Copies text into the arena; the view stays valid for the Workbook's life.
  std::string_view intern(std::string_view text);

 private:
  struct Arena;
  std::unique_ptr<Arena> arena_;
};

// Which reader a file's content selects.
enum class Format { XLSX, CSV, XLS };

// Reads a file. The format comes from the content where it can be told apart
// (zip magic, OLE2 magic), else from the extension (".csv" is CSV, anything
// else an xlsx workbook). CSV is strict RFC 4180 (Go's encoding/csv rules);
// one sheet named "CSV". Errors name the file.
Result<Workbook> Read(const std::string& path, const Limits& limits = {});

}  // namespace zururirodo::sheetread
