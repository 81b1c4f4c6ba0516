// Finding the sibling CLI: VUZOZIR_PATH, PATH, next to this program, and the
// npm launcher scripts that stand in for it on Windows.
#include <sys/stat.h>
#include <unistd.h>

#include "zr_config.h"
#if !ZR_HAVE_PROC_SELF_EXE && __has_include(<mach-o/dyld.h>)
#include <mach-o/dyld.h>  // macOS: _NSGetExecutablePath
#define ZR_USE_NSGETEXECUTABLEPATH 1
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/program.h"
#include "base/sys.h"
#include "base/text.h"
#include "clifetch/internal.h"

namespace zururirodo::clifetch {

namespace detail {

namespace {

bool statOK(const std::string& p, struct stat* st) { return ::stat(p.c_str(), st) == 0; }

// Any stat failure counts as absent, and a directory counts as present; callers that need a plain
// file must test the mode themselves.
bool exists(const std::string& p) {
  struct stat st {};
  return statOK(p, &st);
}

bool isDir(const std::string& p) {
  struct stat st {};
  return statOK(p, &st) && S_ISDIR(st.st_mode);
}

bool isExecutableFile(const std::string& p) {
  struct stat st {};
  return statOK(p, &st) && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool isAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }

// A relative path is anchored to the current folder at the time of the call, so a later change of
// folder does not alter the result. Nothing here requires the path to exist, unlike realPath.
std::string absPath(std::string_view p) {
  if (isAbs(p)) return sys::cleanPath(p);
  return sys::cleanPath(sys::currentDir() + "/" + std::string(p));
}

// Last element and directory; both separators count for Windows paths.
std::size_t lastSep(std::string_view p, bool windows) {
  return windows ? p.find_last_of("/\\") : p.find_last_of('/');
}

// Trailing separators are dropped first, but one character is kept: "a/b/" gives "b", while "/"
// gives an empty string.
std::string baseName(std::string_view p, bool windows) {
  while (p.size() > 1 && (p.back() == '/' || (windows && p.back() == '\\'))) p.remove_suffix(1);
  std::size_t s = lastSep(p, windows);
  return std::string(s == std::string_view::npos ? p : p.substr(s + 1));
}

// Unlike baseName, this does not strip trailing separators. "/a/b" gives "/a", "/a" gives "/", and
// "run.js" gives ".". Both "/" and "." map to themselves, so a loop that climbs with this function
// must stop on them.
std::string dirName(std::string_view p, bool windows) {
  std::size_t s = lastSep(p, windows);
  if (s == std::string_view::npos) return ".";
  if (s == 0) return "/";
  return std::string(p.substr(0, s));
}

bool readFile(const std::string& path, std::string& out, std::string& err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err = fmt::format("open {}: {}", path, std::strerror(errno));
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  // An empty file sets the fail bit on ss, not on the input stream, so testing the input's bad bit
  // lets it succeed with empty text.
  if (in.bad()) {
    err = fmt::format("read {}: {}", path, std::strerror(errno));
    return false;
  }
  out = ss.str();
  return true;
}

// filepath.EvalSymlinks of an absolute path: the file must exist.
std::optional<std::string> realPath(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

}  // namespace

// Chosen at compile time; the names must match the strings that
// resolveNativeCLIExecutableForPlatform compares with.
std::string runningOS() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

std::string runningArch() {
#if defined(__aarch64__) || defined(__arm64__)
  return "arm64";
#elif defined(__x86_64__)
  return "amd64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

std::string executableFromArgv0(std::string_view argv0, std::string_view startDir,
                                std::string_view pathEnv) {
  if (argv0.empty()) return {};
  if (argv0.find('/') != std::string_view::npos) {
    if (isAbs(argv0)) return sys::cleanPath(argv0);
    if (!isAbs(startDir)) return {};
    return sys::cleanPath(std::string(startDir) + "/" + std::string(argv0));
  }
  return lookPath(argv0, pathEnv).value_or("");
}

std::string selfExecutablePath() {
#if ZR_HAVE_PROC_SELF_EXE
  char buf[PATH_MAX];
  if (ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1); n > 0) {
    return std::string(buf, static_cast<std::size_t>(n));
  }
#elif defined(ZR_USE_NSGETEXECUTABLEPATH)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) == 0) {
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return absPath(buf);
  }
#endif
  // The system does not say: the name we were started under, as a shell
  // found it.
  const char* path = std::getenv("PATH");
  return executableFromArgv0(sys::startName().argv0, sys::startName().dir, path ? path : "");
}

EnvLookup processEnv() {
  // The value is copied at once because a later change to the environment may invalidate getenv's
  // pointer. An unset variable gives nullopt, a set but empty one gives an empty string.
  return [](std::string_view key) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(key).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

std::optional<std::string> lookPath(std::string_view name, std::string_view pathEnv) {
  if (name.empty()) return std::nullopt;
  // A name with a slash is a path already and bypasses the PATH search, as in a shell.
  if (name.find('/') != std::string_view::npos) {
    std::string p(name);
    if (isExecutableFile(p)) return absPath(p);
    return std::nullopt;
  }
  std::size_t i = 0;
  // The bound is inclusive so that an empty last entry is still visited. For "/a:/b" (size 5) i
  // goes 0, 3, 6 and the loop ends.
  while (i <= pathEnv.size()) {
    std::size_t j = pathEnv.find(':', i);
    if (j == std::string_view::npos) j = pathEnv.size();
    std::string_view dir = pathEnv.substr(i, j - i);
    // Advance before the check below, or a skipped entry would be read again forever.
    i = j + 1;
    // An empty or relative entry means the current folder (or one below
    // it): never run something planted there.
    if (!isAbs(dir)) continue;
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (isExecutableFile(candidate)) return sys::cleanPath(candidate);
  }
  return std::nullopt;
}

Result<std::string> resolveBin(const EnvLookup& env, std::string_view selfExe) {
  std::string pathEnv = env("PATH").value_or("");
  // A non-empty setting is final: if it does not resolve, the result is an error and not a
  // fallback to the searches below. An empty value counts as unset.
  if (auto explicitPath = env("VUZOZIR_PATH"); explicitPath && !explicitPath->empty()) {
    const std::string& v = *explicitPath;
    if (v.find('/') != std::string::npos) {
      if (exists(v)) return absPath(v);
    } else if (auto found = lookPath(v, pathEnv)) {
      // A bare name is always a program on PATH, never a file in the
      // current folder.
      return *found;
    } else if (exists(v)) {
      return fail(fmt::format(
          "VUZOZIR_PATH={} 在 PATH 中找不到；当前目录中的同名文件不会被使用（以免运行放在当前目录中的程序），"
          "请改用 {} 或绝对路径",
          text::quote(v), text::quote("./" + v)));
    }
    return fail(fmt::format("VUZOZIR_PATH={} 不存在", text::quote(v)));
  }
  // The order of names outranks the order of folders: the first name anywhere on PATH wins over
  // the second name in an earlier folder.
  for (std::string_view name : {kKindVuzozir, kKindVuzozirLite}) {
    if (auto found = lookPath(name, pathEnv)) return *found;
  }
  // selfExecutablePath returns an empty string on failure, which skips this last search.
  if (!selfExe.empty()) {
    std::string dir = dirName(absPath(selfExe), false);
    for (std::string_view name : {kKindVuzozir, kKindVuzozirLite}) {
      std::string candidate = sys::joinPath(dir, name);
      if (exists(candidate)) return candidate;
    }
  }
  return fail("找不到 vuzozir 或 vuzozir-lite 二进制。请设置 VUZOZIR_PATH 环境变量或将其加入 PATH");
}

CLIKind cliKindFromPath(std::string_view path) {
  std::string p(path);
  // With backslashes turned into slashes, one baseName call splits both path styles, whatever
  // platform this runs on.
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  std::string base = text::toLower(baseName(p.empty() ? "." : p, false));
  if (std::size_t dot = base.rfind('.'); dot != std::string::npos) {
    // Just these three suffixes are dropped, so a name with another extension keeps it and fails
    // the pattern below.
    std::string_view ext = std::string_view(base).substr(dot);
    if (ext == ".exe" || ext == ".cmd" || ext == ".bat") base.resize(dot);
  }
  // The group captures the kind without the platform suffix: "Vuzozir-Lite-win32-x64.EXE" is
  // lowered and cut to "vuzozir-lite-win32-x64", and yields "vuzozir-lite".
  static const RE2 pattern(R"(^(vuzozir(?:-lite)?)(?:-(?:darwin|linux|win32)-[a-z0-9_]+)?$)");
  std::string kind;
  if (RE2::FullMatch(base, pattern, &kind)) return kind;
  return std::string(kKindCustom);
}

bool isBatchFile(std::string_view path) {
  std::string lower = text::toLower(path);
  return text::endsWith(lower, ".cmd") || text::endsWith(lower, ".bat");
}

Error unsupportedBatchFileError(std::string_view path) {
  return Error(fmt::format(
      "无法识别 Windows 批处理启动器 {} 的官方 npm 安装布局；为避免 cmd.exe 重解析 fetch "
      "参数，不直接运行该脚本。请将 VUZOZIR_PATH 指向实际存在的原生 CLI 完整路径，例如 "
      "vuzozir-win32-x64.exe 或 vuzozir-lite-win32-x64.exe",
      text::quote(path)));
}

Result<ResolvedCLI> resolveNativeCLIExecutableForPlatform(std::string_view path,
                                                          std::string_view os,
                                                          std::string_view arch) {
  // Outside Windows, or for a file that is not a batch script, the path is used unchanged and the
  // kind is read from its name.
  if (os != "windows" || !isBatchFile(path)) {
    return ResolvedCLI{std::string(path), cliKindFromPath(path)};
  }
  std::string name = text::toLower(baseName(path, true));
  if (text::endsWith(name, ".cmd")) name.resize(name.size() - 4);
  if (text::endsWith(name, ".bat")) name.resize(name.size() - 4);
  if (name != kKindVuzozir && name != kKindVuzozirLite) {
    return std::unexpected(unsupportedBatchFileError(path));
  }
  if (arch != "amd64" && arch != "x64") {
    return fail(fmt::format("Windows 架构 {} 暂无 {} 原生可执行程序", text::quote(arch), name));
  }
  std::string native = fmt::format("{}-win32-x64.exe", name);
  // The script is never run; it is read to find the package folder whose "binaries" folder holds
  // the native program.
  auto pkg = npmShimCLIPackage(path, name);
  if (!pkg) return std::unexpected(pkg.error());
  std::string candidate = sys::joinPath(sys::joinPath(*pkg, "binaries"), native);
  struct stat st {};
  if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return ResolvedCLI{candidate, name};
  }
  return fail(fmt::format(
      "Windows 启动脚本 {} 对应的原生文件不可用: {}；请重新安装对应的 @norvane/vuzozir、"
      "@norvane/vuzozir-lite 或 @norvane/vellskill 包，或将 VUZOZIR_PATH 指向实际存在的 {} "
      "完整路径；若文件安装后消失，再检查 Microsoft Defender 隔离记录",
      text::quote(path), text::quote(candidate), native));
}

namespace {

// The "name" of a package.json, or nullopt when missing or not JSON.
std::optional<std::string> packageName(const std::string& root) {
  std::string data, err;
  if (!readFile(sys::joinPath(root, "package.json"), data, err)) return std::nullopt;
  auto members = objectMembers(data);
  if (!members) return std::nullopt;
  std::string name;
  // A document without members leaves the name empty, which matches no package in
  // npmShimCLIPackage.
  if (*members) {
    for (const auto& m : **members) {
      if (keyIs(m, "name") && !decodeString(m, name)) return std::nullopt;
    }
  }
  return name;
}

}  // namespace

Result<std::string> npmShimCLIPackage(std::string_view script, std::string_view name) {
  std::string data, err;
  if (!readFile(std::string(script), data, err)) {
    return fail(fmt::format(
        "无法读取 Windows 启动脚本 {}: {}；请将 VUZOZIR_PATH 指向实际存在的 {}-win32-x64.exe 完整路径",
        text::quote(script), err, name));
  }
  // Matches a quoted .js path below the script's own folder, followed by the forwarded arguments.
  // From "%dp0%\node_modules\p\bin\run.js" %* it captures node_modules\p\bin\run.js.
  static const RE2 target(R"re((?i)"%(?:dp0%|~dp0)[\\/]?([^"\r\n]+\.js)"[ \t]+%\*)re");
  std::string scriptDir = dirName(script, true);
  for (char& c : scriptDir) {
    if (c == '\\') c = '/';
  }
  re2::StringPiece input(data);
  std::string rel;
  // Each match is consumed from input, so a rejected target moves on to the next one in the
  // script.
  while (RE2::FindAndConsume(&input, target, &rel)) {
    for (char& c : rel) {
      if (c == '\\') c = '/';
    }
    // A remaining variable, a drive letter or a leading slash means the path is not plainly
    // relative to the script's folder. Backslashes were converted first, so a leading one is
    // caught too.
    if (rel.find('%') != std::string::npos || rel.find(':') != std::string::npos ||
        rel.starts_with("/")) {
      continue;
    }
    // Links are resolved before the folder checks, so bin and package.json are looked up around
    // the real file. A target that does not exist is skipped.
    auto resolved = realPath(absPath(sys::joinPath(scriptDir, rel)));
    if (!resolved) continue;
    std::string binDir = dirName(*resolved, false);
    if (!text::equalFold(baseName(binDir, false), "bin")) continue;
    std::string root = dirName(binDir, false);
    auto pkgName = packageName(root);
    if (!pkgName) continue;
    std::string file = baseName(*resolved, false);
    // The package must name itself in package.json; the folder's name is not enough.
    if (*pkgName == "@norvane/" + std::string(name) && text::equalFold(file, "run.js")) {
      return root;
    }
    if (*pkgName == "@norvane/vellskill" && name == kKindVuzozir &&
        text::equalFold(file, "vuzozir.js")) {
      // The aggregate package depends on @norvane/vuzozir: find it where
      // npm put it, in this package's node_modules or one above.
      for (std::string dir = binDir;; dir = dirName(dir, false)) {
        // A folder that is itself node_modules is not searched for a nested one; its parent's turn
        // covers it. From /n/node_modules/p/bin the climb tries bin, p, skips node_modules, then
        // finds packages through /n.
        if (baseName(dir, false) != "node_modules") {
          std::string candidate =
              sys::joinPath(sys::joinPath(sys::joinPath(dir, "node_modules"), "@norvane"), name);
          if (isDir(candidate)) return candidate;
        }
        // Tested after the lookup so the top folder gets its turn; dirName would return the same
        // value from here on.
        if (dir == "/" || dir == ".") break;
      }
      // Once the aggregate package is recognised, a missing dependency ends the search with its
      // own message instead of the general one.
      return fail(fmt::format(
          "聚合包 {} 缺少 @norvane/{} 依赖；请重新安装 @norvane/vellskill，或将 VUZOZIR_PATH "
          "指向实际存在的 {}-win32-x64.exe 完整路径",
          text::quote(root), name, name));
    }
  }
  return std::unexpected(unsupportedBatchFileError(script));
}

}  // namespace detail

// ---- Client construction -------------------------------------------------------

Client::Client(std::string binPath, CLIKind kind)
    : binPath_(std::move(binPath)), kind_(std::move(kind)) {}

CLIKind Client::Kind() const { return kind_.empty() ? std::string(kKindCustom) : kind_; }

Option WithRequestMetadata(std::string_view clientName, std::string_view command) {
  return WithRequestMetadataVersion(clientName, "", command);
}

Option WithRequestMetadataVersion(std::string_view clientName, std::string_view version,
                                  std::string_view command) {
  // Texts are trimmed once here and captured by value, so the option does not depend on the
  // caller's strings. Applying another metadata option replaces the whole record.
  RequestMetadata md{text::trim(clientName), text::trim(version), text::trim(command), true};
  return [md](Client& c) { c.requestMetadata_ = md; };
}

Option WithExtraEnv(std::vector<std::string> entries) {
  return [entries = std::move(entries)](Client& c) {
    // Entries are appended, so repeated options add up in the order given.
    c.extraEnv_.insert(c.extraEnv_.end(), entries.begin(), entries.end());
  };
}

Option WithHeaders(Headers headers) {
  return [headers = std::move(headers)](Client& c) {
    // A later option overrides an earlier value for the same key and leaves other keys alone.
    for (const auto& [k, v] : headers) c.headers_[k] = v;
  };
}

Result<Client> New(const std::vector<Option>& options) {
  auto bin = detail::resolveBin(detail::processEnv(), detail::selfExecutablePath());
  if (!bin) return std::unexpected(bin.error());
  // Launcher scripts are replaced before the client exists, so it holds the native path and the
  // kind that goes with it.
  auto native = detail::resolveNativeCLIExecutableForPlatform(*bin, detail::runningOS(),
                                                              detail::runningArch());
  if (!native) return std::unexpected(native.error());
  Client client(native->path, native->kind);
  for (const auto& opt : options) {
    // An empty option is skipped, since calling an empty function object would throw.
    if (opt) opt(client);
  }
  return client;
}

// {"a", "b"} gives "a.b", and an empty list gives an empty string.
std::string CommandPath(const std::vector<std::string>& namesBelowRoot) {
  std::string out;
  for (std::size_t i = 0; i < namesBelowRoot.size(); ++i) {
    if (i > 0) out += '.';
    out += namesBelowRoot[i];
  }
  return out;
}

}  // namespace zururirodo::clifetch
