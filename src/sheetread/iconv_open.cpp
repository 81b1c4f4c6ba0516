/*
 * One loop serves both overloads and stops at the first name iconv accepts, so order matters.
 */
#include "sheetread/iconv_open.h"

namespace zururirodo::sheetread {

iconv_t openDecoder(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const iconv_t cd = ::iconv_open("UTF-8", name.c_str());
    // The caller must release it with iconv_close.
    if (cd != kNoDecoder) return cd;
  }
  // An empty list also ends here.
  return kNoDecoder;
}

iconv_t openDecoder(std::initializer_list<const char*> names) {
  return openDecoder(std::vector<std::string>(names.begin(), names.end()));
}

}  // namespace zururirodo::sheetread
