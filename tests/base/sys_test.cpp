// The bound on what one read brings into memory.
#include "base/sys.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace zururirodo::sys {
namespace {

TEST(ReadLimit, FromTheEnvironmentValue) {
  struct Case {
    const char* value;
    std::optional<std::size_t> want;  // nullopt: refused
  };
  const Case cases[] = {
      {nullptr, kDefaultReadLimit},
      {"", kDefaultReadLimit},
      {"1", 1},
      {" 4096 ", 4096},
      {"64K", 64u << 10},
      {"512m", 512u << 20},
      {"2G", std::size_t{2} << 30},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"1.5M", std::nullopt},
      {"10MB", std::nullopt},
      {"M", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"99999999999999999G", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = parseReadLimit(c.value);
    const std::string label = c.value ? c.value : "(unset)";
    if (!c.want) {
      ASSERT_FALSE(got) << label;
      EXPECT_EQ(got.error().message().rfind("环境变量 ZURURIRODO_MAX_READ_BYTES 的值无效: ", 0), 0u)
          << got.error().message();
      continue;
    }
    ASSERT_TRUE(got) << label << ": " << got.error().message();
    EXPECT_EQ(*got, *c.want) << label;
  }
}

TEST(ReadLimit, SizeTexts) {
  EXPECT_EQ(byteSizeText(0), "0 字节");
  EXPECT_EQ(byteSizeText(1023), "1023 字节");
  EXPECT_EQ(byteSizeText(1024), "1 KiB");
  EXPECT_EQ(byteSizeText(1536), "1.5 KiB");
  EXPECT_EQ(byteSizeText(kDefaultReadLimit), "256 MiB");
  EXPECT_EQ(byteSizeText(std::size_t{3} << 30), "3 GiB");
  EXPECT_EQ(tooLargeError("标准输入", 1 << 20).message(),
            "标准输入超过 1 MiB 的读取上限（可通过环境变量 ZURURIRODO_MAX_READ_BYTES 调大）");
}

TEST(ReadLimit, WholeFileStopsAtTheLimit) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("zr-sys-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "body.json").string();
  std::ofstream(file, std::ios::binary) << std::string(100000, 'x');

  auto exact = readWholeFile(file, 100000);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->size(), 100000u);

  auto over = readWholeFile(file, 99999);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "文件 " + file +
                                        " 超过 97.66 KiB 的读取上限（可通过环境变量 "
                                        "ZURURIRODO_MAX_READ_BYTES 调大）");

  // An endless source ends at the limit instead of exhausting memory.
  auto zero = readWholeFile("/dev/zero", 1 << 20);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message().rfind("文件 /dev/zero 超过 1 MiB 的读取上限", 0), 0u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zururirodo::sys
