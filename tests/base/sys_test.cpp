// Path and file helpers: lexical forms as Go's path/filepath gives them,
// temporary files named the way os.CreateTemp names them, and the bound on
// what one read brings into memory.
#include "base/sys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace zururirodo::sys {
namespace {

using ::testing::MatchesRegex;

// The folders need not exist: the expected results follow from the text alone.
TEST(Paths, CleanJoinAndParentAsFilepath) {
  struct Case {
    std::string in, clean;
  };
  // In a/b/../../.. two steps up cancel b and a, and the third has nothing left to cancel, so the
  // relative path keeps it as "..". A rooted path has nothing above "/", so /../a/b/.. drops its
  // first ".." and ends as /a.
  const Case cases[] = {
      {"", "."},          {"a", "a"},       {"/", "/"},
      {"/a", "/a"},       {"a//b/./c/", "a/b/c"}, {"a/b/../../..", ".."},
      {"/../a/b/..", "/a"}, {"./x", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cleanPath(c.in), c.clean) << c.in;
  }
  EXPECT_EQ(parentDir("a/b"), "a");
  EXPECT_EQ(parentDir("a//b"), "a");
  EXPECT_EQ(parentDir("/b"), "/");
  EXPECT_EQ(parentDir("b"), ".");

  // An empty element adds no slash: "" joined with b/./c gives b/c, not the rooted /b/c. Two empty
  // elements give "", whereas cleanPath turns an empty text into ".". The result is cleaned as a
  // whole, so ../z can cancel the y of the first element.
  EXPECT_EQ(joinPath("a", "b"), "a/b");
  EXPECT_EQ(joinPath("a/", "/b"), "a/b");
  EXPECT_EQ(joinPath("/x/y", "../z"), "/x/z");
  EXPECT_EQ(joinPath("", "b/./c"), "b/c");
  EXPECT_EQ(joinPath("a", ""), "a");
  EXPECT_EQ(joinPath("", ""), "");
}

TEST(Paths, AbsoluteAgainstTheCurrentFolder) {
  auto abs = absolutePath("x/../y");
  ASSERT_TRUE(abs);
  // The expected side is cleaned too, since a current folder of "/" would otherwise give //y.
  EXPECT_EQ(*abs, cleanPath(currentDir() + "/y"));
  EXPECT_EQ(absolutePath("/a/./b/").value(), "/a/b");
}

TEST(Files, CreateTempNamesLikeCreateTempAndReportsThePattern) {
  const std::string dir = ::testing::TempDir();
  auto made = createTemp(dir, ".zr-", ".xlsx");
  ASSERT_TRUE(made) << made.error().message();
  // Six letters or digits stand between prefix and suffix. TempDir may end in a slash, and the
  // path must still hold no double slash.
  EXPECT_THAT(made->path, MatchesRegex(".*/\\.zr-[A-Za-z0-9]{6}\\.xlsx"));
  EXPECT_EQ(made->path.find("//"), std::string::npos);
  ::close(made->fd);
  std::filesystem::remove(made->path);

  // The message is compared in full, so the folder has to end in a slash here. The * marks where
  // the generated part would have stood.
  const std::string base = dir.ends_with('/') ? dir : dir + "/";
  auto missing = createTemp(base + "no/such", "p-", ".s");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "createtemp " + base + "no/such/p-*.s: no such file or directory");
  EXPECT_TRUE(isNotExist(missing.error()));
  EXPECT_FALSE(isExist(missing.error()));
}

TEST(Files, MkdirAllMakesAncestorsAndRefusesAFileOnTheWay) {
  // The process id keeps test processes that run at the same time out of each other's folders.
  const std::filesystem::path root =
      std::filesystem::path(::testing::TempDir()) / ("zr-mkdir-" + std::to_string(::getpid()));
  ASSERT_TRUE(mkdirAll((root / "a/b/c").string(), 0755));
  EXPECT_TRUE(std::filesystem::is_directory(root / "a/b/c"));
  ASSERT_TRUE(mkdirAll((root / "a/b").string(), 0755));  // already there
  std::ofstream((root / "f").string()) << "x";
  // f is a file, so making f/g fails at f; the error names that ancestor and not the folder asked
  // for.
  auto blocked = mkdirAll((root / "f/g").string(), 0755);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "mkdir " + (root / "f").string() + ": not a directory");
  std::filesystem::remove_all(root);
}

TEST(Output, FlushOutputNamesTheFailedWrite) {
  std::ostringstream good;
  good << "x";
  EXPECT_TRUE(flushOutput(good));
  std::ostringstream bad;
  bad.setstate(std::ios::badbit);
  auto st = flushOutput(bad);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "写入标准输出失败");
}

TEST(ReadLimit, FromTheEnvironmentValue) {
  struct Case {
    const char* value;
    std::optional<std::size_t> want;  // nullopt: refused
  };
  // The suffixes multiply by powers of 1024: 64K is 65536. The last two numbers overflow at
  // different steps: the first does not fit in 64 bits at all, while the digits of the second fit
  // and leave the range once multiplied by 2^30. Both have to be refused, not wrapped round to a
  // small limit.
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
      // rfind from position 0 looks at the front only, so this tests the prefix and leaves the
      // rest of the message open.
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

  // The limit is inclusive: 100000 bytes pass under 100000 and fail under 99999. In the message,
  // 99999 / 1024 = 97.655... is shown as 97.66.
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

TEST(UserConfigDir, PerPlatform) {
  std::map<std::string, std::string> env{{"HOME", "/home/u"}, {"AppData", "C:\\Users\\u\\AppData\\Roaming"}};
  // env is captured by reference, so the changes made to it further down reach the same lookup.
  auto lookup = [&](std::string_view k) -> std::optional<std::string> {
    auto it = env.find(std::string(k));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(userConfigDir(lookup, "darwin"), "/home/u/Library/Application Support");
  EXPECT_EQ(userConfigDir(lookup, "linux"), "/home/u/.config");
  EXPECT_EQ(userConfigDir(lookup, "windows"), "C:\\Users\\u\\AppData\\Roaming");
  env["XDG_CONFIG_HOME"] = "/xdg";
  EXPECT_EQ(userConfigDir(lookup, "linux"), "/xdg");
  // A relative folder would depend on the working folder: the user's folder
  // cannot be told (the usage statistics then fall back to ~/.config).
  env["XDG_CONFIG_HOME"] = "relative/xdg";
  // HOME is still set here, yet the result is empty: a relative XDG_CONFIG_HOME is refused, not
  // passed over in favour of HOME.
  EXPECT_EQ(userConfigDir(lookup, "linux"), std::nullopt);
  env.clear();
  EXPECT_EQ(userConfigDir(lookup, "linux"), std::nullopt);
}

}  // namespace
}  // namespace zururirodo::sys
