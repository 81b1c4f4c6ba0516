/*
 * Fills a table of libxlsxwriter function pointers at run time, from a library the caller names
 * or, once per process, from the located one.
 */
#define ZR_XLSXWRITER_LOADER
#include "metrictemplate/internal/xlsxwriter_api.h"

#include <cstdlib>
#include <string_view>

#include "base/dynlib.h"
#include "zr_config.h"

namespace zururirodo::metrictemplate::detail {

namespace {

Result<XlsxWriterAPI> resolveFrom(dynlib::Loader& loader) {
  XlsxWriterAPI api{};
// One name serves as both table member and looked-up symbol, so the two cannot drift apart.
#define ZR_XLSXWRITER_RESOLVE(fn) loader.resolve(api.fn, #fn);
  ZR_XLSXWRITER_FUNCTIONS(ZR_XLSXWRITER_RESOLVE)
#undef ZR_XLSXWRITER_RESOLVE
  return loader.result(api);
}

}  // namespace

Result<XlsxWriterAPI> openXlsxWriter(const char* library, const char* package) {
  dynlib::Loader loader(library, package);
  return resolveFrom(loader);
}

const Result<XlsxWriterAPI>& loadXlsxWriter() {
  // Initialised once, even under concurrent first calls; a failure is kept too, so later calls
  // return the same error without retrying.
  static const Result<XlsxWriterAPI> api = [] {
    // The table's soname is the one these headers declare.
    static_assert(std::string_view(LXW_SOVERSION) == ZR_XLSXWRITER_SOVERSION);
    dynlib::Loader loader(dynlib::locate(dynlib::Library::XlsxWriter));
    return resolveFrom(loader);
  }();
  return api;
}

const XlsxWriterAPI& xlsxWriter() {
  const auto& api = loadXlsxWriter();
  // There is no error return here: call loadXlsxWriter() first where a failed load must be
  // reported.
  if (!api) std::abort();
  return *api;
}

}  // namespace zururirodo::metrictemplate::detail
