#include "base/sys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/text.h"

namespace zururirodo::sys {

std::string errnoText(int err) {
  char buf[256];
  std::string s = strerror_r(err, buf, sizeof buf);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Result<std::size_t> parseReadLimit(const char* value) {
  if (value == nullptr || *value == '\0') return kDefaultReadLimit;
  const std::string_view v = text::trimSpace(value);
  std::size_t digits = 0;
  while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9') ++digits;
  std::string_view suffix = v.substr(digits);
  int shift = 0;
  if (suffix == "K" || suffix == "k") {
    shift = 10;
  } else if (suffix == "M" || suffix == "m") {
    shift = 20;
  } else if (suffix == "G" || suffix == "g") {
    shift = 30;
  } else if (!suffix.empty()) {
    digits = 0;  // reported below
  }
  std::size_t n = 0;
  bool overflow = false;
  for (std::size_t i = 0; i < digits; ++i) {
    const std::size_t d = static_cast<std::size_t>(v[i] - '0');
    if (n > (std::numeric_limits<std::size_t>::max() - d) / 10) overflow = true;
    n = n * 10 + d;
  }
  if (!overflow && shift > 0 && n > (std::numeric_limits<std::size_t>::max() >> shift)) {
    overflow = true;
  }
  if (digits == 0 || overflow || n == 0) {
    return fail("环境变量 " + std::string(kReadLimitEnv) + " 的值无效: " + text::quote(value) +
                "（应为正整数字节数，可带 K、M、G 后缀）");
  }
  return n << shift;
}

Result<std::size_t> readLimit() {
  return parseReadLimit(std::getenv(std::string(kReadLimitEnv).c_str()));
}

std::string byteSizeText(std::size_t n) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (n < 1024) return std::to_string(n) + " 字节";
  double v = static_cast<double>(n);
  int unit = -1;
  while (v >= 1024 && unit < 3) {
    v /= 1024;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g %s", v, kUnits[unit]);
  return buf;
}

Error tooLargeError(std::string_view what, std::size_t limit) {
  return Error(std::string(what) + "超过 " + byteSizeText(limit) + " 的读取上限（可通过环境变量 " +
               std::string(kReadLimitEnv) + " 调大）");
}

Result<std::string> readWholeFile(const std::string& path) {
  auto limit = readLimit();
  if (!limit) return std::unexpected(limit.error());
  return readWholeFile(path, *limit);
}

Result<std::string> readWholeFile(const std::string& path, std::size_t limit) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail("open " + path + ": " + errnoText(errno));
  std::string data;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      // Checked before appending, so the buffer never grows past the limit.
      if (static_cast<std::size_t>(n) > limit - data.size()) {
        ::close(fd);
        return fail(tooLargeError("文件 " + path + " ", limit));
      }
      data.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    const int e = errno;
    ::close(fd);
    return fail("read " + path + ": " + errnoText(e));
  }
  ::close(fd);
  return data;
}

}  // namespace zururirodo::sys
