/*
 * Opens a decoder from a list of code page names and runs short byte strings through iconv, so
 * each result shows whether a name was found and what it decodes to.
 */
#include "sheetread/iconv_open.h"

#include <gtest/gtest.h>

#include <string>

namespace zururirodo::sheetread {
namespace {

// Decodes in with a decoder opened by names.
std::string decode(std::initializer_list<const char*> names, std::string in) {
  const iconv_t cd = openDecoder(names);
  if (cd == kNoDecoder) return "<none>";
  // Four output bytes per input byte, so iconv does not stop for lack of room.
  std::string out(in.size() * 4, '\0');
  char* src = in.data();
  char* dst = out.data();
  std::size_t srcLeft = in.size(), dstLeft = out.size();
  const std::size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  ::iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) return "<bad>";
  out.resize(out.size() - dstLeft);
  return out;
}

TEST(OpenDecoder, TakesTheFirstNameTheCLibraryKnows) {
  EXPECT_EQ(decode({"ZR-NO-SUCH-CODE-PAGE", "CP936"}, "\xD6\xD0"), "中");
  EXPECT_EQ(decode({"CP936", "GBK"}, "\xD6\xD0"), "中");
  // A four-byte sequence for U+0080, which is C2 80 in UTF-8.
  EXPECT_EQ(decode({"GB18030"}, "\x81\x30\x81\x30"), "\xC2\x80");
  EXPECT_EQ(decode({"MACINTOSH"}, "\x8E"), "é");
  EXPECT_EQ(decode({"CP950"}, "\xA4\xA4"), "中");
  EXPECT_EQ(decode({"CP949"}, "\xB0\xA1"), "가");
  EXPECT_EQ(decode({"ZR-NO-SUCH-CODE-PAGE"}, "x"), "<none>");
  EXPECT_EQ(decode({}, "x"), "<none>");
}

}  // namespace
}  // namespace zururirodo::sheetread
