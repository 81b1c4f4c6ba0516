#include "base/dynlib.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include "zr_config.h"

namespace zururirodo::dynlib {
namespace {

Error loadError(const Location& l, const char* cause) {
  return Error(fmt::format("无法加载 {}（{}）: {}", l.name, l.hint,
                           cause != nullptr ? cause : "unknown error"));
}

Location debian(const char* library, const char* package) {
  return Location{{library}, library, fmt::format("请安装 Debian 软件包 {}", package)};
}

// A Homebrew formula's library: under the formula's own prefix (keg-only
// formulas such as curl and openssl@3 are linked nowhere else) on Arm
// (/opt/homebrew) and on Intel (/usr/local).
Location homebrew(const char* file, const char* formula, bool bareName) {
  Location l;
  for (const char* prefix : {"/opt/homebrew", "/usr/local"}) {
    l.files.push_back(fmt::format("{}/opt/{}/lib/{}", prefix, formula, file));
  }
  if (bareName) l.files.emplace_back(file);
  l.name = file;
  l.hint = fmt::format("请安装 Homebrew 软件包 {}", formula);
  return l;
}

}  // namespace

Layout platformLayout() { return ZR_HOMEBREW_LIBRARIES ? Layout::Homebrew : Layout::Debian; }

Location locate(Library library, Layout layout) {
  const bool brew = layout == Layout::Homebrew;
  switch (library) {
    case Library::XlsxWriter:
      return brew ? homebrew("libxlsxwriter.dylib", "libxlsxwriter", true)
                  : debian("libxlsxwriter.so." ZR_XLSXWRITER_SOVERSION,
                           "libxlsxwriter" ZR_XLSXWRITER_SOVERSION);
    case Library::Curl:
      // The system's own libcurl serves when the formula is missing.
      return brew ? homebrew("libcurl.4.dylib", "curl", true) : debian("libcurl.so.4", "libcurl4");
    case Library::Crypto:
      // Never the bare name on macOS: the system's libcrypto aborts a
      // process that loads it without a version.
      return brew ? homebrew("libcrypto.3.dylib", "openssl@3", false)
                  : debian("libcrypto.so.3", "libssl3");
  }
  return {};
}

Result<void*> open(const Location& location) {
  const char* cause = nullptr;
  for (const std::string& file : location.files) {
    if (void* h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    cause = ::dlerror();
  }
  return std::unexpected(loadError(location, cause));
}

Result<void*> open(const char* library, const char* package) {
  return open(debian(library, package));
}

Loader::Loader(const Location& location) : location_(location) {
  auto h = open(location_);
  if (h) {
    handle_ = *h;
  } else {
    failed_ = true;
    error_ = h.error();
  }
}

Loader::Loader(const char* library, const char* package) : Loader(debian(library, package)) {}

void* Loader::lookup(const char* symbol) {
  if (failed_) return nullptr;
  ::dlerror();
  void* p = ::dlsym(handle_, symbol);
  if (p == nullptr) {
    const char* cause = ::dlerror();
    failed_ = true;
    error_ = loadError(location_, cause != nullptr ? cause : symbol);
  }
  return p;
}

}  // namespace zururirodo::dynlib
