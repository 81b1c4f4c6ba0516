// `business-dict` against the fake sibling CLI: the exact requests sent, the
// printed output, and the checks that stop a command before any request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// A plain pointer, so it has to be wrapped in std::string before a suffix can be appended. The
// bare path creates an entry, /search lists, and /<id> is read with GET and edited with POST.
constexpr const char* kDicts = "/api/metric-platform/business-metrics";

// Each test starts with a new fake, with no routes and an empty log. Tests that run several
// commands clear the log in between when they count the calls of one run; the routes stay in
// place.
class BusinessDict : public ::testing::Test {
 protected:
  zrtest::FakeSibling fake;

  // Runs a command that must fail before anything is sent.
  void expectStopped(const Strings& args, const std::string& error, zrtest::RunOptions opts = {}) {
    zrtest::expectStoppedBeforeSending(fake, args, error, std::move(opts));
  }
};

TEST_F(BusinessDict, ListSendsTheSearchBodyAndPrintsTheData) {
  fake.addRoute("POST", std::string(kDicts) + "/search",
                R"({"success":true,"data":{"list":[{"id":"bd1","name":"销售<额>"}],"total":1}})");
  // The name is trimmed. Attribute values split at the full-width comma and at the enumeration
  // comma, and a repeated attribute adds to its first entry: "a=x，y、z" and "a=w" give x, y, z, w
  // under one attrId.
  auto r = fake.run({"biz-dict", "list", " 销售 ", "--associated=false", "--biz-attr", "a=x，y、z",
                     "--biz-attr", "a=w", "--biz-attr", "b=1", "--desc", "口径", "--dir-id", "d1",
                     "--order-by", "nameAsc"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "POST", std::string(kDicts) + "/search", "--stdin"}));
  // An explicit --associated=false is sent as false, not left out; the next test shows that
  // leaving the option out omits the field.
  EXPECT_EQ(calls[0].stdinText,
            R"({"associated":false,"bizAttrSearch":[{"attrId":"a","value":["x","y","z","w"]},)"
            R"({"attrId":"b","value":["1"]}],"desc":"口径","dirId":"d1","nameLike":"销售",)"
            R"("orderBy":"nameAsc"})");
  // The command was started through the alias biz-dict, but the reported name is the full one.
  EXPECT_EQ(calls[0].env["NORVANE_REQUEST_COMMAND"], "business-dict.list");
  EXPECT_EQ(r.out,
            "{\n  \"list\": [\n    {\n      \"id\": \"bd1\",\n"
            "      \"name\": \"销售\\u003c额\\u003e\"\n    }\n  ],\n  \"total\": 1\n}\n");
}

// Leaving out --order-by sorts by utimeDesc, while an explicitly empty value removes the field, so
// the body shrinks to {}.
TEST_F(BusinessDict, ListDefaultsAndAssociatedFlag) {
  fake.addRoute("POST", std::string(kDicts) + "/search", R"({"data":{"list":[]}})");
  struct Case {
    Strings args;
    std::string body;
  };
  const Case cases[] = {
      {{"business-dict", "list"}, R"({"orderBy":"utimeDesc"})"},
      {{"business-dict", "list", "--order-by", ""}, "{}"},
      {{"business-dict", "list", "--associated"}, R"({"associated":true,"orderBy":"utimeDesc"})"},
  };
  for (const Case& c : cases) {
    // Without this the second pass would see two logged calls and fail the count below.
    fake.clearLog();
    auto r = fake.run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto calls = fake.invocations();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].stdinText, c.body);
  }
}

TEST_F(BusinessDict, ChecksStopBeforeAnyRequest) {
  // bizAttrs is an object here, which create refuses. Two of the checks below use this same file.
  const std::string file =
      fake.dir().write("dict.json", R"({"name":"n","desc":"d","bizAttrs":{}})");
  // Sort names are case-sensitive: nameAsc is accepted in the list test above.
  expectStopped({"business-dict", "list", "--order-by", "NameAsc"},
                "--order-by 不支持 \"NameAsc\"");
  expectStopped({"business-dict", "list", "--biz-attr", "=x"},
                "--biz-attr 格式错误，应为 attr_id=value[,value]: \"=x\"");
  // The value consists of just a separator, so nothing is left after splitting.
  expectStopped({"business-dict", "list", "--biz-attr", "a=,"}, "--biz-attr a 至少需要一个非空值");
  expectStopped({"business-dict", "get", "a/b"}, "business_dict_id 不能包含 / ? #");
  expectStopped({"business-dict", "create", "--file", file}, "业务字典 bizAttrs 必须是数组");
  // --set overrides the file before the checks run. The file's bizAttrs is still wrong, so the
  // message also shows that name is checked first, and --dry-run doesn't skip validation.
  expectStopped({"business-dict", "create", "--file", file, "--set", "name=", "--dry-run"},
                "业务字典 name 不能为空");
  // The missing input is noticed before the detail is read, so not even the GET is sent.
  expectStopped({"business-dict", "edit", "bd1"},
                "请通过 --file、--stdin 或 --set 指定要编辑的内容");
  expectStopped({"business-dict", "edit", " ", "--set", "a=1"}, "business_dict_id 不能为空");
}

// Line breaks and tabs inside a cell become a space, which keeps each entry on one row. An empty
// creatorName falls back to creator, and the associated metric shows its name.
TEST_F(BusinessDict, GetAsTable) {
  fake.addRoute("GET", std::string(kDicts) + "/bd1",
                R"({"success":true,"data":{"id":"bd1","name":"销售\n额","desc":"核心\t口径",)"
                R"("dirId":"目录1","creatorName":"","creator":"张三",)"
                R"("associatedMetric":{"id":"m1","name":"GMV"},"utime":1734163200000}})");
  // The format name is trimmed and matched regardless of case.
  auto r = fake.run({"business-dict", "get", "bd1", "-f", " TABLE "});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Columns are padded by character count plus two spaces, with a wide character counting as one:
  // "销售 额" has four characters, so "名称" gets four spaces after it. The large utime is printed in
  // exponent form.
  EXPECT_EQ(r.out,
            "ID   名称    业务口径   目录ID  创建人  关联指标  更新时间\n"
            "bd1  销售 额  核心 口径  目录1   张三   GMV   1.7341632e+12\n");
  EXPECT_EQ(fake.invocations().at(0).argv, (Strings{"fetch", "GET", std::string(kDicts) + "/bd1"}));
}

// Data without a list is treated as no rows rather than as an error. Column widths then come from
// the headings alone.
TEST_F(BusinessDict, ListAsTableWithoutListGivesHeaderOnly) {
  fake.addRoute("POST", std::string(kDicts) + "/search", R"({"success":true,"data":{"total":0}})");
  auto r = fake.run({"business-dict", "list", "--format", "table"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "ID  名称  业务口径  目录ID  创建人  关联指标  更新时间\n");
}

// The format is looked at only when printing, so the request has already gone out by then; the
// final count of one records that order.
TEST_F(BusinessDict, UnknownFormatFailsOnlyAfterTheResponse) {
  fake.addRoute("POST", std::string(kDicts) + "/search", R"({"data":{"list":[]}})");
  auto r = fake.run({"business-dict", "list", "-f", "yaml"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: business-dict 仅支持输出格式 json 或 table: \"yaml\"\n");
  EXPECT_EQ(fake.invocations().size(), 1u);
}

// Shows how a file and --set combine: --set wins, so "旧" is replaced. A value that parses as JSON
// goes in as structure, here the bizAttrs array, and other text stays a string.
TEST_F(BusinessDict, CreateSendsTheBody) {
  const std::string file = fake.dir().write("dict.json", R"({"name":"销售额","desc":"旧"})");
  fake.addRoute("POST", kDicts, R"({"success":true,"data":{"id":"bd9"}})");
  auto r = fake.run({"business-dict", "create", "--file", file, "--set", "desc=核心口径", "--set",
                     "bizAttrs=[{\"id\":\"a1\",\"values\":[\"x\"]}]"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "POST", kDicts, "--stdin"}));
  EXPECT_EQ(calls[0].stdinText,
            R"({"bizAttrs":[{"id":"a1","values":["x"]}],"desc":"核心口径","name":"销售额"})");
  EXPECT_EQ(r.out, "{\n  \"id\": \"bd9\"\n}\n");

  // Clearing the log lets the final check speak for the dry run alone.
  fake.clearLog();
  auto dry = fake.run({"business-dict", "create", "--stdin", "--dry-run"},
                      {.stdinData = R"({"name":"n","desc":"d"})"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(
      dry.out,
      "{\n  \"body\": {\n    \"desc\": \"d\",\n    \"name\": \"n\"\n  },\n  \"dryRun\": true,\n"
      "  \"method\": \"POST\",\n  \"path\": \"/api/metric-platform/business-metrics\"\n}\n");
  EXPECT_TRUE(fake.invocations().empty());
}

// An edit starts from the stored entry, so fields the user doesn't mention survive. The read and
// the update share one path and are told apart by method; the id is trimmed before both.
TEST_F(BusinessDict, EditReadsTheDetailAndSendsTheMergedBody) {
  fake.addRoute("GET", std::string(kDicts) + "/bd1",
                R"({"success":true,"data":{"id":"bd1","name":"销售额","desc":"旧口径",)"
                R"("bizAttrs":[{"id":"a1","values":["x"]}],"creator":"u1","utime":1}})");
  fake.addRoute("POST", std::string(kDicts) + "/bd1", R"({"success":true,"data":{"id":"bd1"}})");
  auto r = fake.run({"business-dict", "edit", " bd1 ", "--set", "desc=新口径"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", std::string(kDicts) + "/bd1"}));
  EXPECT_EQ(calls[1].argv, (Strings{"fetch", "POST", std::string(kDicts) + "/bd1", "--stdin"}));
  // The merged body takes over name, desc, bizAttrs and dirId from the detail and leaves out id,
  // creator and utime. The detail has no dirId, so null is sent for it.
  EXPECT_EQ(
      calls[1].stdinText,
      R"({"bizAttrs":[{"id":"a1","values":["x"]}],"desc":"新口径","dirId":null,"name":"销售额"})");
  EXPECT_EQ(r.out, "{\n  \"id\": \"bd1\"\n}\n");
}

// Merging into a failed read could overwrite the entry with incomplete data, so the command must
// stop there.
TEST_F(BusinessDict, EditWithAFailedDetailReadSendsNoUpdate) {
  fake.addRoute("GET", std::string(kDicts) + "/bd1", R"({"success":false,"data":{}})");
  // Registered although it must stay unused: an update sent by mistake would succeed and be caught
  // by the call count.
  fake.addRoute("POST", std::string(kDicts) + "/bd1", R"({"success":true})");
  auto r = fake.run({"business-dict", "edit", "bd1", "--set", "desc=x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Error: 获取业务字典详情失败: 服务端返回 success=false; 响应: "
            "{\"data\":{},\"success\":false}\n");
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 1u);
  // argv[0] is "fetch", so the method is at index 1.
  EXPECT_EQ(calls[0].argv.at(1), "GET");
}

TEST_F(BusinessDict, EditDryRuns) {
  // --replace --dry-run: no child process at all.
  const std::string file = fake.dir().write("x.json", R"({"name":"n","desc":"d"})");
  // With --replace the input is the whole new body, so the detail isn't needed. Unlike the merged
  // edit, the body has no dirId or bizAttrs added.
  auto r = fake.run({"business-dict", "edit", "bd1", "--replace", "--dry-run", "--file", file});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fake.invocations().empty());
  EXPECT_EQ(
      r.out,
      "{\n  \"body\": {\n    \"desc\": \"d\",\n    \"name\": \"n\"\n  },\n  \"dryRun\": true,\n"
      "  \"replace\": true,\n  \"steps\": [\n    {\n      \"method\": \"POST\",\n"
      "      \"path\": \"/api/metric-platform/business-metrics/bd1\"\n    }\n  ]\n}\n");

  // Without --replace the detail is read, nothing is written.
  fake.addRoute("GET", std::string(kDicts) + "/bd1",
                R"({"data":{"id":"bd1","name":"n","desc":"d","dirId":"d1","bizAttrs":null}})");
  // Planning a merge needs the stored entry, so this dry run does send the GET and lists it among
  // its steps. a=1 is read as a number, hence 1 without quotes.
  auto read = fake.run({"business-dict", "edit", "bd1", "--dry-run", "--set", "a=1"});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", std::string(kDicts) + "/bd1"}));
  EXPECT_THAT(read.out, ::testing::HasSubstr("\"a\": 1,"));
  EXPECT_THAT(read.out, ::testing::HasSubstr("\"method\": \"GET\""));
}

// Deleting takes two runs. Without --confirm the command just reads the entry and reports what
// would be affected, still with exit code 0.
TEST_F(BusinessDict, DeleteShowsImpactThenDeletesWithConfirm) {
  fake.addRoute(
      "GET", std::string(kDicts) + "/bd1",
      R"({"success":true,"data":{"id":"bd1","associatedMetric":{"id":"m1","name":"GMV"}}})");
  // Available from the start, so the single call in the first run shows a decision not to delete,
  // not a missing reply.
  fake.addRoute("POST", std::string(kDicts) + "/bd1/delete", R"({"success":true})");

  auto report = fake.run({"business-dict", "delete", "bd1"});
  ASSERT_EQ(report.exitCode, 0) << report.err;
  EXPECT_EQ(fake.invocations().size(), 1u);
  EXPECT_EQ(report.out,
            "{\n  \"associatedMetric\": {\n    \"id\": \"m1\",\n    \"name\": \"GMV\"\n  },\n"
            "  \"businessDictionary\": {\n    \"associatedMetric\": {\n      \"id\": \"m1\",\n"
            "      \"name\": \"GMV\"\n    },\n    \"id\": \"bd1\"\n  },\n  \"deletable\": true,\n"
            "  \"deleted\": false,\n  \"message\": "
            "\"该业务字典已关联指标；删除会解除正式指标和草稿的关联，"
            "并保留业务口径与业务属性。确认删除请重新执行并追加 --confirm\"\n}\n");

  fake.clearLog();
  auto deleted = fake.run({"business-dict", "delete", "bd1", "--confirm"});
  ASSERT_EQ(deleted.exitCode, 0) << deleted.err;
  auto calls = fake.invocations();
  // The confirmed run reads the entry again instead of relying on the earlier report. The delete
  // reply has no data, so the associatedMetric printed afterwards comes from this read.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", std::string(kDicts) + "/bd1"}));
  EXPECT_EQ(calls[1].argv, (Strings{"fetch", "POST", std::string(kDicts) + "/bd1/delete"}));
  EXPECT_EQ(calls[1].stdinText, "");
  EXPECT_EQ(deleted.out,
            "{\n  \"associatedMetric\": {\n    \"id\": \"m1\",\n    \"name\": \"GMV\"\n  },\n"
            "  \"associationCleanup\": \"如原先存在关联，服务端已解除正式指标和草稿的 bizMetricId，"
            "并保留业务口径与业务属性\",\n  \"businessDictionaryId\": \"bd1\",\n  \"deleted\": "
            "true\n}\n");
}

// Unlike a merging edit, this dry run doesn't even read: the steps follow from the id and the
// flags. Without --confirm the plan is the GET alone; --confirm adds the delete.
TEST_F(BusinessDict, DeleteDryRunSendsNothing) {
  auto one = fake.run({"business-dict", "delete", "bd1", "--dry-run"});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  EXPECT_EQ(
      one.out,
      "{\n  \"confirm\": false,\n  \"dryRun\": true,\n  \"steps\": [\n    {\n"
      "      \"method\": \"GET\",\n      \"path\": \"/api/metric-platform/business-metrics/bd1\"\n"
      "    }\n  ]\n}\n");
  auto two = fake.run({"business-dict", "delete", "bd1", "--dry-run", "--confirm"});
  ASSERT_EQ(two.exitCode, 0) << two.err;
  EXPECT_THAT(two.out, ::testing::HasSubstr(
                           "\"path\": \"/api/metric-platform/business-metrics/bd1/delete\""));
  // The log isn't cleared between the two runs, so this covers both.
  EXPECT_TRUE(fake.invocations().empty());
}

// The tree is always printed as JSON, so "yaml", which list rejects, passes here. It also comes
// from the directory path, not from the one the other commands share.
TEST_F(BusinessDict, TreeIgnoresTheFormat) {
  fake.addRoute("GET", "/api/directory/BUSINESS_METRIC/unauthorized-tree",
                R"({"success":true,"data":{"id":"root","contents":[]}})");
  auto r = fake.run({"business-dict", "tree", "-f", "yaml"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"contents\": [],\n  \"id\": \"root\"\n}\n");
}

}  // namespace
