// `public-dim` against the fake sibling CLI: the exact requests sent, the
// printed output, and the checks that stop a command before any request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

using Strings = std::vector<std::string>;

// A std::string and not a C string, so tests can build the longer paths with +.
const std::string kDims = "/api/metric-platform/public-dimensions";

// The stored form differs from the form that is sent. The owner is an object, the first related
// field nests its IDs in dsInfo and fdInfo, the second has a dsId but no field ID, and id and
// ctime are extra. The edit tests depend on each of these differences.
constexpr const char* kStored =
    R"({"success":true,"data":{"id":"p1","name":"城市","businessOwner":{"uId":"u1","name":"张三"},)"
    R"("relatedFields":[{"dsInfo":{"id":"ds1"},"fdInfo":{"fdId":"f1"}},{"dsId":"ds2"}],"ctime":1}})";

// Each test starts with a new fake, so it sees no routes or calls of another test.
class PublicDim : public ::testing::Test {
 protected:
  zrtest::FakeSibling fake;

  // Binds the shared check to this fixture's fake, so a case needs just its arguments and its
  // error text.
  void expectStopped(const Strings& args, const std::string& error) {
    zrtest::expectStoppedBeforeSending(fake, args, error);
  }
};

// The routes contain the full query, so defaults, parameter order and encoding all have to match.
// The first run also goes through the short group name pubdim.
TEST_F(PublicDim, ListQuery) {
  fake.addRoute("GET", kDims + "?limit=50&offset=0&orderBy=utimeDesc",
                R"({"success":true,"data":{"list":[{"id":"p1"}],"total":1}})");
  // This response has no success field and is still accepted, as the exit code below shows.
  fake.addRoute("GET", kDims + "?limit=10&nameLike=%E5%9F%8E+%E5%B8%82&offset=20",
                R"({"data":{"list":[]}})");

  auto r = fake.run({"pubdim", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"list\": [\n    {\n      \"id\": \"p1\"\n    }\n  ],\n  \"total\": 1\n}\n");

  // " 城 市 " loses its outer blanks, and the inner one is sent as +. The empty --order-by removes
  // the parameter altogether, while leaving the option out, as in the first run, sends utimeDesc.
  auto q = fake.run(
      {"public-dim", "list", " 城 市 ", "--limit", "10", "--offset", "20", "--order-by", ""});
  ASSERT_EQ(q.exitCode, 0) << q.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv,
            (Strings{"fetch", "GET", kDims + "?limit=50&offset=0&orderBy=utimeDesc"}));
  EXPECT_EQ(calls[1].argv,
            (Strings{"fetch", "GET", kDims + "?limit=10&nameLike=%E5%9F%8E+%E5%B8%82&offset=20"}));
  EXPECT_EQ(calls[1].env["NORVANE_REQUEST_COMMAND"], "public-dim.list");
}

// An owner of blanks alone is treated like a missing one, and an edit without any source of
// changes is refused.
TEST_F(PublicDim, ChecksStopBeforeAnyRequest) {
  expectStopped({"public-dim", "owner", "p1"}, "请通过 --business-owner 指定责任人用户 ID");
  expectStopped({"public-dim", "owner", "p1", "--business-owner", "  "},
                "请通过 --business-owner 指定责任人用户 ID");
  expectStopped({"public-dim", "edit", "p1"}, "请通过 --file、--stdin 或 --set 指定要编辑的内容");
  expectStopped({"public-dim", "get", "p#1"}, "public_dim_id 不能包含 / ? #");
  expectStopped({"public-dim", "fd-map", " "}, "ds_id 不能为空");
  // The missing body source is reported although "x" is not a key=value pair either, so that check
  // comes first.
  expectStopped({"public-dim", "create", "--set", "x"}, "请指定 --file 或 --stdin");
}

// An edit reads the stored detail, reduces it to the sendable form, applies the patch and posts
// the whole result, so fields the user did not name keep their values.
TEST_F(PublicDim, EditSendsTheStoredDetailWithThePatch) {
  fake.addRoute("GET", kDims + "/p1", kStored);
  fake.addRoute("POST", kDims + "/p1", R"({"success":true,"data":{"id":"p1"}})");
  auto r = fake.run({"public-dim", "edit", "p1", "--set", "name=城市维度"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", kDims + "/p1"}));
  EXPECT_EQ(calls[1].argv, (Strings{"fetch", "POST", kDims + "/p1", "--stdin"}));
  // Traced from kStored: the owner object becomes "u1", the patch replaces 城市, the first related
  // field is flattened to dsId and fdId, the second is dropped for want of a field ID, and id and
  // ctime are gone.
  EXPECT_EQ(
      calls[1].stdinText,
      R"({"businessOwner":"u1","name":"城市维度","relatedFields":[{"dsId":"ds1","fdId":"f1"}]})");
  EXPECT_EQ(calls[1].env["NORVANE_REQUEST_COMMAND"], "public-dim.edit");
  EXPECT_EQ(r.out, "{\n  \"id\": \"p1\"\n}\n");
}

// Without the stored detail, an update would hold nothing but the patch and the other fields would
// be missing from it, so a failed read has to end the command before the POST.
TEST_F(PublicDim, EditWithAFailedDetailReadSendsNoUpdate) {
  fake.addRoute("GET", kDims + "/p1", R"({"success":false,"data":null})");
  fake.addRoute("POST", kDims + "/p1", R"({"success":true})");
  auto r = fake.run({"public-dim", "edit", "p1", "--set", "name=x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // The response has no error message, so the text falls back to a fixed phrase plus the compact
  // response, whose keys are printed in alphabetical order.
  EXPECT_EQ(r.err,
            "Error: 获取公共维度详情失败: 服务端返回 success=false; 响应: "
            "{\"data\":null,\"success\":false}\n");
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", kDims + "/p1"}));
}

// With --replace the body on standard input is the complete new state, so there is no GET, and an
// empty relatedFields is sent as an empty list instead of being left out.
TEST_F(PublicDim, EditReplaceAndDryRun) {
  fake.addRoute("POST", kDims + "/p1", R"({"success":true})");
  auto r = fake.run({"public-dim", "edit", "p1", "--replace", "--stdin"},
                    {.stdinData = R"({"name":"n","relatedFields":[]})"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "POST", kDims + "/p1", "--stdin"}));
  EXPECT_EQ(calls[0].stdinText, R"({"name":"n","relatedFields":[]})");

  fake.clearLog();
  // Added this late so the replace run above had no detail to read. The dry run below does need
  // it.
  fake.addRoute("GET", kDims + "/p1", kStored);
  // A dry run of an edit still performs the read, because the merged body cannot be shown without
  // it. Just the POST is held back.
  auto dry = fake.run({"public-dim", "edit", "p1", "--dry-run", "--set", "businessOwner=u9"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  calls = fake.invocations();
  ASSERT_EQ(calls.size(), 1u);
  // Element 1 is the method, after "fetch". at() throws on a shorter list, where [] would be
  // undefined.
  EXPECT_EQ(calls[0].argv.at(1), "GET");
  EXPECT_EQ(
      dry.out,
      "{\n  \"body\": {\n    \"businessOwner\": \"u9\",\n    \"name\": \"城市\",\n"
      "    \"relatedFields\": [\n      {\n        \"dsId\": \"ds1\",\n        \"fdId\": \"f1\"\n"
      "      }\n    ]\n  },\n  \"dryRun\": true,\n  \"method\": \"POST\",\n"
      "  \"path\": \"/api/metric-platform/public-dimensions/p1\"\n}\n");
}

// Creates from a file with an override by --set, then changes the owner through its own path.
TEST_F(PublicDim, CreateAndOwner) {
  fake.addRoute("POST", kDims, R"({"success":true,"data":{"id":"p9"}})");
  fake.addRoute("POST", kDims + "/business-owner/p9", R"({"success":true})");
  const std::string file = fake.dir().write(
      "dim.json", R"({"name":"城市","relatedFields":[{"dsId":"ds1","fdId":"f1"}]})");

  auto created = fake.run({"public-dim", "create", "--file", file, "--set", "businessOwner=u1"});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  auto owner = fake.run({"public-dim", "owner", "p9", "--business-owner", "u2"});
  ASSERT_EQ(owner.exitCode, 0) << owner.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "POST", kDims, "--stdin"}));
  // businessOwner comes from --set and the rest from the file. The file starts with name, but the
  // keys are sent in alphabetical order.
  EXPECT_EQ(calls[0].stdinText,
            R"({"businessOwner":"u1","name":"城市","relatedFields":[{"dsId":"ds1","fdId":"f1"}]})");
  EXPECT_EQ(calls[1].argv, (Strings{"fetch", "POST", kDims + "/business-owner/p9", "--stdin"}));
  EXPECT_EQ(calls[1].stdinText, R"({"businessOwner":"u2"})");
  EXPECT_EQ(created.out, "{\n  \"id\": \"p9\"\n}\n");
  // The owner response has no data, so the whole response is printed. The create response has
  // data, and just that part appears.
  EXPECT_EQ(owner.out, "{\n  \"success\": true\n}\n");

  fake.clearLog();
  auto dry = fake.run({"public-dim", "create", "--file", file, "--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_TRUE(fake.invocations().empty());
  // The newline right after the value, with no comma, also shows that path is the last member
  // printed.
  EXPECT_THAT(dry.out,
              ::testing::HasSubstr("\"path\": \"/api/metric-platform/public-dimensions\"\n"));
}

// Deleting takes two steps. Without --confirm the command stops after the dependency check and
// reports, with exit code 0. With it, the check runs again and the delete follows.
TEST_F(PublicDim, DeleteReportsDependencyThenDeletesWithConfirm) {
  fake.addRoute("GET", kDims + "/depend-check/p1",
                R"({"success":true,"data":{"isDepended":"是","metricNames":["GMV"]}})");
  fake.addRoute("POST", kDims + "/delete/p1", R"({"success":true,"data":{"deleted":true}})");

  auto report = fake.run({"public-dim", "delete", "p1"});
  ASSERT_EQ(report.exitCode, 0) << report.err;
  // The server's "是" is turned into the boolean depended, and its data is passed on unchanged
  // under depend. A dependency does not make deletable false: it changes the message, and the user
  // decides.
  EXPECT_EQ(
      report.out,
      "{\n  \"deletable\": true,\n  \"deleted\": false,\n  \"depend\": {\n"
      "    \"isDepended\": \"是\",\n    \"metricNames\": [\n      \"GMV\"\n    ]\n  },\n"
      "  \"depended\": true,\n  \"message\": \"该公共维度已有指标在使用，删除后将影响有公共维度的"
      "指标计算准确性。确认删除请重新执行并追加 --confirm\"\n}\n");
  ASSERT_EQ(fake.invocations().size(), 1u);

  fake.clearLog();
  auto deleted = fake.run({"public-dim", "delete", "p1", "--confirm"});
  ASSERT_EQ(deleted.exitCode, 0) << deleted.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", kDims + "/depend-check/p1"}));
  // No --stdin here, as this POST has no body.
  EXPECT_EQ(calls[1].argv, (Strings{"fetch", "POST", kDims + "/delete/p1"}));
  EXPECT_EQ(deleted.out, "{\n  \"deleted\": true\n}\n");
}

// A check that failed must not be taken for "no dependency". Both forms of the command stop with
// the same error, so --confirm does not skip a failed check.
TEST_F(PublicDim, FailedDependencyCheckIsNotPassed) {
  fake.addRoute("GET", kDims + "/depend-check/p1", R"({"error":{"message":"服务繁忙"}})");
  fake.addRoute("POST", kDims + "/delete/p1", R"({"success":true})");
  for (const Strings& args : {Strings{"public-dim", "delete", "p1"},
                              Strings{"public-dim", "delete", "p1", "--confirm"}}) {
    // Cleared in each round, so the count of one below belongs to the current form of the command
    // alone.
    fake.clearLog();
    auto r = fake.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: 公共维度依赖检查失败: 服务繁忙\n");
    auto calls = fake.invocations();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", kDims + "/depend-check/p1"}));
  }
}

// With both flags given the dry run wins: the output shows confirm as true, lists the check and
// the delete, and sends neither.
TEST_F(PublicDim, DeleteDryRunSendsNothing) {
  auto r = fake.run({"public-dim", "delete", "p1", "--dry-run", "--confirm"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "{\n  \"confirm\": true,\n  \"dryRun\": true,\n  \"steps\": [\n    {\n"
      "      \"method\": \"GET\",\n"
      "      \"path\": \"/api/metric-platform/public-dimensions/depend-check/p1\"\n    },\n"
      "    {\n      \"method\": \"POST\",\n"
      "      \"path\": \"/api/metric-platform/public-dimensions/delete/p1\"\n    }\n  ]\n}\n");
  EXPECT_TRUE(fake.invocations().empty());
}

// Within a path the blank in "ds 1" becomes %20, unlike the + used in the list query. The ID " p1
// " is trimmed before it enters the path.
TEST_F(PublicDim, FieldMapAndGet) {
  fake.addRoute("GET", kDims + "/dataset/ds%201/fdId-pubdim-map", R"({"data":{"f1":"p1"}})");
  fake.addRoute("GET", kDims + "/p1", kStored);
  auto map = fake.run({"public-dim", "fd-map", "ds 1"});
  ASSERT_EQ(map.exitCode, 0) << map.err;
  // This response has data but no success field, and the map inside data is printed by itself.
  EXPECT_EQ(map.out, "{\n  \"f1\": \"p1\"\n}\n");
  auto get = fake.run({"public-dim", "get", " p1 "});
  ASSERT_EQ(get.exitCode, 0) << get.err;
  EXPECT_THAT(get.out, ::testing::HasSubstr("\"name\": \"城市\""));
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", kDims + "/dataset/ds%201/fdId-pubdim-map"}));
  EXPECT_EQ(calls[1].argv, (Strings{"fetch", "GET", kDims + "/p1"}));
}

}  // namespace
