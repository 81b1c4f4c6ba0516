/*
 * Checks that a library's symbols can be resolved into a table of function pointers and that the
 * first failure is kept until result is asked for. Each block uses its own loader: a full success,
 * a missing symbol and a missing library.
 */
#include "base/dynlib.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace zururirodo::dynlib {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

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
    // libc does have strlen, but the pointer stays null because the failed lookup came first.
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
    // Resolving after a failed load is allowed: the pointer stays null and the error comes from
    // result.
    EXPECT_EQ(t.length, nullptr);
  }
}

}  // namespace
}  // namespace zururirodo::dynlib
