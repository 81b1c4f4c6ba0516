/*
 * Turns dlopen and dlsym failures into errors with an install hint; Loader opens in its
 * constructor, and after its first failure lookups return null.
 */
#include "base/dynlib.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace zururirodo::dynlib {
namespace {

Error loadError(const char* library, const char* package, const char* cause) {
  return Error(fmt::format("无法加载 {}（请安装 Debian 软件包 {}）: {}", library, package,
                           cause != nullptr ? cause : "unknown error"));
}

}  // namespace

Result<void*> open(const char* library, const char* package) {
  // RTLD_NOW makes unresolved symbols fail here, with a message, not at a later call.
  void* h = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return std::unexpected(loadError(library, package, ::dlerror()));
  return h;
}

Loader::Loader(const char* library, const char* package) : library_(library), package_(package) {
  auto h = open(library, package);
  if (h) {
    handle_ = *h;
  } else {
    failed_ = true;
    error_ = h.error();
  }
}

void* Loader::lookup(const char* symbol) {
  if (failed_) return nullptr;
  ::dlerror();
  void* p = ::dlsym(handle_, symbol);
  if (p == nullptr) {
    // The dlerror call before dlsym cleared older text; a symbol whose value is null leaves none,
    // so its name becomes the cause.
    const char* cause = ::dlerror();
    failed_ = true;
    error_ = loadError(library_, package_, cause != nullptr ? cause : symbol);
  }
  return p;
}

}  // namespace zururirodo::dynlib
