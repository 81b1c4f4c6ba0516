#pragma once
// Shared libraries loaded on first use instead of at start-up: a library
// only a few commands need should not make every run pay for loading and
// relocating it. A loaded library is never closed; the function tables
// resolved from it live for the whole process.
#include "base/error.h"

namespace zururirodo::dynlib {

// dlopen(library), or the error naming the library and the Debian package
// that provides it: "无法加载 <library>（请安装 Debian 软件包 <package>）: <cause>".
Result<void*> open(const char* library, const char* package);

// Opens a library and fills a table of function pointers from it. The first
// failure (library or symbol missing) is kept and every later step is
// skipped.
class Loader {
 public:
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

  const char* library_;
  const char* package_;
  void* handle_ = nullptr;
  bool failed_ = false;
  Error error_;
};

}  // namespace zururirodo::dynlib
