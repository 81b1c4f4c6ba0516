#pragma once
// Shared libraries loaded on first use instead of at start-up: a library
// only a few commands need should not make every run pay for loading and
// relocating it. A loaded library is never closed; the function tables
// resolved from it live for the whole process.
#include <string>
#include <vector>

#include "base/error.h"

namespace zururirodo::dynlib {

// The libraries loaded this way.
enum class Library { XlsxWriter, Curl, Crypto };

// How a platform names its libraries: Linux sonames from Debian packages, or
// macOS dylibs from Homebrew formulas.
enum class Layout { Debian, Homebrew };

// This build's layout.
Layout platformLayout();

// Where a library is looked for and what the user installs to get it.
struct Location {
  std::vector<std::string> files;  // dlopen names, tried in order
  std::string name;                // the library as messages name it
  std::string hint;                // e.g. "请安装 Debian 软件包 libcurl4"
};

// The one table of library file names and install hints.
Location locate(Library library, Layout layout = platformLayout());

// dlopen(library), or the error naming the library and the Debian package
// that provides it: "无法加载 <library>（请安装 Debian 软件包 <package>）: <cause>".
Result<void*> open(const char* library, const char* package);
// The first of the location's files that opens, or the error naming the
// library and the hint: "无法加载 <name>（<hint>）: <cause>".
Result<void*> open(const Location& location);

// Opens a library and fills a table of function pointers from it. The first
// failure (library or symbol missing) is kept and every later step is
// skipped.
class Loader {
 public:
  explicit Loader(const Location& location);
  Loader(const char* library, const char* package);

  template <class F>
  void resolve(F& slot, const char* symbol) {
    slot = reinterpret_cast<F>(lookup(symbol));
  }

  // The table, or the first failure.
  template <class T>
  Result<T> result(const T& table) const {
    if (failed_) return std::unexpected(error_);
    return table;
  }

 private:
  void* lookup(const char* symbol);

  Location location_;
  void* handle_ = nullptr;
  bool failed_ = false;
  Error error_;
};

}  // namespace zururirodo::dynlib
