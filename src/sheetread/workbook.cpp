// The cell-text arena, the row builder and the small helpers every reader uses.
#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "base/text.h"
#include "sheetread/internal.h"
#include "sheetread/sheetread.h"
#include "zr_config.h"

namespace zururirodo::sheetread {

namespace {

// One arena block. Big blocks are mapped directly and offered to the kernel
// for huge pages: a large workbook's texts then cost a few dozen page faults
// instead of tens of thousands.
class Block {
 public:
  static constexpr std::size_t kMapFrom = std::size_t{2} << 20;

  explicit Block(std::size_t size) : size_(size) {
    if (size >= kMapFrom) {
      void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p != MAP_FAILED) {
#if ZR_HAVE_MADV_HUGEPAGE
        (void)::madvise(p, size, MADV_HUGEPAGE);
#endif
        data_ = static_cast<char*>(p);
        mapped_ = true;
        return;
      }
    }
    data_ = new char[size];
  }
  Block(Block&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(o.size_), mapped_(o.mapped_) {}
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  Block& operator=(Block&&) = delete;
  ~Block() {
    if (data_ == nullptr) return;
    if (mapped_) {
      ::munmap(data_, size_);
    } else {
      delete[] data_;
    }
  }
  char* data() const { return data_; }

 private:
  char* data_ = nullptr;
  std::size_t size_;
  bool mapped_ = false;
};

}  // namespace

// Texts are packed into blocks that grow from 4 KiB to 8 MiB (a small file
// costs little, a big one few allocations); a text too big for a block gets
// one of its own, and whole buffers handed over with keep() are stored as
// they are.
struct Workbook::Arena {
  static constexpr std::size_t kFirstBlock = std::size_t{4} << 10;
  static constexpr std::size_t kMaxBlock = std::size_t{8} << 20;
  std::vector<Block> blocks;
  std::deque<std::string> kept;  // a deque never moves its elements
  char* cur = nullptr;
  std::size_t left = 0;
  std::size_t nextBlock = kFirstBlock;

  std::string_view copy(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > left) {
      if (text.size() > nextBlock / 4) {
        // Its own block; the current one stays open for small texts.
        char* own = blocks.emplace_back(text.size()).data();
        std::memcpy(own, text.data(), text.size());
        return {own, text.size()};
      }
      cur = blocks.emplace_back(nextBlock).data();
      left = nextBlock;
      nextBlock = std::min(nextBlock * 2, kMaxBlock);
    }
    char* at = cur;
    std::memcpy(at, text.data(), text.size());
    cur += text.size();
    left -= text.size();
    return {at, text.size()};
  }
};

Workbook::Workbook() : arena_(std::make_unique<Arena>()) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

std::string_view Workbook::intern(std::string_view text) { return arena_->copy(text); }

std::string_view Workbook::keep(std::string buffer) {
  arena_->kept.push_back(std::move(buffer));
  return arena_->kept.back();
}

namespace detail {

Caps resolve(const Limits& l) {
  return Caps{
      l.MaxTotalBytes != 0 ? l.MaxTotalBytes : kDefaultMaxTotalBytes,
      l.MaxRatio != 0 ? l.MaxRatio : kDefaultMaxRatio,
      l.RatioFromBytes != 0 ? l.RatioFromBytes : kDefaultRatioFromBytes,
      l.MaxCells != 0 ? l.MaxCells : kDefaultMaxCells,
      l.MaxCellBytes != 0 ? l.MaxCellBytes : kDefaultMaxCellBytes,
      l.MaxWork != 0 ? l.MaxWork : kDefaultMaxWork,
  };
}

Error fileError(const std::string& path, std::string_view reason) {
  return Error(fmt::format("读取 {} 失败: {}", path, reason));
}

Error cellsError(const std::string& path, const Budget& budget) {
  return fileError(path, fmt::format("单元格数量超过上限 {}", budget.max()));
}

Error workError(const std::string& path, const Budget& work) {
  return fileError(path, fmt::format("读取所需的工作量超过上限 {}（同一内容被反复引用或重复出现），文件结构异常",
                                     work.max()));
}

Error expandedError(const std::string& path, const Budget& budget) {
  return fileError(path, fmt::format("共享字符串展开后的文本超过上限 {} 字节", budget.max()));
}

Error sheetsError(const std::string& path) {
  return fileError(path, fmt::format("工作表数量超过上限 {}", kMaxSheets));
}

Status SheetBuilder::endRow(const std::string& path) {
  // Trailing empty cells are never set: the widest column set ends the row.
  if (touched_.empty()) return {};
  auto& rows = sheet_.Rows;
  if (row_ < rows.size()) {
    auto& row = rows[row_];
    if (width_ > row.size()) {
      if (!budget_.charge(width_ - row.size())) return fail(cellsError(path, budget_));
      row.resize(width_);
    }
    if (!work_.charge(touched_.size())) return fail(workError(path, work_));
    for (const std::size_t c : touched_) row[c] = slots_[c];
    return {};
  }
  // Blank rows before this one count one cell each.
  if (!budget_.charge(row_ - rows.size() + width_)) return fail(cellsError(path, budget_));
  rows.resize(row_);
  auto& row = rows.emplace_back(width_);
  for (const std::size_t c : touched_) row[c] = slots_[c];
  return {};
}

Status copyRows(const Sheet& from, Sheet& to, Budget& cells, const std::string& path) {
  std::uint64_t n = 0;
  for (const auto& row : from.Rows) n += std::max<std::size_t>(row.size(), 1);
  if (!cells.charge(n)) return fail(cellsError(path, cells));
  to.Rows = from.Rows;
  return {};
}

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "_xHHHH_" at s[i], or -1.
int escapeAt(const std::string& s, std::size_t i) {
  if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return -1;
  int v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int h = hexValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}
}  // namespace

void decodeEscapes(std::string& s, std::size_t from) {
  std::size_t i = s.find("_x", from);
  if (i == std::string::npos) return;
  std::string out(s, 0, i);
  while (i < s.size()) {
    const int u = escapeAt(s, i);
    if (u < 0) {
      out += s[i++];
      continue;
    }
    char32_t r = static_cast<char32_t>(u);
    i += 7;
    if (u >= 0xD800 && u <= 0xDBFF) {
      const int lo = escapeAt(s, i);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        r = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
        i += 7;
      } else {
        r = 0xFFFD;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      r = 0xFFFD;
    }
    text::appendRune(out, r);
  }
  s = std::move(out);
}

}  // namespace detail
}  // namespace zururirodo::sheetread
