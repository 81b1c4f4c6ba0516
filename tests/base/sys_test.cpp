// Path and file helpers: lexical forms as Go's path/filepath gives them, and
// temporary files named the way os.CreateTemp names them.
#include "base/sys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zururirodo::sys {
namespace {

using ::testing::MatchesRegex;

TEST(Paths, CleanJoinAndParentAsFilepath) {
  struct Case {
    std::string in, clean;
  };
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
  EXPECT_EQ(*abs, cleanPath(currentDir() + "/y"));
  EXPECT_EQ(absolutePath("/a/./b/").value(), "/a/b");
}

TEST(Files, CreateTempNamesLikeCreateTempAndReportsThePattern) {
  const std::string dir = ::testing::TempDir();
  auto made = createTemp(dir, ".zr-", ".xlsx");
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_THAT(made->path, MatchesRegex(".*/\\.zr-[A-Za-z0-9]{6}\\.xlsx"));
  EXPECT_EQ(made->path.find("//"), std::string::npos);
  ::close(made->fd);
  std::filesystem::remove(made->path);

  const std::string base = dir.ends_with('/') ? dir : dir + "/";
  auto missing = createTemp(base + "no/such", "p-", ".s");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "createtemp " + base + "no/such/p-*.s: no such file or directory");
  EXPECT_TRUE(isNotExist(missing.error()));
  EXPECT_FALSE(isExist(missing.error()));
}

TEST(Files, MkdirAllMakesAncestorsAndRefusesAFileOnTheWay) {
  const std::filesystem::path root =
      std::filesystem::path(::testing::TempDir()) / ("zr-mkdir-" + std::to_string(::getpid()));
  ASSERT_TRUE(mkdirAll((root / "a/b/c").string(), 0755));
  EXPECT_TRUE(std::filesystem::is_directory(root / "a/b/c"));
  ASSERT_TRUE(mkdirAll((root / "a/b").string(), 0755));  // already there
  std::ofstream((root / "f").string()) << "x";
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

}  // namespace
}  // namespace zururirodo::sys
