// Choosing the reader for a file, and the text encoding of CSV files.
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/fd.h"
#include "base/sys.h"
#include "base/text.h"
#include "sheetread/iconv_open.h"
#include "sheetread/internal.h"
#include "sheetread/sheetread.h"

namespace zururirodo::sheetread {
namespace {

// Picks the reader for a workbook from the first bytes of its content, or failing that from its
// name, and hands over the bytes together with the resolved caps. Regular files are probed through
// a head of up to 512 bytes and then loaded whole, except zips, which are passed on as an open
// descriptor. Pipes and devices are drained into memory and then take the in-memory path, which
// uses the same detection. The text decoding at the end stands apart from this dispatch and shares
// no state with it.
constexpr std::string_view kOLE2Magic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

bool isZip(std::string_view head) {
  return head.starts_with("PK\x03\x04") || head.starts_with("PK\x05\x06") ||
         head.starts_with("PK\x07\x08");
}

// The part of the last path element from its last "." on, lower-cased.
std::string extension(const std::string& path) {
  std::string_view base = path;
  // Directories go first, so a dot in one is not taken for an extension: "/data.v2/report" gives
  // "", not ".v2/report". "A.CSV" gives ".csv".
  if (const auto slash = base.rfind('/'); slash != std::string_view::npos) {
    base.remove_prefix(slash + 1);
  }
  const auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  return text::toLower(base.substr(dot));
}

// Why content that is no zip cannot be a workbook, in the user's terms.
Error notZipError(const std::string& path, std::string_view head) {
  if (head.empty()) return detail::fileError(path, "文件是空的，不是 xlsx 工作簿");
  // A NUL byte in the head separates binary from text, so UTF-16 text, which usually holds NULs,
  // gets the zip message below instead of the CSV hint.
  if (head.find('\0') == std::string_view::npos) {
    return detail::fileError(
        path, "文件不是 xlsx 工作簿（内容是文本，可能是 CSV）；CSV 文件请使用 .csv 扩展名");
  }
  return detail::fileError(path, "文件不是 xlsx 工作簿（不是 zip 格式），请在 Excel 中另存为 .xlsx 后重试");
}

Error tooBig(const std::string& path, std::uint64_t max);

// The whole file, never more than max bytes: a file that grows while it is
// read is refused as the bytes arrive, not once they are all in memory.
Result<std::string> readAll(int fd, const std::string& path, std::uint64_t size, std::uint64_t max) {
  if (size > max) return fail(tooBig(path, max));
  std::string data;
  data.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  for (;;) {
    if (got == data.size()) {
      // The file grew: one byte past the cap is enough to refuse it.
      if (got > max) return fail(tooBig(path, max));
      data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(data.size() + 65536, max + 1)));
    }
    const ssize_t n = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(got));
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    return fail("read " + path + ": " + sys::errnoText(errno));
  }
  if (got > max) return fail(tooBig(path, max));
  data.resize(got);
  return data;
}

constexpr std::size_t kHeadBytes = 512;

// For input without usable offsets. A stream shorter than kHeadBytes skips the early check and is
// judged by ReadMemory instead.
Result<std::string> readStream(int fd, const std::string& path, std::uint64_t max) {
  std::string data;
  char chunk[65536];
  bool headSeen = false;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      data.append(chunk, static_cast<std::size_t>(n));
      // The first bytes decide: content no reader takes (/dev/zero, say)
      // is refused before the rest is read.
      if (!headSeen && data.size() >= kHeadBytes) {
        headSeen = true;
        const std::string_view head = std::string_view(data).substr(0, kHeadBytes);
        if (DetectFormat(head, path) == Format::XLSX && !isZip(head)) return fail(notZipError(path, head));
      }
      // Checked after each chunk, so at most one chunk beyond max is ever held; exactly max bytes
      // still pass.
      if (data.size() > max) return fail(tooBig(path, max));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    return fail("read " + path + ": " + sys::errnoText(errno));
  }
  return data;
}

Error tooBig(const std::string& path, std::uint64_t max) {
  return detail::fileError(path, "文件大小超过上限 " + std::to_string(max) + " 字节");
}

}  // namespace

// Content outranks the name: a zip called "a.csv" is read as XLSX. An empty head matches no
// signature, so an empty ".csv" is CSV and any other empty file ends in notZipError.
Format DetectFormat(std::string_view head, const std::string& name) {
  if (head.starts_with(kOLE2Magic) || detail::isRawBIFF(head)) return Format::XLS;
  if (isZip(head)) return Format::XLSX;
  if (extension(name) == ".csv") return Format::CSV;
  return Format::XLSX;
}

Result<Workbook> Read(const std::string& path, const Limits& limits) {
  const detail::Caps caps = detail::resolve(limits);
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return fail("open " + path + ": " + sys::errnoText(errno));
  sys::UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("stat " + path + ": " + sys::errnoText(errno));
  if (S_ISDIR(st.st_mode)) return fail("read " + path + ": " + sys::errnoText(EISDIR));
  if (!S_ISREG(st.st_mode)) {
    // A pipe or device (say /dev/stdin) cannot be read at offsets: take its
    // bytes first, up to the size cap.
    auto data = readStream(fd.get(), path, caps.maxTotalBytes);
    if (!data) return fail(data.error());
    return ReadMemory(*data, path, limits);
  }

  char headBuf[kHeadBytes];
  ssize_t n;
  do {
    n = ::pread(fd.get(), headBuf, sizeof headBuf, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail("read " + path + ": " + sys::errnoText(errno));
  const std::string_view head(headBuf, static_cast<std::size_t>(n));
  const auto size = static_cast<std::uint64_t>(st.st_size);

  Workbook wb;
  switch (DetectFormat(head, path)) {
    case Format::XLS: {
      auto data = readAll(fd.get(), path, size, caps.maxTotalBytes);
      if (!data) return fail(data.error());
      // The bytes are ours: the workbook stream is assembled inside them.
      if (Status s = detail::readXLS(wb, *data, path, caps, true); !s) return fail(s.error());
      return wb;
    }
    case Format::CSV: {
      auto data = readAll(fd.get(), path, size, caps.maxTotalBytes);
      if (!data) return fail(data.error());
      if (Status s = detail::readCSV(wb, std::move(*data), path, caps); !s) return fail(s.error());
      return wb;
    }
    case Format::XLSX: {
      if (!isZip(head)) return fail(notZipError(path, head));
      detail::ZipSource src;
      src.fd = fd.get();
      src.size = size;
      if (Status s = detail::readXLSX(wb, src, path, caps); !s) return fail(s.error());
      return wb;
    }
  }
  return fail(detail::fileError(path, "未知的文件格式"));
}

Result<Workbook> ReadMemory(std::string_view data, const std::string& name, const Limits& limits) {
  const detail::Caps caps = detail::resolve(limits);
  // substr clamps the count, so shorter data gives a shorter head.
  const std::string_view head = data.substr(0, kHeadBytes);
  Workbook wb;
  switch (DetectFormat(head, name)) {
    case Format::XLS:
      if (data.size() > caps.maxTotalBytes) return fail(tooBig(name, caps.maxTotalBytes));
      if (Status s = detail::readXLS(wb, data, name, caps); !s) return fail(s.error());
      return wb;
    case Format::CSV:
      if (data.size() > caps.maxTotalBytes) return fail(tooBig(name, caps.maxTotalBytes));
      if (Status s = detail::readCSV(wb, std::string(data), name, caps); !s) return fail(s.error());
      return wb;
    case Format::XLSX: {
      if (!isZip(head)) return fail(notZipError(name, head));
      detail::ZipSource src;
      src.data = data.data();
      src.size = data.size();
      if (Status s = detail::readXLSX(wb, src, name, caps); !s) return fail(s.error());
      return wb;
    }
  }
  return fail(detail::fileError(name, "未知的文件格式"));
}

namespace detail {

namespace {
// GB18030 to UTF-8, or nothing when the bytes are not valid GB18030 either.
std::optional<std::string> fromGB18030(const std::string& in) {
  iconv_t cd = openDecoder({"GB18030"});
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.resize(in.size() + in.size() / 2 + 16);
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  std::size_t used = 0;
  bool ok = true;
  while (srcLeft > 0) {
    char* dst = out.data() + used;
    std::size_t dstLeft = out.size() - used;
    const std::size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    used = out.size() - dstLeft;
    if (r != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    ok = false;  // EILSEQ or a sequence cut off at the end
    break;
  }
  ::iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(used);
  return out;
}
}  // namespace

std::string decodeText(std::string data) {
  constexpr std::string_view kBOM = "\xEF\xBB\xBF";
  // UTF-8 is tried first, so bytes valid in both encodings stay as they are. The bytes C4 E3 are
  // not valid UTF-8 and become E4 BD A0.
  if (!text::validUTF8(data)) {
    // With no result, whether from invalid bytes or a missing converter, data keeps its original
    // bytes.
    if (auto utf8 = fromGB18030(data)) data = std::move(*utf8);
  }
  // Also the BOM of a GB18030 file, which decodes to U+FEFF.
  if (std::string_view(data).starts_with(kBOM)) data.erase(0, kBOM.size());
  return data;
}

}  // namespace detail
}  // namespace zururirodo::sheetread
