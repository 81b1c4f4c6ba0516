// `accelerate create|edit|delete|priority` against the fake sibling: the
// exact request sent, the printed JSON, and the checks that send nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "jsonx/jsonx.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Strings = std::vector<std::string>;

// Ends with a slash so that tests can append "acc1/update" or "acc1/delete". The create, priority
// and detail routes put the ID directly after metrics/, so they are spelled out where used.
constexpr const char* kAccPath = "/api/metric-platform/metrics/accelerate-queries/";

// EXPECT is used because a gtest ASSERT cannot return from a non-void function. After a parse
// failure the caller gets a null json, so the test fails with the text shown instead of
// dereferencing an empty optional.
json parsed(const std::string& text) {
  auto v = zururirodo::jsonx::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json();
}

// A filter condition carrying its own field metadata.
const char* kFilter =
    R"({"type":"condition","not":true,"value":{"fdId":"f1","filterType":"gt","filterValue":[10],)"
    R"("dsId":"ds1","name":"金额","fdType":"NUMBER","metaType":"MEASURE"}})";
// The form in which kFilter must be sent. The negation is folded into the operator: not (x > 10)
// equals x <= 10, so "not":true with "gt" becomes "not":false with "LE". Keys are in alphabetical
// order because this text is spliced into byte-for-byte body comparisons.
const char* kNormalizedFilter =
    R"({"not":false,"type":"condition","value":{"dsId":"ds1","fdId":"f1","fdType":"NUMBER",)"
    R"("filterType":"LE","filterValue":[10],"metaType":"MEASURE","name":"金额"}})";

// Googletest builds a new fixture for each test, so routes and logged calls do not carry over. A
// test registers answers, runs the command, then checks the exit code, the logged calls and the
// printed text.
class AccelerateE2E : public ::testing::Test {
 protected:
  // Call this before the run that needs the answer. The path must be given as it goes out, with
  // non-ASCII characters already percent-encoded.
  void answer(std::string_view method, std::string_view path, const json& response) {
    fake.addRoute(json{{"method", method}, {"path", path}, {"json", response}});
  }
  zrtest::FakeSibling fake;
};

TEST_F(AccelerateE2E, CreateFromQuickFlags) {
  answer("POST", "/api/metric-platform/metrics/m1/accelerate-queries/add",
         {{"success", true}, {"data", {{"id", "acc1"}, {"status", "RUNNING"}}}});
  std::string filterFile = fake.dir().write("filter.json", kFilter);
  // The padded ID must be trimmed before it enters the path. Repeated --dim flags accumulate, and
  // both "," and "、" separate names, so the two flags give four dimensions in the order typed.
  auto r = fake.run({"accelerate", "create", " m1 ", "--ds-id", "ds1", "--fd-id", "fd1",
                     "--aggr-type", "SUM", "--dim", "省份,城市", "--dim", "渠道、门店",
                     "--time-dim", "日期", "--filter-file", filterFile, "--set", "extra.k=1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = fake.invocations();
  // ASSERT rather than EXPECT, since indexing calls[0] on an empty log would be undefined
  // behaviour.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv,
            (Strings{"fetch", "POST", "/api/metric-platform/metrics/m1/accelerate-queries/add",
                     "--stdin"}));
  // Compared as raw text, so key order and spacing count too. The --set path extra.k=1 turns into
  // a nested object, and its value is the number 1, not a string.
  EXPECT_EQ(calls[0].stdinText,
            std::string(R"({"aggrType":"SUM","applicableDims":["省份","城市","渠道","门店"],)") +
                R"("dsId":"ds1","extra":{"k":1},"fdId":"fd1","filter":)" + kNormalizedFilter +
                R"(,"timeDim":"日期"})");
  EXPECT_EQ(calls[0].env["NORVANE_REQUEST_COMMAND"], "accelerate.create");
  // Only the content of "data" is printed, without the success envelope, indented by two spaces.
  EXPECT_EQ(r.out, "{\n  \"id\": \"acc1\",\n  \"status\": \"RUNNING\"\n}\n");
}

TEST_F(AccelerateE2E, CreateFromFileWithNullFilterAndDefaultDimsViaAlias) {
  // "指" is the UTF-8 bytes E6 8C 87, so the ID has to be percent-encoded in the path. This answer
  // has no "data" member, which makes the command print the whole response.
  answer("POST", "/api/metric-platform/metrics/m%E6%8C%87/accelerate-queries/add",
         {{"result", "ok"}});
  std::string file =
      fake.dir().write("acc.json", R"({"dsId":"ds1","fdId":"fd1","aggrType":"COUNT"})");
  auto r = fake.run({"acc", "create", "m指", "--file", file, "--filter-json", "null"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 1u);
  // On create, a null filter is sent as an explicit null, while edit drops the key. Omitted
  // dimensions become an empty array, but an omitted timeDim adds no key.
  EXPECT_EQ(calls[0].stdinText,
            R"({"aggrType":"COUNT","applicableDims":[],"dsId":"ds1","fdId":"fd1","filter":null})");
  EXPECT_EQ(r.out, "{\n  \"result\": \"ok\"\n}\n");
}

TEST_F(AccelerateE2E, CreateDryRunPrintsThePlannedRequest) {
  auto r = fake.run({"accelerate", "create", "m1", "--ds-id", "ds1", "--fd-id", "fd1",
                     "--aggr-type", "SUM", "--filter-json", kFilter, "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fake.invocations().empty());
  // Comparing parsed values ignores layout; the prefix check that follows pins the indentation and
  // the leading keys.
  EXPECT_EQ(parsed(r.out),
            parsed(std::string(R"({"body":{"aggrType":"SUM","applicableDims":[],"dsId":"ds1",)") +
                   R"("fdId":"fd1","filter":)" + kNormalizedFilter +
                   R"(},"dryRun":true,"method":"POST",)"
                   R"("path":"/api/metric-platform/metrics/m1/accelerate-queries/add"})"));
  EXPECT_THAT(r.out, StartsWith("{\n  \"body\": {\n    \"aggrType\": \"SUM\","));
}

TEST_F(AccelerateE2E, CreateChecksStopBeforeAnyRequest) {
  std::string filterFile = fake.dir().write("filter.json", kFilter);
  struct Case {
    Strings args;
    std::string err;
  };
  // Several cases break more than one rule, so they also fix which error wins. A dsId given only
  // through --set does not count as a configuration source. The filter flag conflict, the bad
  // metric ID and the JSON syntax error are reported ahead of missing fields.
  const Case cases[] = {
      {{"accelerate", "create", "m1", "--set", "dsId=d1"},
       "请通过 --file、--stdin 或 --ds-id/--fd-id/--aggr-type/--filter-json 等参数指定查询加速配置"},
      {{"accelerate", "create", "m1", "--ds-id", "d", "--fd-id", "f"}, "aggrType 不能为空"},
      {{"accelerate", "create", "m1", "--ds-id", "d", "--filter-json", "{}", "--filter-file",
        filterFile},
       "--filter-json 与 --filter-file 只能指定一个"},
      {{"accelerate", "create", "m1", "--ds-id", "d", "--fd-id", "f", "--aggr-type", "SUM",
        "--filter-json", R"({"type":"group","value":[]})"},
       "filter 必须是合法 WebFilterData 对象或 null: filter.type=\"group\" 非法，仅支持 "
       "condition/operator/composition；group/combineType/conditions 不是 WebFilterData 协议"},
      {{"accelerate", "create", "m/1", "--ds-id", "d"}, "metric_id 不能包含 / ? #"},
      {{"accelerate", "create", "m1", "--filter-json", "{oops"},
       "解析筛选条件 JSON 失败: invalid character 'o' looking for beginning of object key string"},
  };
  for (const Case& c : cases) {
    auto r = fake.run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
  }
  // All cases share one fake, so a single check after the loop proves that none of them sent a
  // request.
  EXPECT_TRUE(fake.invocations().empty());
}

TEST_F(AccelerateE2E, EditMergesIntoTheStoredDetailInPlace) {
  // The stored detail is nested differently from the update body: dsInfo.id becomes dsId, the
  // fdInfos entry supplies fdId, and timeDim is reduced to its name. The extra braces around
  // fdInfos make it an array holding one object.
  answer("GET", "/api/metric-platform/metrics/acc1",
         {{"data",
           {{"dsInfo", {{"id", "ds1"}}},
            {"fdInfos", {{{"fdId", "fd1"}}}},
            {"aggrType", "SUM"},
            {"applicableDims", {{{"name", "省份"}}, {{"fdId", "c"}}}},
            {"timeDim", {{"name", "日期"}, {"fdId", "dt"}}},
            {"filter", parsed(kFilter)}}}});
  answer("POST", std::string(kAccPath) + "acc1/update", {{"success", true}, {"data", {{"ok", true}}}});
  // --dim replaces both stored dimensions instead of adding to them. The fields not named here
  // must survive from the stored detail.
  auto r = fake.run({"accelerate", "edit", "acc1", "--aggr-type", "AVG", "--filter-json", "null",
                     "--dim", "渠道"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 2u);
  // The read has to come first because the update body is built from its answer.
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", "/api/metric-platform/metrics/acc1"}));
  EXPECT_EQ(calls[1].argv,
            (Strings{"fetch", "POST", std::string(kAccPath) + "acc1/update", "--stdin"}));
  // The null filter removed the stored one.
  EXPECT_EQ(calls[1].stdinText,
            R"({"aggrType":"AVG","applicableDims":["渠道"],"dsId":"ds1","fdId":"fd1","timeDim":"日期"})");
  EXPECT_EQ(r.out, "{\n  \"ok\": true\n}\n");
}

TEST_F(AccelerateE2E, EditWithRefusedDetailReadWritesNothing) {
  // A reply with success false counts as a failure even though it arrived, and error.message is
  // appended to the command's own prefix.
  answer("GET", "/api/metric-platform/metrics/acc1",
         {{"success", false}, {"error", {{"message", "加速指标不存在"}}}});
  auto r = fake.run({"accelerate", "edit", "acc1", "--aggr-type", "AVG"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: 获取查询加速详情失败: 加速指标不存在\n");
  auto calls = fake.invocations();
  // Just the read was made; an update without the stored fields would have lost them.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv.at(1), "GET");
}

TEST_F(AccelerateE2E, EditReplaceSendsTheInputOnly) {
  answer("POST", std::string(kAccPath) + "acc1/update", {{"success", true}});
  // With --replace nothing is read first, so only the update route is registered. The explicit
  // null for applicableDims passes through unchanged rather than becoming an empty array.
  auto r = fake.run({"accelerate", "edit", "acc1", "--replace", "--stdin"},
                    {.stdinData = R"({"dsId":"d","fdId":"f","aggrType":"MAX","applicableDims":null})"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].stdinText,
            R"({"aggrType":"MAX","applicableDims":null,"dsId":"d","fdId":"f"})");
  EXPECT_EQ(r.out, "{\n  \"success\": true\n}\n");

  // Without this, the call from the first run would still be in the log and break the final
  // emptiness check.
  fake.clearLog();
  // The stored detail is not used to fill gaps under --replace, so the missing dsId is an error,
  // named before the missing aggrType.
  r = fake.run({"accelerate", "edit", "acc1", "--replace", "--fd-id", "f"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: dsId 不能为空\n");
  EXPECT_TRUE(fake.invocations().empty());
}

TEST_F(AccelerateE2E, DeleteAsksForConfirmation) {
  // Leaving out --confirm is not an error: the exit code is 0 and the output says nothing was
  // deleted.
  auto r = fake.run({"accelerate", "delete", "acc1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"deleted\": false,\n  \"message\": \"确认删除请重新执行并追加 --confirm\"\n}\n");

  // --dry-run takes precedence over --confirm, so the step is printed but not sent.
  r = fake.run({"accelerate", "delete", "acc1", "--confirm", "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"confirm\": true,\n  \"dryRun\": true,\n  \"steps\": [\n    {\n"
            "      \"method\": \"POST\",\n"
            "      \"path\": \"/api/metric-platform/metrics/accelerate-queries/acc1/delete\"\n"
            "    }\n  ]\n}\n");
  // Covers both runs above, so it must stay ahead of the real delete.
  EXPECT_TRUE(fake.invocations().empty());

  answer("POST", std::string(kAccPath) + "acc1/delete", {{"success", true}, {"data", {{"deleted", true}}}});
  r = fake.run({"accelerate", "delete", " acc1 ", "--confirm"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 1u);
  // No --stdin argument and empty input: the delete request carries no body.
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "POST", std::string(kAccPath) + "acc1/delete"}));
  EXPECT_EQ(calls[0].stdinText, "");
  EXPECT_EQ(r.out, "{\n  \"deleted\": true\n}\n");
}

TEST_F(AccelerateE2E, DeleteRefusedByPlatformFails) {
  // A "result" of "fail" is a refusal, whereas "ok" passes in the create test. The reply carries
  // no message, so the error quotes the raw response.
  answer("POST", std::string(kAccPath) + "acc1/delete", {{"result", "fail"}});
  auto r = fake.run({"accelerate", "delete", "acc1", "--confirm"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Error: 删除指标查询加速失败: 服务端返回 result=\"fail\"; 响应: {\"result\":\"fail\"}\n");
}

TEST_F(AccelerateE2E, PriorityFromFileAndFlags) {
  answer("POST", "/api/metric-platform/metrics/m1/accelerate-priority", {{"success", true}});
  // Values in the file are coerced to integers: the string "2" becomes 2 and 2.9 is truncated to
  // 2. The flag is applied over the file, so a1 goes from 1 to 3.
  std::string file =
      fake.dir().write("p.json", R"({"acceleratePriorities":{"a1":1,"a2":"2","a3":2.9}})");
  auto r = fake.run({"accelerate", "priority", "m1", "--file", file, "--priority", "a1=3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv,
            (Strings{"fetch", "POST", "/api/metric-platform/metrics/m1/accelerate-priority",
                     "--stdin"}));
  EXPECT_EQ(calls[0].stdinText, R"({"acceleratePriorities":{"a1":3,"a2":2,"a3":2}})");
  EXPECT_EQ(r.out, "{\n  \"success\": true\n}\n");

  fake.clearLog();
  r = fake.run({"accelerate", "priority", "m1", "--priority", "b=1", "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"body\": {\n    \"acceleratePriorities\": {\n      \"b\": 1\n    }\n  },\n"
            "  \"dryRun\": true,\n  \"method\": \"POST\",\n"
            "  \"path\": \"/api/metric-platform/metrics/m1/accelerate-priority\"\n}\n");
  EXPECT_TRUE(fake.invocations().empty());
}

TEST_F(AccelerateE2E, PriorityChecksStopBeforeAnyRequest) {
  // There is no acceleratePriorities wrapper here, so the top-level keys are taken as the
  // priorities, yet the error still names the full field path.
  std::string bad = fake.dir().write("bad.json", R"({"a1":"x"})");
  struct Case {
    Strings args;
    std::string err;
  };
  // Flags are stricter than files: 2.5 is rejected here, while 2.9 from a file is truncated. The
  // last case has a valid priority, so its blank ID alone causes the failure.
  const Case cases[] = {
      {{"accelerate", "priority", "m1"},
       "请通过 --priority、--file 或 --stdin 指定 acceleratePriorities"},
      {{"accelerate", "priority", "m1", "--file", bad}, "acceleratePriorities.a1 必须是整数"},
      {{"accelerate", "priority", "m1", "--priority", "a1"}, "--priority 格式应为 acc_id=数字"},
      {{"accelerate", "priority", "m1", "--priority", "=2"}, "--priority 中 acc_id 不能为空"},
      {{"accelerate", "priority", "m1", "--priority", "a1=2.5"},
       "--priority a1 的值必须是整数: strconv.Atoi: parsing \"2.5\": invalid syntax"},
      {{"accelerate", "priority", " ", "--priority", "a1=2"}, "metric_id 不能为空"},
  };
  for (const Case& c : cases) {
    auto r = fake.run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.err;
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
  }
  EXPECT_TRUE(fake.invocations().empty());
}

TEST_F(AccelerateE2E, HelpTexts) {
  auto r = fake.run({"accelerate", "--help"});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.out, HasSubstr("查询加速列表请使用 vuzozir:\n  vuzozir metric accelerate list <metric_id>"));
  // Uses another alias of the command group, so this also checks that the alias reaches the same
  // subcommands.
  r = fake.run({"acceleration", "edit", "--help"});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.out, HasSubstr("--replace"));
  EXPECT_THAT(r.out, HasSubstr("后端接口按加速指标 ID 原地更新，不删除重建。"));
}

}  // namespace
