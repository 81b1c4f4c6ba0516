// Standard output that cannot be written and the test-only clock: what the
// shipped binary does that no other end-to-end test can see.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "e2e/harness.h"

namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// The two texts tell the printers apart: in the table below, commands that print a JSON result end
// in the first, while help, completion, table output and the raw fetch body end in the second.
// Standard error is compared whole, so the trailing newline is part of the text.
constexpr const char* kJSONWriteFailed = "Error: 写出 JSON 结果失败\n";
constexpr const char* kWriteFailed = "Error: 写入标准输出失败\n";

// Runs zururirodo against fake with its standard output redirected as
// given: on /dev/full, where every write fails as on a full disk, or closed.
zrtest::RunResult runWithOutput(const zrtest::FakeSibling& fake, const std::string& redirect,
                                const Strings& args) {
  // With -c, sh puts the first word after the script in $0 and the rest in $1 onward, so the
  // quoted "$0" "$@" keeps the argument boundaries. Only redirect is read as shell text. exec
  // replaces the shell, so the exit code and standard error are the program's own.
  Strings argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirect, zrtest::zururirodoPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  zrtest::RunOptions opts;
  opts.env = fake.env();
  return zrtest::runProcess(argv, opts);
}

TEST(Output, EveryPrintingCommandFailsWhenStandardOutputCannotBeWritten) {
  zrtest::FakeSibling fake;
  fake.addRoute("GET", "/api/x", R"({"ok":true})");
  fake.addRoute("GET", "/api/metric-platform/public-dimensions/p1",
                R"({"success":true,"data":{"id":"p1"}})");
  fake.addRoute("POST", "/api/metric-platform/business-metrics/search",
                R"({"success":true,"data":{"list":[{"id":"b1","name":"销售额"}]}})");
  fake.addRoute("GET", "/api/directory/BUSINESS_METRIC/unauthorized-tree",
                R"({"success":true,"data":{"id":"root"}})");
  // The inputs are valid and the routes above answer, so a command gets as far as printing and the
  // error seen is that of the output. A report holding just errorRowCount is enough for
  // explain-error.
  const std::string body = fake.dir().write("metric.json", R"({"name":"销售额","desc":"口径"})");
  const std::string report = fake.dir().write("report.json", R"({"errorRowCount":0})");
  const std::string metrics = fake.dir().write("metrics.csv", "名称,业务口径\n销售额,口径\n");
  struct Case {
    Strings args;
    const char* error;
  };
  const Case cases[] = {
      // help and completion
      {{}, kWriteFailed},
      {{"--help"}, kWriteFailed},
      {{"batch"}, kWriteFailed},
      {{"help", "fetch"}, kWriteFailed},
      {{"completion", "bash"}, kWriteFailed},
      // every command group
      {{"create", "--file", body, "--dry-run"}, kJSONWriteFailed},
      {{"delete", "m1", "--dry-run"}, kJSONWriteFailed},
      {{"batch", "offline", "--id", "m1", "--dry-run"}, kJSONWriteFailed},
      {{"project-create", "经营", "--dry-run"}, kJSONWriteFailed},
      {{"dir-create", "目录", "--project-id", "p1", "--dry-run"}, kJSONWriteFailed},
      {{"accelerate", "delete", "a1"}, kJSONWriteFailed},
      {{"metric-tree", "rename", "t1", "新名", "--dry-run"}, kJSONWriteFailed},
      {{"template", "schema"}, kJSONWriteFailed},
      {{"template", "init", "--type", "atomic", "--out", fake.dir().file("t.xlsx")},
       kJSONWriteFailed},
      {{"template", "normalize", metrics, "--check-only", "--skip-biz-attrs", "--skip-id-resolve"},
       kJSONWriteFailed},
      {{"template", "explain-error", report}, kJSONWriteFailed},
      {{"public-dim", "get", "p1"}, kJSONWriteFailed},
      {{"business-dict", "list"}, kJSONWriteFailed},
      {{"business-dict", "list", "-f", "table"}, kWriteFailed},
      {{"business-dict", "tree"}, kJSONWriteFailed},
      {{"fetch", "GET", "/api/x"}, kWriteFailed},
  };
  // /dev/full can be opened but fails on write; with >&- there is no descriptor 1 at all.
  for (const char* redirect : {">/dev/full", ">&-"}) {
    // The first pass may leave t.xlsx behind although the command exits 1, and the second would
    // then fail for another reason. remove does not mind a missing file.
    std::filesystem::remove(fake.dir().file("t.xlsx"));  // template init never overwrites
    for (const Case& c : cases) {
      // The inner parentheses build a std::string first; redirect + " " alone would add two
      // pointers and not compile.
      SCOPED_TRACE(redirect + (" " + ::testing::PrintToString(c.args)));
      auto r = runWithOutput(fake, redirect, c.args);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, c.error);
    }
  }
}

// Writing the report through a renamed temporary file would give the log a new inode, and opening
// it with truncation would lose its first line; the checks below catch both.
TEST(Output, AReportOnTheRedirectedStandardOutputIsAppendedToTheLog) {
  zrtest::FakeSibling fake;
  const std::string metrics = fake.dir().write("metrics.csv", "名称,业务口径\n销售额,口径\n");
  const std::string log = fake.dir().write("all.log", "earlier run\n");
  struct stat before {};
  ASSERT_EQ(::stat(log.c_str(), &before), 0);
  for (const char* report : {"/dev/stdout", "/dev/fd/1"}) {
    SCOPED_TRACE(report);
    // Measured on each pass because the log grows: the second pass must skip what the first one
    // added.
    const std::string sizeBefore = std::to_string(std::filesystem::file_size(log));
    auto r = runWithOutput(fake, ">> \"" + log + "\"",
                           {"template", "normalize", metrics, "--skip-biz-attrs", "--skip-id-resolve",
                            "--out", fake.dir().file("o.xlsx"), "--report", report});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat after {};
    ASSERT_EQ(::stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    const std::string text = zrtest::readFile(log);
    ASSERT_TRUE(text.starts_with("earlier run\n")) << text;
    // The report, then the command's own result, both after what was there.
    const std::string added = text.substr(std::stoul(sizeBefore));
    // Nested braces are indented, so the first brace alone on a line closes the report. In "{\n
    // \"a\": 1\n}\n" the match is at 10, and 10 + 3 takes all 13 characters, leaving the command's
    // result to parse alone.
    const auto reportEnd = added.find("\n}\n");
    ASSERT_NE(reportEnd, std::string::npos) << added;
    const json written = json::parse(added.substr(0, reportEnd + 3));
    EXPECT_EQ(written["reportPath"], report) << added;
    const json result = json::parse(added.substr(reportEnd + 3));
    EXPECT_TRUE(result.is_object()) << added;
  }
  EXPECT_TRUE(std::filesystem::exists(fake.dir().file("o.xlsx")));
}

// The local date of now in UTC.
std::string utcToday() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

TEST(Output, TheShippedBinaryHasNoClockOverride) {
  zrtest::FakeSibling fake;
  fake.addRoute("GET", "/api/metric-platform/metrics/m1",
                R"({"success":true,"data":{"id":"m1","timeDim":{"fdId":"fd_date","name":"日期"}}})");
  zrtest::RunOptions opts;
  opts.env = fake.env();
  opts.env.push_back("ZURURIRODO_FAKE_NOW=2024-06-01");
  // The program's day must be counted in the same zone as utcToday, or the two could differ by one
  // on a host elsewhere.
  opts.env.push_back("TZ=UTC");
  // Midnight may pass during the run, so the date is taken on both sides of it and either one is
  // accepted.
  const std::string before = utcToday();
  auto r = zrtest::runProcess({ZR_SHIPPED_BINARY, "metric-tree", "create", "销售树", "--metric-id",
                               "m1", "--parent-dir-id", "td1", "--dry-run"},
                              opts);
  const std::string after = utcToday();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json period = json::parse(r.out)["body"]["config"]["timeComparisonSetting"]["advValue"]
                                        ["window"]["period"];
  ASSERT_EQ(period.size(), 1u) << r.out;
  EXPECT_THAT(period[0].get<std::string>(), ::testing::AnyOf(before, after));

  // Nor does it read the variable at all: a malformed value changes nothing.
  opts.env.back() = "ZURURIRODO_FAKE_NOW=2024-02-30";
  auto help = zrtest::runProcess({ZR_SHIPPED_BINARY, "--help"}, opts);
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_EQ(help.err, "");
}

}  // namespace
