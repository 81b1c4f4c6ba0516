// public-dim: the submittable body of a stored detail, and each command's
// requests and output over a scripted transport.
#include "commands/internal/public_dim.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands/fake_requester.h"
#include "jsonx/jsonx.h"

namespace zururirodo::commands {
namespace {

using nlohmann::json;

// The parse result is dereferenced without a check, so pass only text that is valid JSON.
json J(std::string_view text) { return *jsonx::parse(text); }

TEST(PublicDimPayload, RelatedFields) {
  struct Case {
    const char* name;
    std::string value, want;
  };
  // For each side the item's own key comes first, then dsId or fdId inside the info object, then
  // that object's id. An item needs both values, so a missing or blank one drops the whole item,
  // and so does a dsInfo that is text instead of an object. Numbers turn into text as they print:
  // 12 gives "12" and 1e+06 gives "1e+06".
  const Case cases[] = {
      {"plain pairs", R"([{"dsId":"ds1","fdId":"f1","extra":1}])",
       R"([{"dsId":"ds1","fdId":"f1"}])"},
      {"ids from the info objects",
       R"([{"dsInfo":{"id":"ds2","name":"订单"},"fdInfo":{"fdId":"f2","id":"ignored"}}])",
       R"([{"dsId":"ds2","fdId":"f2"}])"},
      {"info dsId before id", R"([{"dsInfo":{"dsId":"a","id":"b"},"fdInfo":{"id":"c"}}])",
       R"([{"dsId":"a","fdId":"c"}])"},
      {"own key wins over the info object", R"([{"dsId":"own","dsInfo":{"id":"x"},"fdId":"f"}])",
       R"([{"dsId":"own","fdId":"f"}])"},
      {"numbers become texts", R"([{"dsId":12,"fdId":1e+06}])",
       R"([{"dsId":"12","fdId":"1e+06"}])"},
      {"incomplete and odd items dropped",
       R"([{"dsId":"ds1"},{"fdId":"f1"},{"dsId":" ","fdId":"f"},"x",null,{"dsInfo":"ds","fdId":"f"},)"
       R"({"dsId":"ok","fdId":"ok"}])",
       R"([{"dsId":"ok","fdId":"ok"}])"},
      {"not a list", R"({"dsId":"ds1","fdId":"f1"})", "[]"},
      {"null", "null", "[]"},
  };
  for (const Case& c : cases) {
    const json value = J(c.value);
    EXPECT_EQ(jsonx::compact(publicDimensionRelatedFieldsToPayload(&value)), c.want) << c.name;
  }
  // The function takes a pointer so that a detail without the key can be passed as null; the
  // result is still an empty list.
  EXPECT_EQ(jsonx::compact(publicDimensionRelatedFieldsToPayload(nullptr)), "[]");
}

TEST(PublicDimPayload, DetailToBody) {
  struct Case {
    const char* name;
    std::string detail, want;
  };
  // An owner object shrinks to its uId, or to its id if there is no uId, and to an empty text if
  // it has neither. An owner that is already text is kept with its blanks. Keys such as id, ctime
  // and creator are dropped. A missing name or owner becomes null, while relatedFields becomes an
  // empty list.
  const Case cases[] = {
      {"owner object with uId",
       R"({"id":"p1","name":"城市","businessOwner":{"uId":"u1","id":"x","name":"张三"},)"
       R"("relatedFields":[{"dsInfo":{"id":"ds1"},"fdInfo":{"fdId":"f1"}},{"dsId":"ds2"}],)"
       R"("ctime":1,"creator":"u9"})",
       R"({"businessOwner":"u1","name":"城市","relatedFields":[{"dsId":"ds1","fdId":"f1"}]})"},
      {"owner object with id only", R"({"name":"n","businessOwner":{"id":"u2"}})",
       R"({"businessOwner":"u2","name":"n","relatedFields":[]})"},
      {"owner object without ids", R"({"name":"n","businessOwner":{}})",
       R"({"businessOwner":"","name":"n","relatedFields":[]})"},
      {"owner as text stays", R"({"name":"n","businessOwner":" u3 "})",
       R"({"businessOwner":" u3 ","name":"n","relatedFields":[]})"},
      {"absent keys become null", R"({})",
       R"({"businessOwner":null,"name":null,"relatedFields":[]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsonx::compact(publicDimensionDetailToPayload(J(c.detail))), c.want) << c.name;
  }
}

// ---- commands over a scripted transport ----------------------------------------------------

constexpr const char* kBase = "/api/metric-platform/public-dimensions";

// The public-dim flags as these tests set them, and each command's run
// function called with the options record its command line would give.
struct PublicDimFlags {
  // With the defaults of these first three fields the list request is
  // ?limit=50&offset=0&orderBy=utimeDesc, the first query checked in ListQuery.
  std::int64_t limit = 50;
  std::int64_t offset = 0;
  std::string orderBy = "utimeDesc";
  std::string file;
  bool stdinBody = false;
  // Entries have the form key=value, and one without an equals sign is rejected. The value may be
  // JSON: in the edit cases null removes a key and an array replaces a list, while something like
  // 城市维度 is taken as text.
  std::vector<std::string> set;
  // When set, edit sends the given input as the whole body instead of merging it into the stored
  // detail.
  bool replace = false;
  std::string businessOwner;
  bool confirm = false;
  bool dryRun = false;
};

// The wrappers turn one shared flag record into each command's own options, so a test can pass
// opts anywhere. Only the fields a command uses are forwarded; a flag not listed in a wrapper has
// no effect on that command.
Status runPublicDimList(std::string_view keyword, const PublicDimFlags& f, CommandEnv& env) {
  return publicDimListRun({.keyword = std::string(keyword),
                           .limit = f.limit,
                           .offset = f.offset,
                           .orderBy = f.orderBy},
                          env);
}
Status runPublicDimGet(std::string_view id, CommandEnv& env) {
  return publicDimGetRun({.id = std::string(id)}, env);
}
Status runPublicDimFieldMap(std::string_view id, CommandEnv& env) {
  return publicDimFieldMapRun({.datasetID = std::string(id)}, env);
}
Status runPublicDimCreate(const PublicDimFlags& f, CommandEnv& env) {
  return publicDimCreateRun(
      {.body = {.file = f.file, .stdinBody = f.stdinBody, .set = f.set}, .dryRun = f.dryRun}, env);
}
// Body input travels as a nested record in the same shape as for create. Edit adds the ID and
// replace to it.
Status runPublicDimEdit(std::string_view id, const PublicDimFlags& f, CommandEnv& env) {
  return publicDimEditRun({.id = std::string(id),
                           .body = {.file = f.file, .stdinBody = f.stdinBody, .set = f.set},
                           .replace = f.replace,
                           .dryRun = f.dryRun},
                          env);
}
Status runPublicDimOwner(std::string_view id, const PublicDimFlags& f, CommandEnv& env) {
  return publicDimOwnerRun(
      {.id = std::string(id), .businessOwner = f.businessOwner, .dryRun = f.dryRun}, env);
}
Status runPublicDimDelete(std::string_view id, const PublicDimFlags& f, CommandEnv& env) {
  return publicDimDeleteRun({.id = std::string(id), .confirm = f.confirm, .dryRun = f.dryRun},
                            env);
}

// The constructor body runs after all members are initialized, so env can point at out and in even
// though they are declared further down. The client lambda hands the one transport to every new
// client, so the requests of several runs collect in a single call list.
class PublicDimCommandTest : public ::testing::Test {
 protected:
  PublicDimCommandTest() {
    env.out = &out;
    env.in = &in;
    env.client = [this]() -> Result<std::shared_ptr<apiClient>> {
      ++clientsMade;
      return std::make_shared<apiClient>(transport);
    };
  }
  // key: "METHOD path".
  void route(const std::string& key, Result<std::string> response) {
    // Only the first space separates method and path, so a path may itself contain spaces, as "/p
    // 1" does in EditDryRunReadsButDoesNotWrite.
    const auto sp = key.find(' ');
    if (response) {
      transport->respond(key.substr(0, sp), key.substr(sp + 1), *response);
    } else {
      transport->failWith(key.substr(0, sp), key.substr(sp + 1), response.error());
    }
  }
  // The requests so far as "METHOD path[ body]".
  std::vector<std::string> calls() const {
    // This local vector hides the fixture's output stream of the same name inside the function.
    std::vector<std::string> out;
    for (const auto& c : transport->calls) {
      out.push_back(c.method + " " + c.path + (c.body.empty() ? "" : " " + c.body));
    }
    return out;
  }
  // The printed output as one compact line.
  std::string printed() {
    // Comparing the compact form keeps indentation out of the expectations. If the output is not
    // JSON, its text is returned, so the failed comparison shows what was really printed. Clear
    // out between runs, or the buffer holds two documents.
    auto v = jsonx::parse(out.str());
    return v ? jsonx::compact(*v) : "unparsable: " + out.str();
  }

  // A request without a route fails with "no route", so an unexpected request turns into an error
  // instead of an empty success.
  std::shared_ptr<FakeRequester> transport = strictFakeRequester();
  std::ostringstream out;
  std::istringstream in;
  CommandEnv env;
  PublicDimFlags opts;
  int clientsMade = 0;
};

TEST_F(PublicDimCommandTest, ListQuery) {
  // An empty keyword leaves nameLike out of the query altogether.
  route(std::string("GET ") + kBase + "?limit=50&offset=0&orderBy=utimeDesc",
        std::string(R"({"success":true,"data":{"list":[{"id":"p1"}],"total":1}})"));
  ASSERT_TRUE(runPublicDimList("", opts, env));
  EXPECT_EQ(printed(), R"({"list":[{"id":"p1"}],"total":1})");

  // The keyword is trimmed at its ends, and the space inside it becomes +, as is usual for query
  // values. The parameters come in key order, which puts nameLike between limit and offset. A
  // blank orderBy is omitted, while the negative offset is passed on unchanged.
  const std::string second =
      std::string("GET ") + kBase + "?limit=10&nameLike=%E9%94%80+%E5%94%AE&offset=-1";
  route(second, std::string(R"({"data":{}})"));
  opts.limit = 10;
  opts.offset = -1;
  opts.orderBy = " ";
  ASSERT_TRUE(runPublicDimList(" 销 售 ", opts, env));
  EXPECT_EQ(calls().back(), second);
}

TEST_F(PublicDimCommandTest, ReadCommandsWrapFailures) {
  // In a path the inner space of "ds 1" becomes %20, not the + used in the list query. The outer
  // blanks are removed before escaping.
  route(std::string("GET ") + kBase + "/dataset/ds%201/fdId-pubdim-map",
        std::string(R"({"data":{"f1":"p1"}})"));
  ASSERT_TRUE(runPublicDimFieldMap(" ds 1 ", env));
  EXPECT_EQ(printed(), R"({"f1":"p1"})");

  route(std::string("GET ") + kBase + "/p1", std::string(R"({"success":false})"));
  auto get = runPublicDimGet("p1", env);
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().message(),
            R"(获取公共维度详情失败: 服务端返回 success=false; 响应: {"success":false})");

  // No list route exists in this test, so this checks how a plain transport error is wrapped, next
  // to the rejected envelope above.
  auto list = runPublicDimList("", opts, env);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "查询公共维度列表失败: no route");
}

TEST_F(PublicDimCommandTest, ArgumentChecksSendNothing) {
  struct Case {
    const char* name;
    // Each case carries its own call, so commands with different arguments fit into one table. The
    // lambdas capture the locals and env by reference and therefore must run inside this test.
    std::function<Status()> run;
    std::string want;
  };
  // The ideographic space counts as blank here, so this owner gives the same error as a missing
  // one.
  PublicDimFlags blankOwner;
  blankOwner.businessOwner = " \u3000 ";
  // A file name made of blanks counts as no input at all, rather than as a file that cannot be
  // opened.
  PublicDimFlags noInput;
  noInput.file = "  ";
  PublicDimFlags badSet;
  badSet.set = {"abc"};
  const Case cases[] = {
      {"get blank id", [&] { return runPublicDimGet("  ", env); }, "public_dim_id 不能为空"},
      {"fd-map slash", [&] { return runPublicDimFieldMap("a/b", env); }, "ds_id 不能包含 / ? #"},
      {"owner blank", [&] { return runPublicDimOwner("p1", blankOwner, env); },
       "请通过 --business-owner 指定责任人用户 ID"},
      {"owner missing", [&] { return runPublicDimOwner("p1", opts, env); },
       "请通过 --business-owner 指定责任人用户 ID"},
      {"edit without input", [&] { return runPublicDimEdit("p1", noInput, env); },
       "请通过 --file、--stdin 或 --set 指定要编辑的内容"},
      {"edit bad --set", [&] { return runPublicDimEdit("p1", badSet, env); },
       R"(--set 格式错误，应为 key=value: "abc")"},
      {"delete with query char", [&] { return runPublicDimDelete("p?1", opts, env); },
       "public_dim_id 不能包含 / ? #"},
      {"create without input", [&] { return runPublicDimCreate(opts, env); },
       "请指定 --file 或 --stdin"},
  };
  for (const Case& c : cases) {
    auto got = c.run();
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
  // Looking at the counter as well as at the calls shows that the arguments are checked before a
  // client is requested.
  EXPECT_EQ(clientsMade, 0);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(out.str(), "");
}

TEST_F(PublicDimCommandTest, CreateDryRunAndSend) {
  // The body is read from stdin and the --set entry is then applied on top, so businessOwner
  // appears in the result although the input lacks it.
  in.str(R"({"name":"城市","relatedFields":[]})");
  opts.stdinBody = true;
  opts.set = {"businessOwner=u1"};
  opts.dryRun = true;
  ASSERT_TRUE(runPublicDimCreate(opts, env));
  EXPECT_EQ(printed(),
            R"({"body":{"businessOwner":"u1","name":"城市","relatedFields":[]},"dryRun":true,)"
            R"("method":"POST","path":"/api/metric-platform/public-dimensions"})");
  EXPECT_EQ(clientsMade, 0);

  out.str("");
  // The first run can leave the end-of-file flag set on the stream. str() replaces the text but
  // not the state flags, so without clear() the second run could read nothing.
  in.clear();
  in.str(R"({"name":"城市"})");
  opts.dryRun = false;
  route(std::string("POST ") + kBase, std::string(R"({"success":true,"data":{"id":"p9"}})"));
  ASSERT_TRUE(runPublicDimCreate(opts, env));
  // opts.set is still in force from the dry run, which is why u1 appears in this body too.
  EXPECT_EQ(calls(), std::vector<std::string>{std::string("POST ") + kBase +
                                              R"( {"businessOwner":"u1","name":"城市"})"});
  EXPECT_EQ(printed(), R"({"id":"p9"})");
}

// The two relations use the two stored forms, one with info objects and one with plain IDs. A body
// that lists both as plain pairs shows that the detail was converted before it was sent back.
constexpr const char* kStored =
    R"({"success":true,"data":{"id":"p1","name":"城市","businessOwner":{"uId":"u1","name":"张三"},)"
    R"("relatedFields":[{"dsInfo":{"id":"ds1"},"fdInfo":{"fdId":"f1"}},{"dsId":"ds2","fdId":"f2"}]}})";

TEST_F(PublicDimCommandTest, EditMergesPatchIntoStoredDetail) {
  struct Case {
    const char* name;
    std::vector<std::string> set;
    std::string wantBody;
  };
  // The patch is applied to the converted body, not to the raw detail, so an untouched owner goes
  // out as "u1" and not as an object. Lists are not merged item by item: the new relatedFields
  // holds only ds3. A null deletes the key, so businessOwner is gone from the body rather than
  // sent as null.
  const Case cases[] = {
      {"rename keeps owner and fields",
       {"name=城市维度"},
       R"({"businessOwner":"u1","name":"城市维度","relatedFields":[{"dsId":"ds1","fdId":"f1"},)"
       R"({"dsId":"ds2","fdId":"f2"}]})"},
      {"relatedFields replaced whole",
       {R"(relatedFields=[{"dsId":"ds3","fdId":"f3"}])"},
       R"({"businessOwner":"u1","name":"城市","relatedFields":[{"dsId":"ds3","fdId":"f3"}]})"},
      {"null removes the key",
       {"businessOwner=null"},
       R"({"name":"城市","relatedFields":[{"dsId":"ds1","fdId":"f1"},{"dsId":"ds2","fdId":"f2"}]})"},
  };
  for (const Case& c : cases) {
    transport->calls.clear();
    out.str("");
    route(std::string("GET ") + kBase + "/p1", std::string(kStored));
    route(std::string("POST ") + kBase + "/p1", std::string(R"({"success":true,"data":{"ok":1}})"));
    opts.set = c.set;
    ASSERT_TRUE(runPublicDimEdit(" p1 ", opts, env)) << c.name;
    // The read has to come before the write, because the body is built from what the read
    // returned. The ID given as " p1 " is trimmed in both paths.
    EXPECT_EQ(calls(),
              (std::vector<std::string>{std::string("GET ") + kBase + "/p1",
                                        std::string("POST ") + kBase + "/p1 " + c.wantBody}))
        << c.name;
    EXPECT_EQ(printed(), R"({"ok":1})") << c.name;
  }
}

TEST_F(PublicDimCommandTest, EditDryRunReadsButDoesNotWrite) {
  // This unescaped route is there besides the escaped one, so the call list below is what decides
  // which path was used.
  route(std::string("GET ") + kBase + "/p 1", std::string(kStored));
  route(std::string("GET ") + kBase + "/p%201", std::string(kStored));
  opts.set = {"name=新"};
  opts.dryRun = true;
  // Unlike the other dry runs, a merging edit needs the stored detail to show the final body, so
  // it does send the GET.
  ASSERT_TRUE(runPublicDimEdit("p 1", opts, env));
  EXPECT_EQ(calls(), std::vector<std::string>{std::string("GET ") + kBase + "/p%201"});
  // The dry-run path shows the id as typed, unescaped.
  EXPECT_EQ(
      printed(),
      R"({"body":{"businessOwner":"u1","name":"新","relatedFields":[{"dsId":"ds1","fdId":"f1"},)"
      R"({"dsId":"ds2","fdId":"f2"}]},"dryRun":true,"method":"POST",)"
      R"("path":"/api/metric-platform/public-dimensions/p 1"})");
}

TEST_F(PublicDimCommandTest, EditReplaceSkipsTheRead) {
  // Only the POST has a route, so an attempt to read the detail first would fail the run.
  route(std::string("POST ") + kBase + "/p1", std::string(R"({"success":true})"));
  in.str(R"({"name":"n"})");
  opts.stdinBody = true;
  opts.replace = true;
  ASSERT_TRUE(runPublicDimEdit("p1", opts, env));
  EXPECT_EQ(calls(),
            std::vector<std::string>{std::string("POST ") + kBase + R"(/p1 {"name":"n"})"});

  transport->calls.clear();
  out.str("");
  in.clear();
  in.str(R"({"name":"n"})");
  opts.dryRun = true;
  // The first run already created a client, so the counter is reset to measure the dry run alone.
  // With replace set the body is complete without a read, and so no client is needed.
  clientsMade = 0;
  ASSERT_TRUE(runPublicDimEdit("p1", opts, env));
  EXPECT_EQ(clientsMade, 0);
  EXPECT_TRUE(calls().empty());
}

TEST_F(PublicDimCommandTest, FailedDetailReadSendsNoUpdate) {
  struct Case {
    const char* name;
    Result<std::string> detail;
    std::string want;
  };
  // An error object counts as a failure even without a success field, and so does a result of
  // "fail". The last two responses look successful but hold no usable dimension. Merging into them
  // would send nulls for name or owner and an empty list, because the conversion fills absent keys
  // that way.
  const Case cases[] = {
      {"failed envelope", std::string(R"({"success":false,"data":null})"),
       R"(获取公共维度详情失败: 服务端返回 success=false; 响应: {"success":false,"data":null})"},
      {"error message", std::string(R"({"error":{"message":"公共维度不存在"}})"),
       "获取公共维度详情失败: 公共维度不存在"},
      {"result not ok", std::string(R"({"result":"fail"})"),
       R"(获取公共维度详情失败: 服务端返回 result="fail"; 响应: {"result":"fail"})"},
      {"not JSON", std::string("<html>"),
       "解析公共维度详情响应失败: invalid character '<' looking for beginning of value"},
      {"transport", std::unexpected(Error("exit status 1")), "获取公共维度详情失败: exit status 1"},
      {"success without the dimension", std::string(R"({"success":true,"data":null})"),
       "获取公共维度详情失败: 公共维度不存在或响应为空"},
      {"detail without id or name", std::string(R"({"data":{"relatedFields":[]}})"),
       "获取公共维度详情失败: 公共维度不存在或响应为空"},
  };
  for (const Case& c : cases) {
    transport->calls.clear();
    route(std::string("GET ") + kBase + "/p1", c.detail);
    // The update route would succeed, so a command that carried on after the failed read would be
    // caught by the assertions below.
    route(std::string("POST ") + kBase + "/p1", std::string(R"({"success":true})"));
    opts.set = {"name=x"};
    auto got = runPublicDimEdit("p1", opts, env);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
    EXPECT_EQ(calls(), std::vector<std::string>{std::string("GET ") + kBase + "/p1"}) << c.name;
  }
  EXPECT_EQ(out.str(), "");
}

TEST_F(PublicDimCommandTest, Owner) {
  opts.businessOwner = " u2 ";
  opts.dryRun = true;
  ASSERT_TRUE(runPublicDimOwner(" p1 ", opts, env));
  // The ID in the path is trimmed, but the owner text is sent as typed: " u2 " keeps its blanks
  // here and in the real request.
  EXPECT_EQ(printed(), R"({"body":{"businessOwner":" u2 "},"dryRun":true,"method":"POST",)"
                       R"("path":"/api/metric-platform/public-dimensions/business-owner/p1"})");
  EXPECT_EQ(clientsMade, 0);

  out.str("");
  opts.dryRun = false;
  route(std::string("POST ") + kBase + "/business-owner/p1", std::string(R"({"success":true})"));
  ASSERT_TRUE(runPublicDimOwner("p1", opts, env));
  EXPECT_EQ(calls(), std::vector<std::string>{std::string("POST ") + kBase +
                                              R"(/business-owner/p1 {"businessOwner":" u2 "})"});
  // The response has no data key, so the whole envelope is printed instead.
  EXPECT_EQ(printed(), R"({"success":true})");
}

TEST_F(PublicDimCommandTest, DeleteReportsDependencyWithoutConfirm) {
  struct Case {
    std::string isDepended;
    bool depended;
  };
  // The flag may come as a boolean, a number or a text. true, 1, "TRUE" and "是" mean depended;
  // false, 0, null and also "yes" do not.
  const Case cases[] = {
      {"true", true},   {"\"是\"", true},   {"1", true},  {"\"TRUE\"", true},
      {"false", false}, {"\"yes\"", false}, {"0", false}, {"null", false},
  };
  for (const Case& c : cases) {
    transport->calls.clear();
    out.str("");
    // isDepended is inserted as raw JSON, which is why the text cases bring their own quotes.
    const std::string check =
        R"({"success":true,"data":{"isDepended":)" + c.isDepended + R"(,"metrics":[]}})";
    route(std::string("GET ") + kBase + "/depend-check/p1", check);
    // Without --confirm the command succeeds but stops after the check. The printed result has
    // deleted as false, returns the check's data under depend, and reports deletable as true in
    // both situations, so a dependency changes only depended and the message.
    ASSERT_TRUE(runPublicDimDelete("p1", opts, env)) << c.isDepended;
    EXPECT_EQ(calls(), std::vector<std::string>{std::string("GET ") + kBase + "/depend-check/p1"});
    const std::string message = c.depended ? "该公共维度已有指标在使用，删除后将影响有公共维度的指"
                                             "标计算准确性。确认删除请重新执行并追加 --confirm"
                                           : "依赖检查通过。确认删除请重新执行并追加 --confirm";
    EXPECT_EQ(printed(), R"({"deletable":true,"deleted":false,"depend":{"isDepended":)" +
                             c.isDepended + R"(,"metrics":[]},"depended":)" +
                             (c.depended ? "true" : "false") + R"(,"message":")" + message + "\"}")
        << c.isDepended;
  }
}

TEST_F(PublicDimCommandTest, DeleteWithConfirmDeletesEvenWhenDepended) {
  route(std::string("GET ") + kBase + "/depend-check/p1",
        std::string(R"({"data":{"isDepended":true}})"));
  route(std::string("POST ") + kBase + "/delete/p1",
        std::string(R"({"success":true,"data":null})"));
  opts.confirm = true;
  ASSERT_TRUE(runPublicDimDelete("p1", opts, env));
  // The check runs even when --confirm is given, and before the delete. A reported dependency does
  // not stop a confirmed delete.
  EXPECT_EQ(calls(), (std::vector<std::string>{std::string("GET ") + kBase + "/depend-check/p1",
                                               std::string("POST ") + kBase + "/delete/p1"}));
  // Since data is null there is nothing to unwrap, and the envelope itself is printed with its
  // keys sorted.
  EXPECT_EQ(printed(), R"({"data":null,"success":true})");
}

TEST_F(PublicDimCommandTest, FailedDependencyCheckIsNeverPassed) {
  struct Case {
    const char* name;
    Result<std::string> check;
    std::string want;
  };
  const Case cases[] = {
      {"failed envelope", std::string(R"({"success":false,"data":{"isDepended":false}})"),
       R"(公共维度依赖检查失败: 服务端返回 success=false; 响应: {"success":false,"data":{"isDepended":false}})"},
      {"error message", std::string(R"({"error":{"message":"无权限"}})"),
       "公共维度依赖检查失败: 无权限"},
      {"not JSON", std::string("oops"),
       "解析公共维度依赖检查响应失败: invalid character 'o' looking for beginning of value"},
      {"transport", std::unexpected(Error("exit status 2")), "公共维度依赖检查失败: exit status 2"},
  };
  // --confirm overrides a reported dependency but not a check that failed, so each failure must
  // block the delete with the flag on and off. The first case even says isDepended false inside a
  // failed envelope, and that answer must not be used.
  for (bool confirm : {false, true}) {
    for (const Case& c : cases) {
      transport->calls.clear();
      route(std::string("GET ") + kBase + "/depend-check/p1", c.check);
      // With this route in place a delete would go through, so the call list is what shows that
      // none was sent.
      route(std::string("POST ") + kBase + "/delete/p1", std::string(R"({"success":true})"));
      opts.confirm = confirm;
      auto got = runPublicDimDelete("p1", opts, env);
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.want) << c.name;
      EXPECT_EQ(calls(), std::vector<std::string>{std::string("GET ") + kBase + "/depend-check/p1"})
          << c.name;
    }
  }
  EXPECT_EQ(out.str(), "");
}

TEST_F(PublicDimCommandTest, DeleteDryRun) {
  opts.dryRun = true;
  // The plan follows --confirm: without it only the check is listed, with it the delete comes
  // second. Neither plan sends anything, and so the real dependency state is not part of the
  // output.
  ASSERT_TRUE(runPublicDimDelete("p1", opts, env));
  EXPECT_EQ(printed(), R"({"confirm":false,"dryRun":true,"steps":[{"method":"GET","path":)"
                       R"("/api/metric-platform/public-dimensions/depend-check/p1"}]})");
  out.str("");
  opts.confirm = true;
  ASSERT_TRUE(runPublicDimDelete("p1", opts, env));
  EXPECT_EQ(printed(),
            R"({"confirm":true,"dryRun":true,"steps":[{"method":"GET","path":)"
            R"("/api/metric-platform/public-dimensions/depend-check/p1"},{"method":"POST",)"
            R"("path":"/api/metric-platform/public-dimensions/delete/p1"}]})");
  EXPECT_EQ(clientsMade, 0);
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace zururirodo::commands
