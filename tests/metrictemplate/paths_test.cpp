// Where a normalize run writes: defaults next to the input and the refusal
// to overwrite the customer's file.
#include "metrictemplate/internal/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zururirodo::metrictemplate {
namespace {

// Success gives an empty string, so a case expects success by leaving its wanted message blank.
// The error is read only when there is one.
template <class T>
std::string messageOf(const Result<T>& r) {
  return r ? "" : r.error().message();
}

TEST(OutputPaths, Defaults) {
  struct Case {
    std::string what;
    bool checkOnly;
    bool outputGiven;
    std::string output, out, report, input;
    std::string wantOut, wantReport, wantError;
  };
  // A default is the trimmed input without its last extension plus a fixed ending:
  // dir/metrics.xlsx gives dir/metrics.standard_metrics.xlsx. For .xlsx nothing is left before the
  // ending, so standard_metrics takes the place of the name. The dot in v1.2/metrics belongs to
  // the folder and cuts nothing. The report is named after the output, so out/std.xlsx gives
  // out/std.report.json. A check-only run trims the paths it is given but fills in no defaults.
  const std::vector<Case> cases = {
      {"defaults next to the input", false, false, "json-v1", "", "", "dir/metrics.xlsx",
       "dir/metrics.standard_metrics.xlsx", "dir/metrics.standard_metrics.report.json", ""},
      {"input trimmed", false, false, "json-v1", "", "", "  metrics.csv \t",
       "metrics.standard_metrics.xlsx", "metrics.standard_metrics.report.json", ""},
      {"report follows --out", false, false, "json-v1", " out/std.xlsx ", "", "m.xlsx",
       "out/std.xlsx", "out/std.report.json", ""},
      {"both given", false, false, "json-v1", "o.xlsx", " r.json ", "m.xlsx", "o.xlsx", "r.json",
       ""},
      {"input that is only an extension", false, false, "json-v1", "", "", ".xlsx",
       "standard_metrics.standard_metrics.xlsx", "standard_metrics.standard_metrics.report.json",
       ""},
      {"only an extension inside a folder", false, false, "json-v1", "", "", "in/.xlsx",
       "in/standard_metrics.standard_metrics.xlsx",
       "in/standard_metrics.standard_metrics.report.json", ""},
      {"no extension", false, false, "json-v1", "", "", "metrics", "metrics.standard_metrics.xlsx",
       "metrics.standard_metrics.report.json", ""},
      {"dot in a folder name only", false, false, "json-v1", "", "", "v1.2/metrics",
       "v1.2/metrics.standard_metrics.xlsx", "v1.2/metrics.standard_metrics.report.json", ""},
      {"check-only keeps blank paths", true, false, "json-v1", "", "", "m.xlsx", "", "", ""},
      {"check-only keeps given paths", true, true, "json-v1", " o.xlsx", "", "m.xlsx", "o.xlsx", "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The test creates none of these inputs: the paths are worked out from the text, without the
    // input having to exist.
    auto got = outputPaths(c.checkOnly, c.out, c.report, c.input);
    EXPECT_EQ(messageOf(got), c.wantError);
    // A failed result has no paths to compare, and the check above has already recorded the
    // failure.
    if (!got) continue;
    EXPECT_EQ(got->OutputPath, c.wantOut);
    EXPECT_EQ(got->ReportPath, c.wantReport);
  }
}

// Runs in a fresh folder holding the customer file a.xlsx, so relative
// paths can be compared the way a user types them.
class SameFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "zr-tplpaths-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the string
    // then holds the real name.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // Saved before the switch so that TearDown can go back first and does not delete the folder
    // the process is working in.
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    // The folder has to exist for sub/../a.xlsx to resolve on disk.
    std::filesystem::create_directory("sub");
    std::ofstream("a.xlsx") << kContent;
    // Both links need a.xlsx to be there already. Their names have nothing in common with it, so
    // comparing spellings would not reveal that they are the same file.
    std::filesystem::create_hard_link("a.xlsx", "hard.xlsx");
    std::filesystem::create_symlink("a.xlsx", "soft.xlsx");
    std::ofstream("other.xlsx") << "other";
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  // A missing file reads as an empty string, which differs from kContent, so a deleted input fails
  // the check too.
  static std::string contentOf(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static constexpr const char* kContent = "PK customer workbook";
  std::string dir_;
  std::filesystem::path old_;
};

TEST_F(SameFileTest, RefusesPathsThatOverwriteTheInputOrEachOther) {
  const std::string outSame =
      "输出路径 %s 与输入文件是同一个文件，写入会覆盖原始文件；请用 --out 指定其他路径";
  const std::string reportSame =
      "报告路径 %s 与输入文件是同一个文件，写入会覆盖原始文件；请用 --report 指定其他路径";
  // The pattern is taken by value, so each case fills in a fresh copy. The message quotes the path
  // as the user typed it, not a resolved form.
  auto fill = [](std::string pattern, const std::string& q) {
    return pattern.replace(pattern.find("%s"), 2, q);
  };
  struct Case {
    std::string what, input, out, report, want;
  };
  // Existing files are recognised through other spellings and links. In the x.out case neither
  // file exists yet, so the two spellings have to be reduced to the same path. Where the report is
  // blank it follows the output, and the output's message is the one expected. Overwriting
  // other.xlsx is accepted because it is neither the input nor the report.
  const std::vector<Case> cases = {
      {"same spelling", "a.xlsx", "a.xlsx", "", fill(outSame, "\"a.xlsx\"")},
      {"./ prefix", "a.xlsx", "./a.xlsx", "", fill(outSame, "\"./a.xlsx\"")},
      {"through a folder and back", "./a.xlsx", "sub/../a.xlsx", "",
       fill(outSame, "\"sub/../a.xlsx\"")},
      {"absolute vs relative", "a.xlsx", dir_ + "/a.xlsx", "",
       fill(outSame, "\"" + dir_ + "/a.xlsx\"")},
      {"hard link", "a.xlsx", "hard.xlsx", "", fill(outSame, "\"hard.xlsx\"")},
      {"symbolic link", "a.xlsx", "soft.xlsx", "", fill(outSame, "\"soft.xlsx\"")},
      {"report on the input", "a.xlsx", "o.xlsx", "./a.xlsx", fill(reportSame, "\"./a.xlsx\"")},
      {"report on a hard link of the input", "a.xlsx", "o.xlsx", "hard.xlsx",
       fill(reportSame, "\"hard.xlsx\"")},
      {"output equals report, neither exists", "a.xlsx", "x.out", "./x.out",
       "输出路径 \"x.out\" 与报告路径 \"./x.out\" 是同一个文件；请用 --out 和 --report "
       "指定不同的路径"},
      {"distinct new files", "a.xlsx", "x.xlsx", "x.json", ""},
      {"replacing an unrelated file is allowed", "a.xlsx", "other.xlsx", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = outputPaths(false, c.out, c.report, c.input);
    EXPECT_EQ(messageOf(got), c.want);
    // Checked after every case, refused or accepted, because working out the paths must leave the
    // input as it was.
    EXPECT_EQ(contentOf("a.xlsx"), kContent);
  }
  // Comparing two paths must not create either file.
  EXPECT_FALSE(std::filesystem::exists("x.out"));
}

TEST_F(SameFileTest, DefaultPathsNeverCollideAndCheckOnlyWritesNothing) {
  // The added ending makes the default differ from the input even when both end in .xlsx.
  auto defaults = outputPaths(false, "", "", "a.xlsx");
  ASSERT_TRUE(defaults.has_value()) << messageOf(defaults);
  EXPECT_EQ(defaults->OutputPath, "a.standard_metrics.xlsx");
  // Nothing is written in a check-only run, so its paths are not refused.
  auto check = outputPaths(true, "a.xlsx", "", "a.xlsx");
  EXPECT_TRUE(check.has_value()) << messageOf(check);
}

}  // namespace
}  // namespace zururirodo::metrictemplate
