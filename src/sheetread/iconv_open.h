#pragma once
// Opening a decoder into UTF-8 by the first of several names: C libraries
// spell some code pages differently (glibc's iconv and macOS's libiconv
// agree on CP936, CP949, CP950, GB18030 and MACINTOSH, not on every alias).
#include <iconv.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace zururirodo::sheetread {

inline const iconv_t kNoDecoder = reinterpret_cast<iconv_t>(-1);

// iconv_open("UTF-8", name) for each name in turn; kNoDecoder when the C
// library knows none of them.
iconv_t openDecoder(const std::vector<std::string>& names);
iconv_t openDecoder(std::initializer_list<const char*> names);

}  // namespace zururirodo::sheetread
