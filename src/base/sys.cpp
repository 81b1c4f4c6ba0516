#include "base/sys.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

#include "base/text.h"
#include "zr_config.h"

#if ZR_HAVE_XPG_STRERROR_R
// glibc's XSI strerror_r, which its headers declare only without _GNU_SOURCE.
extern "C" int __xpg_strerror_r(int err, char* buf, std::size_t size);
#endif

namespace zururirodo::sys {

namespace {

// The message of err, from whichever strerror_r the C library declares.
std::string systemMessage(int err) {
  char buf[256];
#if ZR_HAVE_GNU_STRERROR_R
  return strerror_r(err, buf, sizeof buf);
#else
#if ZR_HAVE_XPG_STRERROR_R
  const int rc = ::__xpg_strerror_r(err, buf, sizeof buf);
#else
  const int rc = ::strerror_r(err, buf, sizeof buf);
#endif
  if (rc != 0) return fmt::format("Unknown error {}", err);
  return buf;
#endif
}

}  // namespace

std::string errnoText(int err) {
  std::string s = systemMessage(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Error pathErrorOf(std::string_view op, std::string_view path, int err) {
  auto payload = std::make_shared<pathError>();
  payload->Op = std::string(op);
  payload->Path = std::string(path);
  payload->Errno = err;
  return Error(fmt::format("{} {}: {}", op, path, errnoText(err)), std::move(payload));
}

Error linkErrorOf(std::string_view op, std::string_view from, std::string_view to, int err) {
  auto payload = std::make_shared<pathError>();
  payload->Op = std::string(op);
  payload->Path = std::string(to);
  payload->Errno = err;
  return Error(fmt::format("{} {} {}: {}", op, from, to, errnoText(err)), std::move(payload));
}

// An error that carries no pathError gives false, whatever its message says.
bool isNotExist(const Error& e) {
  const pathError* p = e.find<pathError>();
  return p != nullptr && (p->Errno == ENOENT);
}

bool isExist(const Error& e) {
  const pathError* p = e.find<pathError>();
  return p != nullptr && (p->Errno == EEXIST || p->Errno == ENOTEMPTY);
}

// Reads leading digits, then an optional one-letter suffix as a shift: "64K" gives n = 64, shift =
// 10, so 65536. Unset and empty both mean the default, but a value of blanks only has no digits
// and is an error, as is "64KB".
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
    // Tested before multiplying, because size_t wraps silently. The flag stays set, so a wrapped n
    // that looks small again cannot pass.
    if (n > (std::numeric_limits<std::size_t>::max() - d) / 10) overflow = true;
    n = n * 10 + d;
  }
  // The shift can lose high bits too: with a 64-bit size_t, G allows n up to 2^34 - 1.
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

// Divides by 1024 until the value is below it or TiB is reached: 1536 gives "1.5 KiB". Four
// significant digits are kept, so 1048575 prints as "1024 KiB".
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

// Reads until end of file instead of asking for the size, so pipes and devices work as well.
// data.size() stays at or below limit, which keeps the subtraction in the check from wrapping; a
// file of exactly limit bytes is accepted.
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
    // Saved first because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    return fail("read " + path + ": " + errnoText(e));
  }
  ::close(fd);
  return data;
}

// Creates missing ancestors by recursion, then dir itself; those already made remain if a later
// step fails. For a new "a/b/" the parent is "a/b", so the last mkdir finds the folder present and
// the second stat turns that into success.
Status mkdirAll(const std::string& dir, mode_t mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(pathErrorOf("mkdir", dir, ENOTDIR));
  }
  const std::string parent = parentDir(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (auto s = mkdirAll(parent, mode); !s) return s;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    const int err = errno;
    // Someone else may have made it meanwhile.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(pathErrorOf("mkdir", dir, err));
  }
  return {};
}

Result<TempFile> createTemp(std::string_view dir, std::string_view prefix,
                            std::string_view suffix) {
  // dir + name as os.CreateTemp joins them: no second separator after "/".
  const std::string base =
      !dir.empty() && dir.back() == '/' ? std::string(dir) : fmt::format("{}/", dir);
  TempFile file;
  file.path = fmt::format("{}{}XXXXXX{}", base, prefix, suffix);
  // mkstemps overwrites the six X in path in place and needs the suffix length to find them. It
  // creates the file exclusively, so an existing file is never reused.
  file.fd = ::mkstemps(file.path.data(), static_cast<int>(suffix.size()));
  if (file.fd < 0) {
    return fail(pathErrorOf("createtemp", fmt::format("{}{}*{}", base, prefix, suffix), errno));
  }
  return file;
}

namespace {

// The current folder, or the errno of the failure.
std::string workingDir(int* err) {
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) {
      *err = errno;
      return {};
    }
    buf.resize(buf.size() * 2);
  }
  *err = 0;
  return std::string(buf.data());
}

}  // namespace

std::string currentDir() {
  int err = 0;
  return workingDir(&err);
}

// Keeps views into path as a stack and pops one for a "..": "/a/./b/../c" leaves a and c, giving
// "/a/c". Links are not looked up, so "link/../x" becomes "x" wherever link leads.
std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    std::string_view part = path.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // With nothing to cancel, ".." is kept in a relative path ("../../x" stays whole) and
      // dropped at the root ("/../x" becomes "/x").
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return std::string(rooted ? "/" : ".");
  std::string out;
  for (std::string_view part : parts) {
    if (rooted || !out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : cleanPath(b);
  if (b.empty()) return cleanPath(a);
  return cleanPath(fmt::format("{}/{}", a, b));
}

std::string parentDir(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // "a//b" is first cut to "a/", then to "a"; "//x" keeps its one slash.
  std::string_view dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  if (dir.empty()) return "/";
  return std::string(dir);
}

Result<std::string> absolutePath(std::string_view path) {
  // An absolute path needs no working folder, so it succeeds even where that folder has been
  // removed.
  if (!path.empty() && path.front() == '/') return cleanPath(path);
  int err = 0;
  const std::string cwd = workingDir(&err);
  if (err != 0) return fail(fmt::format("getwd: {}", errnoText(err)));
  return cleanPath(fmt::format("{}/{}", cwd, path));
}

Status flushOutput(std::ostream& out) {
  out.flush();
  if (!out) return fail("写入标准输出失败");
  return {};
}

std::optional<std::string> userConfigDir(const EnvLookup& env, std::string_view os) {
  auto get = [&](std::string_view k) { return env(k).value_or(""); };
  if (os == "windows") {
    std::string appData = get("AppData");
    if (appData.empty()) return std::nullopt;
    return appData;
  }
  if (os == "darwin") {
    std::string home = get("HOME");
    if (home.empty()) return std::nullopt;
    return home + "/Library/Application Support";
  }
  std::string xdg = get("XDG_CONFIG_HOME");
  if (!xdg.empty()) {
    // A relative value ends the search; HOME is not tried in its place.
    if (xdg.front() != '/') return std::nullopt;
    return xdg;
  }
  std::string home = get("HOME");
  if (home.empty()) return std::nullopt;
  return home + "/.config";
}

}  // namespace zururirodo::sys
