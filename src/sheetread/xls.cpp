// Legacy .xls: BIFF2–BIFF8 records, from the workbook stream of the compound
// file (cfb.cpp) or, for Excel 2.x–4.0, from a raw worksheet file. Values
// come out as the xlsx reader gives the same workbook saved as .xlsx: numbers
// in their shortest round-trip text (whole numbers without an exponent),
// dates as serial numbers, booleans 1/0, errors as their Excel text, formula
// cells as their cached result. No number format is applied.
#include <fmt/format.h>
#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text.h"
#include "sheetread/iconv_open.h"
#include "sheetread/internal.h"

namespace zururirodo::sheetread::detail {
namespace {

// Record identifiers.
enum : std::uint16_t {
  kInteger2 = 0x0002,  // BIFF2
  kNumber2 = 0x0003,
  kLabel2 = 0x0004,
  kBoolErr2 = 0x0005,
  kFormula = 0x0006,  // BIFF2 and BIFF5–8
  kString2 = 0x0007,
  kBOF2 = 0x0009,
  kEOF = 0x000A,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kCodePage = 0x0042,
  kBoundSheet = 0x0085,
  kMulRK = 0x00BD,
  kRString = 0x00D6,
  kSST = 0x00FC,
  kLabelSST = 0x00FD,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kFormula3 = 0x0206,
  kString = 0x0207,
  kBOF3 = 0x0209,
  kRK = 0x027E,
  kFormula4 = 0x0406,
  kBOF4 = 0x0409,
  kBOF = 0x0809,
};

// BOF substream types.
enum : std::uint16_t {
  kGlobals = 0x0005,
  kWorksheet = 0x0010,
  kBIFF4Workbook = 0x0100,
};

// BOUNDSHEET sheet types.
enum : std::uint8_t { kSheetWorksheet = 0, kSheetMacro = 1, kSheetChart = 2, kSheetModule = 6 };

bool isBOF(std::uint16_t id) { return id == kBOF || id == kBOF2 || id == kBOF3 || id == kBOF4; }

std::uint16_t u16(std::string_view d, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) |
                                    static_cast<unsigned char>(d[at + 1]) << 8);
}
std::uint32_t u32(std::string_view d, std::size_t at) {
  return static_cast<std::uint32_t>(u16(d, at)) | static_cast<std::uint32_t>(u16(d, at + 2)) << 16;
}
double f64(std::string_view d, std::size_t at) {
  std::uint64_t bits = std::uint64_t{u32(d, at)} | std::uint64_t{u32(d, at + 4)} << 32;
  return std::bit_cast<double>(bits);
}

struct Record {
  std::uint16_t id = 0;
  std::string_view data;
};

// Records of a stream, in order. A record running past the end stops the
// walk and marks the stream truncated. Each record walked is charged to the
// work budget; once it is used up the walk stops (the budget tells why).
class Records {
 public:
  Records(std::string_view s, Budget& work, std::size_t pos = 0) : s_(s), work_(&work), pos_(pos) {}
  bool next(Record& r) {
    if (s_.size() < 4 || pos_ > s_.size() - 4) return false;
    if (!work_->charge(1)) return false;
    const std::size_t len = u16(s_, pos_ + 2);
    if (len > s_.size() - pos_ - 4) {
      truncated_ = true;
      return false;
    }
    r.id = u16(s_, pos_);
    r.data = s_.substr(pos_ + 4, len);
    pos_ += 4 + len;
    return true;
  }
  // The CONTINUE records that follow, taken.
  void continues(std::vector<std::string_view>& out) {
    Records peek(s_, *work_, pos_);
    Record r;
    while (peek.next(r) && r.id == kContinue) {
      out.push_back(r.data);
      pos_ = peek.pos_;
    }
  }
  bool truncated() const { return truncated_; }

 private:
  std::string_view s_;
  Budget* work_;
  std::size_t pos_;
  bool truncated_ = false;
};

// ----------------------------------------------------------------- texts

void appendLatin1(std::string& out, std::string_view bytes) {
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
}

// UTF-16LE code units to UTF-8; a surrogate pair may span two calls
// (pending holds its high half). An unpaired surrogate becomes U+FFFD.
void appendUTF16(std::string& out, std::string_view bytes, std::uint16_t& pending) {
  for (std::size_t i = 0; i + 2 <= bytes.size(); i += 2) {
    const std::uint16_t u = u16(bytes, i);
    if (pending != 0) {
      const std::uint16_t hi = std::exchange(pending, 0);
      if (u >= 0xDC00 && u <= 0xDFFF) {
        text::appendRune(out, 0x10000 + ((char32_t{hi} - 0xD800) << 10) + (u - 0xDC00));
        continue;
      }
      text::appendRune(out, 0xFFFD);
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      pending = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      text::appendRune(out, 0xFFFD);
    } else if (u < 0x80) {
      out += static_cast<char>(u);
    } else {
      text::appendRune(out, u);
    }
  }
}

// iconv's names for a CODEPAGE value, most specific first; empty for a code
// page no iconv knows. The Mac CJK code pages are their Shift_JIS, Big5,
// EUC-KR and GB2312 bases, which Apple's extensions only add symbols to.
std::vector<std::string> iconvNames(std::uint16_t cp) {
  switch (cp) {
    case 0:
    case 367:  // US-ASCII: a subset
    case 1200:  // UTF-16 marks BIFF8; BIFF5 byte strings then are Windows Latin
    case 1252:
    case 32769: return {"CP1252"};
    case 437: case 737: case 775: case 850: case 852: case 855: case 857: case 858:
    case 860: case 861: case 862: case 863: case 864: case 865: case 866: case 869:
    case 874: case 1250: case 1251: case 1253: case 1254: case 1255: case 1256:
    case 1257: case 1258: break;
    case 720: return {"CP720"};
    case 932: return {"CP932", "SHIFT_JIS"};
    case 936: return {"CP936", "GBK"};
    case 949: return {"CP949", "UHC"};
    case 950: return {"CP950", "BIG5"};
    case 1361: return {"JOHAB", "CP1361"};
    case 10000:
    case 32768: return {"MACINTOSH", "MACROMAN"};
    case 10001: return {"SHIFT_JIS"};
    case 10002: return {"BIG5"};
    case 10003: return {"EUC-KR"};
    case 10004: return {"MACARABIC"};
    case 10005: return {"MACHEBREW"};
    case 10006: return {"MACGREEK"};
    case 10007: return {"MAC-CYRILLIC", "MACCYRILLIC", "CP10007"};
    case 10008: return {"GB2312", "EUC-CN"};
    case 10010: return {"MACROMANIA"};
    case 10017: return {"MAC-UK", "MACUKRAINE"};
    case 10021: return {"MACTHAI"};
    case 10029: return {"MAC-CENTRALEUROPE", "MACCENTRALEUROPE"};
    case 10079: return {"MAC-IS", "MACICELAND"};
    case 10081: return {"MACTURKISH"};
    case 10082: return {"MACCROATIAN"};
    case 20866: return {"KOI8-R"};
    case 21866: return {"KOI8-U"};
    case 28591: case 28592: case 28593: case 28594: case 28595: case 28596: case 28597:
    case 28598: case 28599: case 28603: case 28605: return {fmt::format("ISO-8859-{}", cp - 28590)};
    case 51932: return {"EUC-JP"};
    case 51949: return {"EUC-KR"};
    case 54936: return {"GB18030"};
    case 65000: return {"UTF-7"};
    case 65001: return {"UTF-8"};
    default: return {};
  }
  // The DOS and Windows code pages go by their number.
  return {fmt::format("CP{}", cp)};
}

// Byte strings of BIFF2–BIFF7 in the workbook's code page.
class CodePage {
 public:
  CodePage() = default;
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;
  ~CodePage() { close(); }

  void set(std::uint16_t cp) {
    close();
    cp_ = cp;
  }
  std::uint16_t value() const { return cp_; }

  // False when the bytes need a code page no iconv here can decode.
  bool append(std::string& out, std::string_view bytes) {
    bool ascii = true;
    for (char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      out += bytes;
      return true;
    }
    if (!open()) return false;
    (void)::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(bytes.data());
    std::size_t srcLeft = bytes.size();
    std::string buf(bytes.size() * 4 + 8, '\0');
    while (srcLeft > 0) {
      char* dst = buf.data();
      std::size_t dstLeft = buf.size();
      const std::size_t r = ::iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      out.append(buf.data(), buf.size() - dstLeft);
      if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
        // A byte the code page does not map: U+FFFD, and on.
        text::appendRune(out, 0xFFFD);
        ++src;
        --srcLeft;
      }
    }
    return true;
  }

 private:
  bool open() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) return true;
    if (tried_) return false;
    tried_ = true;
    cd_ = openDecoder(iconvNames(cp_));
    return cd_ != kNoDecoder;
  }
  void close() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) ::iconv_close(cd_);
    cd_ = reinterpret_cast<iconv_t>(-1);
    tried_ = false;
  }

  std::uint16_t cp_ = 1252;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
  bool tried_ = false;
};

// Reads across a record and its CONTINUE records. Plain bytes run on over
// the boundaries; the characters of a BIFF8 string begin every piece after
// the first with a fresh flag byte (8-bit or 16-bit for the rest).
class Pieces {
 public:
  explicit Pieces(std::vector<std::string_view> pieces) : p_(std::move(pieces)) {}

  bool atEnd() {
    while (i_ < p_.size() && at_ == p_[i_].size()) next();
    return i_ >= p_.size();
  }
  bool bytes(std::size_t n, std::string_view& out) {
    // Only callers that need few bytes use this; they may span a boundary.
    scratch_.clear();
    while (n > 0) {
      if (atEnd()) return false;
      const std::size_t take = std::min(n, p_[i_].size() - at_);
      scratch_.append(p_[i_].substr(at_, take));
      at_ += take;
      n -= take;
    }
    out = scratch_;
    return true;
  }
  bool skip(std::uint64_t n) {
    while (n > 0) {
      if (atEnd()) return false;
      const std::uint64_t take = std::min<std::uint64_t>(n, p_[i_].size() - at_);
      at_ += static_cast<std::size_t>(take);
      n -= take;
    }
    return true;
  }
  bool u8(std::uint8_t& v) {
    std::string_view b;
    if (!bytes(1, b)) return false;
    v = static_cast<std::uint8_t>(b[0]);
    return true;
  }
  bool u16v(std::uint16_t& v) {
    std::string_view b;
    if (!bytes(2, b)) return false;
    v = u16(b, 0);
    return true;
  }
  bool u32v(std::uint32_t& v) {
    std::string_view b;
    if (!bytes(4, b)) return false;
    v = u32(b, 0);
    return true;
  }
  // cch characters, 16-bit when high; appended to out as UTF-8.
  bool chars(std::size_t cch, bool high, std::string& out) {
    std::uint16_t pending = 0;
    while (cch > 0) {
      if (i_ >= p_.size()) return false;
      if (at_ == p_[i_].size()) {
        // The characters go on in the next piece, behind a fresh flag byte.
        next();
        if (i_ >= p_.size() || p_[i_].empty()) return false;
        high = (static_cast<unsigned char>(p_[i_][0]) & 1) != 0;
        at_ = 1;
        continue;
      }
      const std::size_t width = high ? 2 : 1;
      const std::size_t n = std::min(cch, (p_[i_].size() - at_) / width);
      if (n == 0) return false;  // half a character
      const std::string_view b = p_[i_].substr(at_, n * width);
      if (high) {
        appendUTF16(out, b, pending);
      } else {
        appendLatin1(out, b);
      }
      at_ += n * width;
      cch -= n;
    }
    if (pending != 0) text::appendRune(out, 0xFFFD);
    return true;
  }

 private:
  void next() {
    ++i_;
    at_ = 0;
  }
  std::vector<std::string_view> p_;
  std::size_t i_ = 0;
  std::size_t at_ = 0;
  std::string scratch_;
};

// ---------------------------------------------------------------- values

std::string_view errorText(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#GETTING_DATA";
    default: return {};
  }
}

double rkValue(std::uint32_t rk) {
  double v;
  if ((rk & 2U) != 0) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    v = std::bit_cast<double>(std::uint64_t{rk & 0xFFFFFFFCU} << 32);
  }
  return (rk & 1U) != 0 ? v / 100 : v;
}

// The shortest text that reads back as the same double, as Excel writes
// <v>: whole numbers below 1e15 in plain digits, the rest in whichever of
// plain or exponent form is shorter, the exponent as "E-7" or "E+20".
std::string_view numberText(double v, char (&buf)[64]) {
  if (v == 0) return "0";  // also -0, which Excel never stores
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return {buf, static_cast<std::size_t>(r.ptr - buf)};
  }
  char* end = std::to_chars(buf, buf + sizeof buf - 2, v).ptr;
  char* e = std::find(buf, end, 'e');
  if (e == end) return {buf, static_cast<std::size_t>(end - buf)};
  *e = 'E';
  char* digits = e + 2;  // past the sign
  char* first = digits;
  while (first + 1 < end && *first == '0') ++first;
  end = std::copy(first, end, digits);
  return {buf, static_cast<std::size_t>(end - buf)};
}

// ---------------------------------------------------------------- reader

class Reader {
 public:
  Reader(Workbook& wb, std::string_view stream, const std::string& path, const Caps& caps)
      : wb_(wb),
        s_(stream),
        path_(path),
        caps_(caps),
        budget_(caps.maxCells),
        work_(caps.maxWork),
        expanded_(caps.maxTotalBytes) {}

  Status run() {
    Status s = read();
    // A walk cut short by the work budget shows up as a missing record or a
    // short string wherever it stopped: say what really stopped it.
    if (work_.exceeded()) return fail(workError(path_, work_));
    return s;
  }

 private:
  struct SheetEntry {
    std::string name;  // UTF-8, or (before BIFF8) bytes in the code page
    bool bytes;
    std::uint32_t pos;
    std::uint8_t type;
  };

  std::unexpected<Error> broken(std::string_view why) const {
    return fail(fileError(path_, fmt::format("旧版 Excel (.xls) 文件已损坏（{}），{}", why, kSaveAsXLSX)));
  }
  Error codePageError() const {
    return fileError(path_, fmt::format("旧版 Excel (.xls) 文件的文本使用了不支持的代码页 {}，{}",
                                        codePage_.value(), kSaveAsXLSX));
  }
  Status read();
  Status globals(Records& recs, std::vector<SheetEntry>& sheets);
  Status sst(const Record& first, Records& recs);
  Status cells(std::size_t pos, Sheet& sheet);
  // A BIFF8 string's characters into buf_: they begin in rest (after the
  // count and the flags byte) and may run on into CONTINUE records.
  bool continuedText(Records& recs, std::string_view rest, std::size_t cch, char flags) {
    std::vector<std::string_view> pieces{rest};
    recs.continues(pieces);
    buf_.clear();
    return Pieces(std::move(pieces)).chars(cch, (flags & 1) != 0, buf_);
  }
  int version_ = 8;  // 2, 3, 4, 5 (also Excel 95's BIFF7) or 8

  Workbook& wb_;
  std::string_view s_;
  const std::string& path_;
  const Caps& caps_;
  Budget budget_;
  Budget work_;
  Budget expanded_;
  CodePage codePage_;
  std::vector<std::string_view> sst_;
  std::string buf_;
};

// SST: counts, then strings; each a character count, flags (16-bit,
// phonetic block, rich-text runs), the run count and phonetic size when
// flagged, the characters, then the runs and the phonetic block, skipped.
Status Reader::sst(const Record& first, Records& recs) {
  std::vector<std::string_view> pieces{first.data};
  recs.continues(pieces);
  Pieces p(std::move(pieces));
  std::uint32_t total = 0, unique = 0;
  if (!p.u32v(total) || !p.u32v(unique)) return broken("共享字符串表不完整");
  sst_.reserve(std::min<std::size_t>(unique, first.data.size()));
  while (!p.atEnd()) {
    std::uint16_t cch = 0;
    std::uint8_t flags = 0;
    if (!p.u16v(cch) || !p.u8(flags)) return broken("共享字符串表不完整");
    std::uint16_t runs = 0;
    std::uint32_t phonetic = 0;
    if ((flags & 0x08) != 0 && !p.u16v(runs)) return broken("共享字符串表不完整");
    if ((flags & 0x04) != 0 && !p.u32v(phonetic)) return broken("共享字符串表不完整");
    buf_.clear();
    if (!p.chars(cch, (flags & 0x01) != 0, buf_)) return broken("共享字符串表不完整");
    if (!p.skip(std::uint64_t{runs} * 4 + phonetic)) return broken("共享字符串表不完整");
    if (sst_.size() >= caps_.maxCells) {
      return fail(fileError(path_, fmt::format("共享字符串数量超过上限 {}", caps_.maxCells)));
    }
    if (buf_.size() > caps_.maxCellBytes) {
      return fail(fileError(path_, fmt::format("共享字符串第 {} 项的内容超过上限 {} 字节",
                                               sst_.size() + 1, caps_.maxCellBytes)));
    }
    sst_.push_back(wb_.intern(buf_));
  }
  return {};
}

Status Reader::globals(Records& recs, std::vector<SheetEntry>& sheets) {
  Record r;
  while (recs.next(r)) {
    switch (r.id) {
      case kEOF:
        return {};
      case kFilePass:
        return fail(fileError(
            path_, "旧版 Excel (.xls) 工作簿已加密，请去除密码并在 Excel 中另存为 .xlsx 后重试"));
      case kCodePage:
        if (r.data.size() >= 2) codePage_.set(u16(r.data, 0));
        break;
      case kBoundSheet: {
        if (r.data.size() < 7) return broken("工作表记录不完整");
        SheetEntry e{{}, version_ != 8, u32(r.data, 0), static_cast<std::uint8_t>(r.data[5])};
        const std::size_t cch = static_cast<unsigned char>(r.data[6]);
        if (version_ == 8) {
          if (r.data.size() < 8) return broken("工作表记录不完整");
          Pieces p({r.data.substr(8)});
          if (!p.chars(cch, (r.data[7] & 1) != 0, e.name)) return broken("工作表名称不完整");
        } else {
          if (r.data.size() < 7 + cch) return broken("工作表名称不完整");
          e.name = r.data.substr(7, cch);
        }
        if (sheets.size() >= kMaxSheets) return fail(sheetsError(path_));
        sheets.push_back(std::move(e));
        break;
      }
      case kSST:
        if (version_ == 8) {
          if (Status s = sst(r, recs); !s) return s;
        }
        break;
      default:
        break;
    }
  }
  return broken("工作簿的全局记录没有结束记录，文件可能不完整");
}

Status Reader::cells(std::size_t pos, Sheet& sheet) {
  SheetBuilder builder(sheet, budget_, work_);
  std::optional<std::size_t> row;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> pendingString;
  // BIFF2 cells carry 3 attribute bytes where later versions have a 2-byte XF.
  const std::size_t v = version_ == 2 ? 7 : 6;
  char num[64];

  const auto place = [&](std::size_t r, std::size_t c, std::string_view text) -> Status {
    if (text.empty()) return {};
    if (text.size() > caps_.maxCellBytes) {
      return fail(fileError(path_, fmt::format("工作表 {} 第 {} 行第 {} 列的内容超过上限 {} 字节",
                                               text::quote(sheet.Name), r + 1, c + 1,
                                               caps_.maxCellBytes)));
    }
    if (row != r) {
      if (row) {
        if (Status s = builder.endRow(path_); !s) return s;
      }
      builder.beginRow(r);
      row = r;
    }
    builder.setCell(c, text);
    return {};
  };
  const auto number = [&](std::size_t r, std::size_t c, double d) {
    return place(r, c, wb_.intern(numberText(d, num)));
  };
  // A cached formula result or a BOOLERR value.
  const auto boolErr = [&](std::size_t r, std::size_t c, std::uint8_t value, bool isError) {
    if (isError) return place(r, c, errorText(value));
    return place(r, c, value != 0 ? "1" : "0");
  };
  const auto byteText = [&](std::size_t r, std::size_t c, std::string_view bytes) -> Status {
    buf_.clear();
    if (!codePage_.append(buf_, bytes)) return fail(codePageError());
    return place(r, c, wb_.intern(buf_));
  };

  Records recs(s_, work_, pos);
  Record rec;
  if (!recs.next(rec) || !isBOF(rec.id)) return broken("工作表的起始记录无效");
  int depth = 0;  // of embedded substreams (charts, objects) being skipped
  bool ended = false;
  while (recs.next(rec)) {
    const std::string_view d = rec.data;
    if (isBOF(rec.id)) {
      ++depth;
      continue;
    }
    if (rec.id == kEOF) {
      if (depth == 0) {
        ended = true;
        break;
      }
      --depth;
      continue;
    }
    if (depth > 0) continue;
    Status st;
    const bool cellRecord = d.size() >= 4;
    const std::uint16_t r = cellRecord ? u16(d, 0) : 0;
    const std::uint16_t c = cellRecord ? u16(d, 2) : 0;
    switch (rec.id) {
      case kCodePage:
        if (d.size() >= 2) codePage_.set(u16(d, 0));
        break;
      case kNumber:
      case kNumber2:
        if ((rec.id == kNumber2) != (version_ == 2) || d.size() < v + 8) break;
        st = number(r, c, f64(d, v));
        break;
      case kInteger2:
        if (version_ == 2 && d.size() >= 9) st = number(r, c, u16(d, 7));
        break;
      case kRK:
        if (d.size() >= 10) st = number(r, c, rkValue(u32(d, 6)));
        break;
      case kMulRK:
        // row, first column, (XF, RK) per cell, last column.
        for (std::size_t at = 4, col = c; at + 6 + 2 <= d.size() && st; at += 6, ++col) {
          st = number(r, col, rkValue(u32(d, at + 2)));
        }
        break;
      case kLabelSST:
        if (d.size() >= 10) {
          const std::uint32_t i = u32(d, 6);
          if (i < sst_.size()) {
            if (!expanded_.charge(sst_[i].size())) return fail(expandedError(path_, expanded_));
            st = place(r, c, sst_[i]);
          }
        }
        break;
      case kLabel2:
        if (version_ == 2 && d.size() >= 8 && d.size() >= 8U + static_cast<unsigned char>(d[7])) {
          st = byteText(r, c, d.substr(8, static_cast<unsigned char>(d[7])));
        }
        break;
      case kLabel:
      case kRString: {
        if (d.size() < 8) break;
        const std::size_t cch = u16(d, 6);
        if (version_ == 8) {
          if (d.size() < 9) break;
          if (!continuedText(recs, d.substr(9), cch, d[8])) return broken("文本单元格不完整");
          st = place(r, c, wb_.intern(buf_));
        } else if (d.size() >= 8 + cch) {
          st = byteText(r, c, d.substr(8, cch));
        }
        break;
      }
      case kBoolErr:
      case kBoolErr2:
        if ((rec.id == kBoolErr2) != (version_ == 2) || d.size() < v + 2) break;
        st = boolErr(r, c, static_cast<std::uint8_t>(d[v]), d[v + 1] != 0);
        break;
      case kFormula:
      case kFormula3:
      case kFormula4: {
        pendingString.reset();
        if (d.size() < v + 8) break;
        const std::string_view res = d.substr(v, 8);
        if (u16(res, 6) != 0xFFFF) {
          st = number(r, c, f64(res, 0));
          break;
        }
        switch (res[0]) {
          case 0: pendingString.emplace(r, c); break;  // the text is in the STRING record
          case 1: st = boolErr(r, c, static_cast<std::uint8_t>(res[2]), false); break;
          case 2: st = boolErr(r, c, static_cast<std::uint8_t>(res[2]), true); break;
          default: break;  // 3: an empty text
        }
        break;
      }
      case kString:
      case kString2: {
        if (!pendingString) break;
        const auto [pr, pc] = *pendingString;
        pendingString.reset();
        if (version_ == 8) {
          if (d.size() < 3) break;
          if (!continuedText(recs, d.substr(3), u16(d, 0), d[2])) return broken("公式的文本结果不完整");
          st = place(pr, pc, wb_.intern(buf_));
        } else if (d.size() >= (version_ == 2 ? 1U : 2U)) {
          // The rest of the record is the text: writers differ on whether
          // the count is of bytes or of (double-byte) characters.
          st = byteText(pr, pc, d.substr(version_ == 2 ? 1 : 2));
        }
        break;
      }
      default:
        break;
    }
    if (!st) return st;
  }
  if (!ended) return broken(fmt::format("工作表 {} 没有结束记录，文件可能不完整", text::quote(sheet.Name)));
  if (row) return builder.endRow(path_);
  return {};
}

Status Reader::read() {
  Records recs(s_, work_);
  Record bof;
  if (!recs.next(bof) || !isBOF(bof.id) || bof.data.size() < 4) return broken("缺少起始记录");
  const std::uint16_t type = u16(bof.data, 2);
  switch (bof.id) {
    case kBOF2: version_ = 2; break;
    case kBOF3: version_ = 3; break;
    case kBOF4: version_ = 4; break;
    default: version_ = u16(bof.data, 0) >= 0x0600 ? 8 : 5; break;
  }
  if (type == kBIFF4Workbook) {
    return fail(fileError(path_, fmt::format("不支持 Excel 4.0 工作簿格式，{}", kSaveAsXLSX)));
  }
  if (type != kGlobals) {
    // A worksheet file of Excel 2.x–4.0: one sheet, the whole stream, named
    // after the file as Excel names it.
    Sheet& sheet = wb_.Sheets.emplace_back();
    std::string_view base = path_;
    base = base.substr(base.rfind('/') + 1);
    if (const auto dot = base.rfind('.'); dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
    sheet.Name = base.empty() ? "Sheet1" : std::string(base);
    return cells(0, sheet);
  }

  std::vector<SheetEntry> sheets;
  if (Status s = globals(recs, sheets); !s) return s;
  // Entries that name the same records are read once and copied: a file
  // listing one sheet ten thousand times must not walk it ten thousand times.
  std::unordered_map<std::uint32_t, std::size_t> readAt;
  for (const auto& e : sheets) {
    // Visual Basic modules are no sheets in an xlsx either.
    if (e.type == kSheetModule) continue;
    Sheet& sheet = wb_.Sheets.emplace_back();
    if (e.bytes) {
      // The code page is known by now.
      if (!codePage_.append(sheet.Name, e.name)) return fail(codePageError());
    } else {
      sheet.Name = e.name;
    }
    // A chart sheet's records are its series' cached data, not cells.
    if (e.type == kSheetChart) continue;
    if (e.type != kSheetWorksheet && e.type != kSheetMacro) continue;
    if (e.pos >= s_.size()) return broken(fmt::format("工作表 {} 的位置超出工作簿流", text::quote(sheet.Name)));
    if (!work_.charge(1)) return fail(workError(path_, work_));
    if (const auto it = readAt.find(e.pos); it != readAt.end()) {
      if (Status s = copyRows(wb_.Sheets[it->second], sheet, budget_, path_); !s) return s;
      continue;
    }
    readAt.emplace(e.pos, wb_.Sheets.size() - 1);
    if (Status s = cells(e.pos, sheet); !s) return s;
  }
  return {};
}

}  // namespace

bool isRawBIFF(std::string_view head) {
  // A BOF of BIFF2, BIFF3 or BIFF4 with its usual small length.
  if (head.size() < 8 || head[0] != '\x09') return false;
  if (head[1] != '\x00' && head[1] != '\x02' && head[1] != '\x04') return false;
  const std::uint16_t len = u16(head, 2);
  return len >= 4 && len <= 16;
}

Status readBIFF(Workbook& wb, std::string_view stream, const std::string& path, const Caps& caps) {
  return Reader(wb, stream, path, caps).run();
}

Status readXLS(Workbook& wb, std::string_view file, const std::string& path, const Caps& caps,
               bool ownFile) {
  if (isRawBIFF(file)) return readBIFF(wb, file, path, caps);
  std::string storage;
  auto stream = workbookStream(file, storage, path, ownFile);
  if (!stream) return fail(stream.error());
  return readBIFF(wb, *stream, path, caps);
}

}  // namespace zururirodo::sheetread::detail
