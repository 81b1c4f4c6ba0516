/*
 * Resolves the workbook library's functions by name into a table of pointers and shares one load
 * result, success or error, across the process.
 */
#define ZR_XLSXWRITER_LOADER
#include "metrictemplate/internal/xlsxwriter_api.h"

#include <cstdlib>

#include "base/dynlib.h"

namespace zururirodo::metrictemplate::detail {

Result<XlsxWriterAPI> openXlsxWriter(const char* library, const char* package) {
  dynlib::Loader loader(library, package);
  XlsxWriterAPI api{};
#define ZR_XLSXWRITER_RESOLVE(fn) loader.resolve(api.fn, #fn);
  ZR_XLSXWRITER_FUNCTIONS(ZR_XLSXWRITER_RESOLVE)
#undef ZR_XLSXWRITER_RESOLVE
  return loader.result(api);
}

const Result<XlsxWriterAPI>& loadXlsxWriter() {
  // An error result is kept too, so later calls return it without retrying.
  static const Result<XlsxWriterAPI> api = openXlsxWriter(kXlsxWriterLibrary, kXlsxWriterPackage);
  return api;
}

const XlsxWriterAPI& xlsxWriter() {
  const auto& api = loadXlsxWriter();
  // Callers check loadXlsxWriter first, since a failed load ends the process here.
  if (!api) std::abort();
  return *api;
}

}  // namespace zururirodo::metrictemplate::detail
