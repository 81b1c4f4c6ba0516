#define ZR_XLSXWRITER_LOADER
#include "metrictemplate/internal/xlsxwriter_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace zururirodo::metrictemplate::detail {
namespace {

using ::testing::HasSubstr;

TEST(XlsxWriterAPI, LoadsEveryFunctionFromTheInstalledLibrary) {
  const auto& api = loadXlsxWriter();
  ASSERT_TRUE(api) << api.error().message();
#define ZR_EXPECT_SLOT(fn) EXPECT_NE(api->fn, nullptr) << #fn;
  ZR_XLSXWRITER_FUNCTIONS(ZR_EXPECT_SLOT)
#undef ZR_EXPECT_SLOT
  // The slots hold the library's own functions, not just any symbol.
  EXPECT_STREQ(api->lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED),
               "Memory error, failed to malloc() required memory.");
  EXPECT_EQ(&xlsxWriter(), &*api);
}

TEST(XlsxWriterAPI, NamesLibraryAndPackageWhenLoadingFails) {
  struct Case {
    const char* library;
    const char* cause;  // part of the loader's reason
  };
  const Case cases[] = {
      {"libzururirodo-absent.so.9", "libzururirodo-absent.so.9"},
      // Present, but not the workbook library: the first missing function is named.
      {"libm.so.6", "workbook_new_opt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    auto api = openXlsxWriter(c.library, "some-package");
    ASSERT_FALSE(api);
    EXPECT_THAT(api.error().message(),
                HasSubstr(std::string("无法加载 ") + c.library + "（请安装 Debian 软件包 some-package）: "));
    EXPECT_THAT(api.error().message(), HasSubstr(c.cause));
  }
}

}  // namespace
}  // namespace zururirodo::metrictemplate::detail
