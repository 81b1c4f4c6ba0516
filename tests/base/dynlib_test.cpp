/*
 * Loads shared libraries at run time and checks both the symbols they give and the text of the
 * errors. A Loader is built from a file name and a package name, fills the slots of a Table
 * through resolve, and gives up its verdict in result, so result has to come last. The second test
 * compares the candidate paths and install hints that locate returns, then passes hand-made
 * Locations to open. It needs a glibc system, since libc.so.6 serves as the library that is
 * present.
 */
#include "base/dynlib.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zururirodo::dynlib {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The slot types come from the declaration of strlen, so a call through the table has the right
// signature. The null defaults let a test tell a slot that was filled from one that was left
// alone.
struct Table {
  decltype(&::strlen) length = nullptr;
  decltype(&::strlen) missing = nullptr;
};

TEST(Dynlib, ResolvesATableAndNamesWhatIsMissing) {
  {
    Loader l("libc.so.6", "libc6");
    Table t;
    l.resolve(t.length, "strlen");
    auto got = l.result(t);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->length("abc"), 3u);
  }
  {
    Loader l("libc.so.6", "libc6");
    Table t;
    l.resolve(t.missing, "zr_no_such_symbol");
    l.resolve(t.length, "strlen");  // skipped after the first failure
    auto got = l.result(t);
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().message(), StartsWith("无法加载 libc.so.6（请安装 Debian 软件包 libc6）: "));
    EXPECT_THAT(got.error().message(), HasSubstr("zr_no_such_symbol"));
    // strlen does exist in this library, so a null slot here shows that the earlier failure
    // stopped the lookup.
    EXPECT_EQ(t.length, nullptr);
  }
  {
    Loader l("libzr-missing.so.7", "libzr-missing7");
    Table t;
    l.resolve(t.length, "strlen");
    auto got = l.result(t);
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().message(),
                StartsWith("无法加载 libzr-missing.so.7（请安装 Debian 软件包 libzr-missing7）: "));
    EXPECT_EQ(t.length, nullptr);
  }
}

TEST(Dynlib, EveryLibraryHasItsFileNamesAndInstallHintPerPlatform) {
  struct Case {
    Library library;
    Layout layout;
    std::vector<std::string> files;
    const char* hint;
  };
  const Case cases[] = {
      {Library::XlsxWriter, Layout::Debian, {"libxlsxwriter.so.4"}, "请安装 Debian 软件包 libxlsxwriter4"},
      {Library::Curl, Layout::Debian, {"libcurl.so.4"}, "请安装 Debian 软件包 libcurl4"},
      {Library::Crypto, Layout::Debian, {"libcrypto.so.3"}, "请安装 Debian 软件包 libssl3"},
      {Library::XlsxWriter,
       Layout::Homebrew,
       {"/opt/homebrew/opt/libxlsxwriter/lib/libxlsxwriter.dylib",
        "/usr/local/opt/libxlsxwriter/lib/libxlsxwriter.dylib", "libxlsxwriter.dylib"},
       "请安装 Homebrew 软件包 libxlsxwriter"},
      {Library::Curl,
       Layout::Homebrew,
       {"/opt/homebrew/opt/curl/lib/libcurl.4.dylib", "/usr/local/opt/curl/lib/libcurl.4.dylib",
        "libcurl.4.dylib"},
       "请安装 Homebrew 软件包 curl"},
      // No bare name: macOS's own libcrypto ends a process that loads it.
      {Library::Crypto,
       Layout::Homebrew,
       {"/opt/homebrew/opt/openssl@3/lib/libcrypto.3.dylib",
        "/usr/local/opt/openssl@3/lib/libcrypto.3.dylib"},
       "请安装 Homebrew 软件包 openssl@3"},
  };
  for (const Case& c : cases) {
    const Location l = locate(c.library, c.layout);
    SCOPED_TRACE(l.name);
    EXPECT_EQ(l.files, c.files);
    EXPECT_EQ(l.hint, c.hint);
    // The name is the last candidate without its folders. For a bare name rfind gives npos, and
    // adding 1 wraps to 0, so the whole string is compared.
    EXPECT_EQ(l.name, c.files.back().substr(c.files.back().rfind('/') + 1));
  }
  EXPECT_EQ(platformLayout(), Layout::Debian);  // this machine's

  // Every file is tried; the message names the library and the hint.
  Location missing{{"/no/such/libzr.dylib", "libzr-missing.dylib"}, "libzr-missing.dylib",
                   "请安装 Homebrew 软件包 zr"};
  auto got = open(missing);
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(),
              StartsWith("无法加载 libzr-missing.dylib（请安装 Homebrew 软件包 zr）: "));
  EXPECT_THAT(got.error().message(), HasSubstr("libzr-missing.dylib"));
  // The first path does not exist, so success here means that open went on to the second
  // candidate.
  EXPECT_TRUE(open(Location{{"/no/such/libc.so.6", "libc.so.6"}, "libc.so.6", "-"}));
}

}  // namespace
}  // namespace zururirodo::dynlib
