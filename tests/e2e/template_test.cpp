// template schema / template init through the real binary: the no-overwrite
// commit, the default output name, and that nothing reaches the sibling.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;

// The bytes left by the first run are the baseline: a second run on the same path must exit 1,
// print nothing on standard output and leave those bytes as they were.
TEST(TemplateE2E, InitTwiceKeepsTheFirstFileAndSendsNothing) {
  zrtest::FakeSibling fake;
  const std::string out = fake.dir().file("atomic.xlsx");

  zrtest::RunResult first = fake.run({"template", "init", "--type", "atomic", "--out", out});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const auto printed = nlohmann::json::parse(first.out);
  EXPECT_EQ(printed["command"], "template.init");
  EXPECT_EQ(printed["result"]["path"], out);
  EXPECT_EQ(printed["result"]["type"], "atomic");
  const std::string bytes = zrtest::readFile(out);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.substr(0, 2), "PK");  // a zip container

  zrtest::RunResult second = fake.run({"template", "init", "--type", "atomic", "--out", out});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.err, "Error: 输出文件已存在，拒绝覆盖: " + out + "\n");
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(zrtest::readFile(out), bytes);

  // rfind with position 0 can match only at the start of the name, so this is a prefix test, and
  // npos means the entry does not begin with it. It runs after both the successful and the refused
  // init, so neither may leave such a file behind.
  for (const auto& entry : fs::directory_iterator(fake.dir().path())) {
    EXPECT_EQ(entry.path().filename().string().rfind(".zururirodo-template-", 0), std::string::npos)
        << entry.path();
  }
  EXPECT_TRUE(fake.invocations().empty());
}

TEST(TemplateE2E, InitDefaultsTheNameInTheWorkingFolderAndAcceptsAnyExtension) {
  zrtest::TempDir dir;
  zrtest::RunOptions opts;
  opts.cwd = dir.path();
  zrtest::RunResult r = zrtest::runZururirodo({"template", "init", "--type", "composite"}, opts);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["result"]["path"],
            dir.file("metric_composite_template.xlsx"));

  // The relative name resolves against opts.cwd, which is why the file is read back from dir. The
  // zip signature under a .txt name shows that the extension does not choose the format.
  r = zrtest::runZururirodo({"template", "init", "--type", "atomic", "--out", "report.txt"}, opts);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(zrtest::readFile(dir.file("report.txt")).substr(0, 2), "PK");
}

TEST(TemplateE2E, InitRejectsMissingOrUnknownType) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // "all" is refused by init, although the schema message in the last case lists it as a valid
  // type.
  const Case cases[] = {
      {{"template", "init"}, "Error: template init --type 只支持 atomic 或 composite\n"},
      {{"template", "init", "--type", "all"}, "Error: template init --type 只支持 atomic 或 composite\n"},
      {{"template", "schema", "--type", "derived"},
       "Error: template type 仅支持 atomic、composite 或 all，收到 \"derived\"\n"},
  };
  zrtest::TempDir dir;
  zrtest::RunOptions opts;
  opts.cwd = dir.path();
  for (const Case& c : cases) {
    zrtest::RunResult r = zrtest::runZururirodo(c.args, opts);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // The cases share one working folder, so a single check at the end covers a stray file from each
  // of them.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(TemplateE2E, SchemaPrintsBothLayoutsByDefault) {
  zrtest::RunResult r = zrtest::runZururirodo({"template", "schema"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto schema = nlohmann::json::parse(r.out);
  // This must be an ASSERT: schema is const, and indexing a const JSON array past its end is
  // undefined.
  ASSERT_EQ(schema["templates"].size(), 2u);
  EXPECT_EQ(schema["templates"][0]["type"], "atomic");
  EXPECT_EQ(schema["templates"][1]["type"], "composite");
}

// Standard output on a full disk: the JSON never arrived, so the command
// must fail instead of exiting 0 with nothing written.
TEST(TemplateE2E, FullStandardOutputIsAnError) {
  zrtest::TempDir dir;
  const std::vector<std::string> commands = {
      "template schema",
      "template schema --type atomic",
      "template init --type atomic --out " + dir.file("a.xlsx"),
      "template normalize " + dir.file("none.csv") + " --check-only --skip-biz-attrs "
      "--skip-id-resolve",
  };
  dir.write("none.csv", "名称,指标类型,业务口径\n销售额,原子,订单金额\n");
  for (const std::string& args : commands) {
    // The argument after the script becomes $0, so the binary's path stays one quoted word while
    // the shell splits args, as in "$0" template schema > /dev/full. Only standard output is
    // redirected, so the error text still reaches r.err.
    zrtest::RunResult r = zrtest::runProcess(
        {"/bin/sh", "-c", "\"$0\" " + args + " > /dev/full", zrtest::zururirodoPath()});
    EXPECT_EQ(r.exitCode, 1) << args;
    EXPECT_NE(r.err.find("写出 JSON 结果失败"), std::string::npos) << args << ": " << r.err;
  }
}

}  // namespace
