#define ZR_XLSXWRITER_LOADER
#include "metrictemplate/internal/xlsxwriter_api.h"

#include <dlfcn.h>

#include <cstdlib>
#include <type_traits>

#include <fmt/format.h>

namespace zururirodo::metrictemplate::detail {
namespace {

Error loadError(const char* library, const char* package, const char* cause) {
  return Error(fmt::format("无法加载 {}（请安装 Debian 软件包 {}）: {}", library, package,
                           cause != nullptr ? cause : "unknown error"));
}

}  // namespace

Result<XlsxWriterAPI> openXlsxWriter(const char* library, const char* package) {
  // Never closed: the table points into it for the rest of the process.
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(loadError(library, package, ::dlerror()));
  XlsxWriterAPI api{};
  const char* missing = nullptr;
  auto resolve = [&](auto& slot, const char* symbol) {
    if (missing != nullptr) return;
    ::dlerror();
    void* p = ::dlsym(handle, symbol);
    if (p == nullptr) {
      missing = ::dlerror();
      if (missing == nullptr) missing = symbol;
      return;
    }
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
  };
#define ZR_XLSXWRITER_RESOLVE(fn) resolve(api.fn, #fn);
  ZR_XLSXWRITER_FUNCTIONS(ZR_XLSXWRITER_RESOLVE)
#undef ZR_XLSXWRITER_RESOLVE
  if (missing != nullptr) {
    const Error e = loadError(library, package, missing);
    ::dlclose(handle);
    return std::unexpected(e);
  }
  return api;
}

const Result<XlsxWriterAPI>& loadXlsxWriter() {
  static const Result<XlsxWriterAPI> api = openXlsxWriter(kXlsxWriterLibrary, kXlsxWriterPackage);
  return api;
}

const XlsxWriterAPI& xlsxWriter() {
  const auto& api = loadXlsxWriter();
  if (!api) std::abort();
  return *api;
}

}  // namespace zururirodo::metrictemplate::detail
