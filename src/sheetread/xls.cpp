// Legacy .xls (BIFF in an OLE2 compound document) through freexl. freexl
// decodes the cells itself: numbers come as doubles or integers (written back
// in their shortest exact form) and date-formatted cells as ISO texts
// ("2024-01-31", "2024-01-31 08:00:00", "08:00:00"), so, unlike xlsx, a date
// does not come out as its serial number; formula cells come out empty
// (freexl keeps no formula results).
//
// freexl is not safe on crafted files (fuzzing finds out-of-bounds reads in
// its string parser within seconds), so it runs in a child process: a crash
// or a runaway loop there ends in a clear error instead of taking the tool
// down. The child streams the cells back through a pipe.
#include <fmt/format.h>
#include <fcntl.h>
#include <freexl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>

#include "base/sys.h"
#include "base/text.h"
#include "sheetread/internal.h"

namespace zururirodo::sheetread::detail {
namespace {

constexpr std::string_view kSaveAsXLSX = "请在 Excel 中另存为 .xlsx 后重试";
// CPU seconds the child may use: reading the largest BIFF8 sheet takes a
// fraction of that; a crafted file that loops is stopped.
constexpr rlim_t kChildCPUSeconds = 60;

class Handle {
 public:
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != nullptr) freexl_close(h_);
  }
  const void** out() { return &h_; }
  const void* get() const { return h_; }

 private:
  const void* h_ = nullptr;
};

std::string xlsError(int code) {
  switch (code) {
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
      return "文件是 OLE2 复合文档但不含 Excel 工作簿（可能是加密的工作簿或其他 Office "
             "文件），请去除密码或在 Excel 中另存为 .xlsx 后重试";
    case FREEXL_INSUFFICIENT_MEMORY:
      return "旧版 Excel (.xls) 文件过大，内存不足";
    default:
      return fmt::format("旧版 Excel (.xls) 文件无法解析（freexl 错误 {}），{}", code, kSaveAsXLSX);
  }
}

// The stream from the child: records of a tag byte and 32-bit fields.
//   'S' len name        a new sheet
//   'R' row             a new row (0-based)
//   'C' col len text    a cell of the current row
//   'E' len message     the read failed with this reason
enum : char { kSheet = 'S', kRow = 'R', kCell = 'C', kError = 'E' };

class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  void tag(char t) { buf_ += t; }
  void u32(std::uint32_t v) {
    char b[4];
    std::memcpy(b, &v, 4);
    buf_.append(b, 4);
  }
  void text(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    buf_.append(s);
    if (buf_.size() >= (1U << 16)) flush();
  }
  bool flush() {
    for (std::size_t off = 0; off < buf_.size();) {
      const ssize_t n = ::write(fd_, buf_.data() + off, buf_.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    buf_.clear();
    return true;
  }

 private:
  int fd_;
  std::string buf_;
};

// Runs in the child: reads the workbook and streams its cells. Returns the
// child's exit status (0 also when an 'E' record was sent).
int streamWorkbook(const std::string& file, const Caps& caps, Writer& out) {
  auto failWith = [&](std::string_view reason) {
    out.tag(kError);
    out.text(reason);
    return out.flush() ? 0 : 1;
  };
  Handle h;
  if (int rc = freexl_open(file.c_str(), h.out()); rc != FREEXL_OK) return failWith(xlsError(rc));
  unsigned int info = 0;
  if (freexl_get_info(h.get(), FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK &&
      info == FREEXL_BIFF_OBFUSCATED) {
    return failWith("旧版 Excel (.xls) 工作簿已加密，请去除密码并在 Excel 中另存为 .xlsx 后重试");
  }
  unsigned int sheets = 0;
  if (int rc = freexl_get_info(h.get(), FREEXL_BIFF_SHEET_COUNT, &sheets); rc != FREEXL_OK) {
    return failWith(xlsError(rc));
  }
  std::uint64_t cells = 0;
  char num[64];
  for (unsigned int i = 0; i < sheets; ++i) {
    const char* name = nullptr;
    if (int rc = freexl_get_worksheet_name(h.get(), static_cast<unsigned short>(i), &name);
        rc != FREEXL_OK) {
      return failWith(xlsError(rc));
    }
    const std::string sheetName = name != nullptr ? name : "";
    out.tag(kSheet);
    out.text(sheetName);
    if (int rc = freexl_select_active_worksheet(h.get(), static_cast<unsigned short>(i));
        rc != FREEXL_OK) {
      return failWith(xlsError(rc));
    }
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (int rc = freexl_worksheet_dimensions(h.get(), &rows, &cols); rc != FREEXL_OK) {
      return failWith(xlsError(rc));
    }
    for (unsigned int r = 0; r < rows; ++r) {
      out.tag(kRow);
      out.u32(r);
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue cell{};
        if (int rc = freexl_get_cell_value(h.get(), r, c, &cell); rc != FREEXL_OK) {
          return failWith(xlsError(rc));
        }
        std::string_view v;
        switch (cell.type) {
          case FREEXL_CELL_INT: {
            auto res = std::to_chars(num, num + sizeof num, cell.value.int_value);
            v = std::string_view(num, static_cast<std::size_t>(res.ptr - num));
            break;
          }
          case FREEXL_CELL_DOUBLE: {
            auto res = std::to_chars(num, num + sizeof num, cell.value.double_value);
            v = std::string_view(num, static_cast<std::size_t>(res.ptr - num));
            break;
          }
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME:
            if (cell.value.text_value != nullptr) v = cell.value.text_value;
            break;
          default:
            break;
        }
        if (v.empty()) continue;
        if (v.size() > caps.maxCellBytes) {
          return failWith(fmt::format("工作表 {} 第 {} 行第 {} 列的内容超过上限 {} 字节",
                                      text::quote(sheetName), r + 1, c + 1, caps.maxCellBytes));
        }
        // The parent counts precisely; this only keeps the stream bounded.
        if (++cells > caps.maxCells) {
          return failWith(fmt::format("单元格数量超过上限 {}", caps.maxCells));
        }
        out.tag(kCell);
        out.u32(c);
        out.text(v);
      }
    }
  }
  return out.flush() ? 0 : 1;
}

// Reads the child's stream into the workbook. The stream is checked as
// untrusted input: the child ran a parser that crafted files can subvert.
class Reader {
 public:
  Reader(std::string_view data, Workbook& wb, const std::string& path, const Caps& caps)
      : data_(data), wb_(wb), path_(path), caps_(caps), budget_(caps.maxCells) {}

  Status run() {
    std::optional<SheetBuilder> builder;
    bool inRow = false;
    while (pos_ < data_.size()) {
      const char t = data_[pos_++];
      std::uint32_t a = 0;
      std::string_view s;
      switch (t) {
        case kSheet:
          if (!text(s)) return broken();
          if (inRow && !builder->endRow()) return fail(cellsError(path_, budget_));
          inRow = false;
          wb_.Sheets.emplace_back().Name = std::string(s);
          builder.emplace(wb_.Sheets.back(), budget_);
          break;
        case kRow:
          if (!builder || !u32(a)) return broken();
          if (inRow && !builder->endRow()) return fail(cellsError(path_, budget_));
          builder->beginRow(a);
          inRow = true;
          break;
        case kCell:
          if (!inRow || !u32(a) || !text(s) || a >= 256 || s.size() > caps_.maxCellBytes) return broken();
          builder->setCell(a, wb_.intern(s));
          break;
        case kError:
          if (!text(s)) return broken();
          return fail(fileError(path_, s));
        default:
          return broken();
      }
    }
    if (inRow && !builder->endRow()) return fail(cellsError(path_, budget_));
    return {};
  }

 private:
  bool u32(std::uint32_t& v) {
    if (data_.size() - pos_ < 4) return false;
    std::memcpy(&v, data_.data() + pos_, 4);
    pos_ += 4;
    return true;
  }
  bool text(std::string_view& s) {
    std::uint32_t n = 0;
    if (!u32(n) || data_.size() - pos_ < n) return false;
    s = data_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  std::unexpected<Error> broken() const {
    return fail(fileError(path_, fmt::format("旧版 Excel (.xls) 文件已损坏，{}", kSaveAsXLSX)));
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  Workbook& wb_;
  const std::string& path_;
  const Caps& caps_;
  Budget budget_;
};

}  // namespace

Status readXLS(Workbook& wb, const std::string& file, const std::string& path, const Caps& caps) {
  // freexl reports a missing file only as "not found"; say it the usual way.
  if (::access(file.c_str(), R_OK) != 0) {
    return fail("open " + path + ": " + sys::errnoText(errno));
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("pipe: " + sys::errnoText(errno));
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return fail("fork: " + sys::errnoText(e));
  }
  if (pid == 0) {
    ::close(fds[0]);
    const struct rlimit cpu {kChildCPUSeconds, kChildCPUSeconds};
    (void)::setrlimit(RLIMIT_CPU, &cpu);
    Writer out(fds[1]);
    ::_exit(streamWorkbook(file, caps, out));
  }
  ::close(fds[1]);
  // The stream holds at most the capped cells plus a few bytes each.
  const std::uint64_t maxStream = caps.maxTotalBytes + caps.maxCells * 16 + (1U << 20);
  std::string data;
  char chunk[65536];
  bool overflow = false;
  for (;;) {
    const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n > 0) {
      if (data.size() + static_cast<std::size_t>(n) > maxStream) {
        overflow = true;
        break;
      }
      data.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fds[0]);
  if (overflow) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (overflow || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail(fileError(path, fmt::format("旧版 Excel (.xls) 文件已损坏，解析失败，{}", kSaveAsXLSX)));
  }
  return Reader(data, wb, path, caps).run();
}

}  // namespace zururirodo::sheetread::detail
