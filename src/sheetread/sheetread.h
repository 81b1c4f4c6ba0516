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
// Blank rows after the last non-empty one are dropped too. A CSV sheet holds
// the records exactly as parsed (one row per record, every field kept).
struct Sheet {
  std::string Name;
  std::vector<std::vector<std::string_view>> Rows;  // views into the Workbook's arena
};

// Caps that keep an untrusted file from exhausting memory or time. Zero means
// the built-in default.
struct Limits {
  std::uint64_t MaxTotalBytes = 0;   // uncompressed bytes read from all zip entries
  std::uint32_t MaxRatio = 0;        // uncompressed / compressed size of one entry
  std::uint64_t RatioFromBytes = 0;  // inflated bytes of an entry before MaxRatio applies
  std::uint64_t MaxCells = 0;        // cells over all sheets
  std::size_t MaxCellBytes = 0;      // bytes of one cell text
  std::uint64_t MaxWork = 0;         // records walked, cells merged, lookups made
};

// The defaults. A CSV or xls file may not be larger than MaxTotalBytes either.
// The ratio is checked only once an entry has produced RatioFromBytes: real
// sheets of long repeated texts compress past 100 times, and the total-bytes
// cap already bounds what inflating costs, so only an entry far larger than
// any real sheet meets the ratio. Blank rows and gap cells that a sheet makes
// us create count as cells. A real workbook walks about one record per cell,
// so the work cap stands well above the cell cap; a file of a few MB that
// makes us walk the same records or merge the same rows over and over meets
// it within a fraction of a second.
inline constexpr std::uint64_t kDefaultMaxTotalBytes = std::uint64_t{1} << 30;
inline constexpr std::uint32_t kDefaultMaxRatio = 100;
inline constexpr std::uint64_t kDefaultMaxCells = 10'000'000;
inline constexpr std::size_t kDefaultMaxCellBytes = std::size_t{1} << 20;
inline constexpr std::uint64_t kDefaultRatioFromBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kDefaultMaxWork = 50'000'000;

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
  // Moves a whole buffer into the arena without copying it; views into the
  // returned text stay valid for the Workbook's life.
  std::string_view keep(std::string buffer);

 private:
  struct Arena;
  std::unique_ptr<Arena> arena_;
};

// Which reader a file's content selects.
enum class Format { XLSX, CSV, XLS };

// Reads a file. The format comes from the content where it can be told apart
// (zip magic; OLE2 magic or the start of an Excel 2.x–4.0 file for legacy
// .xls), else from the extension (".csv" is CSV, anything else an xlsx
// workbook, refused with a clear message when it is no zip). Legacy .xls
// cells read as the xlsx reader reads the same workbook saved as .xlsx.
// CSV is strict RFC 4180 (Go's encoding/csv rules), a leading UTF-8 BOM
// removed, text that is not UTF-8 decoded as GB18030; one sheet named "CSV".
// Errors of opening read like Go's ("open <path>: no such file or
// directory"), CSV syntax errors exactly like Go's encoding/csv; every other
// error is Chinese and names the file.
Result<Workbook> Read(const std::string& path, const Limits& limits = {});

// As Read for content already in memory; name stands for the path (its
// extension selects CSV, and messages name it).
Result<Workbook> ReadMemory(std::string_view data, const std::string& name,
                            const Limits& limits = {});

// The reader the content and name select, as Read decides it. Content that
// is neither zip nor legacy .xls under a name other than ".csv" still gives XLSX
// (Read then refuses it).
Format DetectFormat(std::string_view head, const std::string& name);

}  // namespace zururirodo::sheetread
