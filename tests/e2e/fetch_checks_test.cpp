// `fetch` of metric definition bodies: the filter, definition and composite
// reference checks run before anything is sent, against the fake sibling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "jsonx/jsonx.h"

namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// Bodies posted to these three paths are checked, and so are those for paths below them, such as
// /save-precheck or /m1. A path that merely begins with the same letters, such as
// atomic-metrics-extra, is not.
constexpr const char* kAtomic = "/api/metric-platform/metrics/atomic-metrics";
constexpr const char* kComposite = "/api/metric-platform/metrics/composite-metrics";
constexpr const char* kDerived = "/api/metric-platform/metrics/derived-metrics";

std::string metricPath(std::string_view id) {
  return "/api/metric-platform/metrics/" + std::string(id);
}

class FetchChecks : public ::testing::Test {
 protected:
  // Registers the stored metric that a check reads back. The detail is wrapped in "data", the
  // envelope in which the tool expects an answer.
  void metric(std::string_view id, const json& detail) {
    fake.addRoute(json{{"method", "GET"}, {"path", metricPath(id)}, {"json", {{"data", detail}}}});
  }
  // Lets the write succeed if the tool gets that far. Tests that expect a refusal can then rely on
  // the call log: a request that slipped through would be recorded, not lost to a missing route.
  void echoPosts() {
    for (const char* p : {kAtomic, kComposite, kDerived}) {
      // The prefix match makes one route serve sub-paths too, such as the edit path ending in /m1.
      fake.addRoute(json{{"method", "POST"}, {"path", p}, {"match", "prefix"}, {"echoStdin", true}});
    }
  }
  // Joins the arguments of a call with blanks, giving lines such as "fetch GET /api/...". Order is
  // kept, so a test can check both what was sent and in which sequence.
  Strings requests() const {
    Strings out;
    for (const auto& call : fake.invocations()) {
      std::string line;
      for (const auto& a : call.argv) line += (line.empty() ? "" : " ") + a;
      out.push_back(line);
    }
    return out;
  }
  zrtest::FakeSibling fake;
};

TEST_F(FetchChecks, CompositeReferencingDerivedMetricIsRefusedAfterReadingEachReferenceOnce) {
  metric("m1", {{"subType", "ATOMIC"}, {"name", "销售额"}});
  metric("m2", {{"subType", "DERIVED"}, {"name", "利润"}});
  echoPosts();
  // m1 occurs twice in the formula but is to be read once, and the reads follow the order of first
  // appearance: m1, then m2.
  const std::string body =
      R"({"name":"复合利润率","desc":"利润/销售额","formula":"[m1] + [m2] + [m1]"})";
  auto r = fake.run({"fetch", "POST", kComposite, "--stdin"}, {.stdinData = body});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // m1 is ATOMIC and passes; m2 is DERIVED and is named in the message as name(subType). The
  // stored name is shown, not the id that the formula uses.
  EXPECT_EQ(r.err,
            "Error: 复合指标计算公式只能引用原子指标或复合指标，不支持引用: 利润(DERIVED)\n");
  // Only the two reads; no POST.
  EXPECT_EQ(requests(), (Strings{"fetch GET " + metricPath("m1"), "fetch GET " + metricPath("m2")}));
}

TEST_F(FetchChecks, CompositeOfAtomicAndCompositeIsSentAsRead) {
  metric("m1", {{"subType", "ATOMIC"}});
  // The lower-case subType is deliberate input: the comparison must ignore case, or this valid
  // formula would be refused.
  metric("c2", {{"subType", "composite"}});
  echoPosts();
  const std::string body = "{\"name\":\"复合\", \"desc\":\"d\",\n \"formula\":\"[m1]/[c2]\"}\n";
  auto r = fake.run({"fetch", "post", kComposite, "--stdin"}, {.stdinData = body});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 3u);
  // Calls 0 and 1 are the reads of m1 and c2, so the POST is the third. The method typed as "post"
  // arrives in upper case.
  EXPECT_EQ(calls[2].argv, (Strings{"fetch", "POST", kComposite, "--stdin"}));
  EXPECT_EQ(calls[2].stdinText, body);
}

TEST_F(FetchChecks, BusinessConditionDerivedMetricWithoutFilterFailsBeforeAnyRequest) {
  echoPosts();
  // advType sits inside advValue and is in lower case, and it must still be recognised as
  // BIZ_CONDITION. There is no route for the base metric m1, and none is needed because the
  // missing filter is found first.
  const std::string body =
      R"({"name":"华东销售额","desc":"d","baseMetricId":"m1",)"
      R"("deriveSetting":{"advValue":{"advType":"biz_condition"}}})";
  std::string file = fake.dir().write("derived.json", body);
  auto r = fake.run({"fetch", "POST", kDerived, "--file", file});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: BIZ_CONDITION 衍生指标必须提供顶层 filter\n");
  EXPECT_TRUE(fake.invocations().empty());
}

TEST_F(FetchChecks, DefinitionFieldErrorStopsBeforeAnyRequest) {
  echoPosts();
  // The name contains a blank, which is not among the permitted characters. The sub-path shows
  // that a precheck request gets the same field checks as the save itself.
  auto r = fake.run({"fetch", "POST", std::string(kAtomic) + "/save-precheck", "--stdin"},
                    {.stdinData = R"({"name":"销售 额","desc":"d"})"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: 指标名称 name 只能包含中文、英文字母、数字和下划线\n");
  EXPECT_TRUE(fake.invocations().empty());
}

TEST_F(FetchChecks, BodyWithoutFilterIsSentByteForByte) {
  echoPosts();
  // Each oddity would be lost if the body were parsed and written again: key order, spacing, the
  // two final line feeds and the unescaped "<b>". The number is above 9223372036854775807, the
  // largest signed 64-bit value, so a reader using signed integers or doubles would change it.
  const std::string body =
      "{ \"desc\": \"口径\", \"name\":\"销售额\",\n  \"n\": 12345678901234567890, \"a\": \"<b>\" }\n\n";
  auto r = fake.run({"fetch", "POST", kAtomic, "--stdin"}, {.stdinData = body});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].stdinText, body);
}

TEST_F(FetchChecks, BodyWithFilterIsSentNormalizedCompactAndSorted) {
  echoPosts();
  // f1 is nested under the group g, so the field lookup has to descend into "subs". The condition
  // gives just the id; dsId, name, fdType and metaType are to be filled in from that entry.
  const std::string body = R"({
    "name": "销售额", "desc": "口径", "z": "<&>",
    "applicableDims": [{"fdId": "g", "subs": [
      {"fdId": "f1", "dsId": "ds1", "name": "省份", "fdType": "STRING", "metaType": "DIM"}]}],
    "filter": {"type": "condition", "not": true,
               "value": {"fdId": "f1", "filterType": " gt ", "filterValue": [3]}}
  })";
  auto r = fake.run({"fetch", "POST", kAtomic, "--stdin"}, {.stdinData = body});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "POST", kAtomic, "--stdin"}));
  EXPECT_EQ(calls[0].stdinText,
            R"({"applicableDims":[{"fdId":"g","subs":[{"dsId":"ds1","fdId":"f1","fdType":"STRING",)"
            R"("metaType":"DIM","name":"省份"}]}],"desc":"口径","filter":{"not":false,)"
            R"("type":"condition","value":{"dsId":"ds1","fdId":"f1","fdType":"STRING",)"
            R"("filterType":"LE","filterValue":[3],"metaType":"DIM","name":"省份"}},)"
            R"("name":"销售额","z":"\u003c\u0026\u003e"})");
  // The response is printed as the sibling returned it.
  EXPECT_EQ(r.out, calls[0].stdinText + "\n");
}

TEST_F(FetchChecks, EditTakesFieldMetadataFromTheStoredMetric) {
  // The edit body below lists "f1" as a bare id, so the stored metric is the one source for the
  // missing field details. Its id is the last part of the path.
  metric("m1", {{"applicableDims",
                 {{{"fdId", "f1"}, {"dsId", "ds1"}, {"name", "省份"}, {"fdType", "STRING"},
                   {"metaType", "DIM"}}}}});
  echoPosts();
  const std::string path = std::string(kAtomic) + "/m1";
  auto r = fake.run({"fetch", "POST", path, "--stdin"},
                    {.stdinData = R"({"name":"n","desc":"d","applicableDims":["f1"],)"
                                  R"("filter":{"type":"condition","value":{"fdId":"f1",)"
                                  R"("filterType":"IS_NULL","filterValue":[1]}}})"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", metricPath("m1")}));
  // IS_NULL compares with nothing, so the given [1] is emptied. applicableDims is sent as the
  // caller wrote it, a list of ids; the stored details go into the condition alone.
  EXPECT_EQ(calls[1].stdinText,
            R"({"applicableDims":["f1"],"desc":"d","filter":{"not":false,"type":"condition",)"
            R"("value":{"dsId":"ds1","fdId":"f1","fdType":"STRING","filterType":"IS_NULL",)"
            R"("filterValue":[],"metaType":"DIM","name":"省份"}},"name":"n"})");
}

TEST_F(FetchChecks, FilterOnFieldOutsideApplicableDimsIsRefused) {
  echoPosts();
  // Builds a condition with its field details already complete, so membership in applicableDims is
  // the one thing left to fail.
  auto condition = [](std::string_view fd) {
    return json{{"type", "condition"},
                {"value", {{"fdId", fd}, {"filterType", "IS_NULL"}, {"dsId", "d"}, {"name", "n"},
                           {"fdType", "STRING"}, {"metaType", "DIM"}}}};
  };
  // A composition lists conditions with an operator between them. f2 is allowed and comes first,
  // so the check must go on past it to find f9.
  json body = {{"name", "n"},
               {"desc", "d"},
               {"applicableDims", {"f1", "f2"}},
               {"filter",
                {{"type", "composition"},
                 {"value", {condition("f2"), {{"type", "operator"}, {"value", "or"}}, condition("f9")}}}}};
  auto r = fake.run({"fetch", "POST", kAtomic, "--stdin"}, {.stdinData = zururirodo::jsonx::compact(body)});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: filter 引用了 applicableDims 中不存在的 fdId: f9\n");
  EXPECT_TRUE(fake.invocations().empty());
}

TEST_F(FetchChecks, OtherMethodsAndPathsPassWithoutChecks) {
  fake.addRoute(json{{"method", "*"}, {"path", "*"}, {"echoStdin", true}});
  // This body would be refused on a checked path: it is a BIZ_CONDITION without a filter. Arriving
  // unchanged therefore shows that the checks were skipped.
  const std::string bad = R"({"deriveSetting":{"advType":"BIZ_CONDITION"},"formula":"[m1]"})";
  // Three ways to fall outside the checks: another method on a checked path, a path that shares
  // its beginning but not a whole segment, and an action on a single metric.
  const Strings paths[] = {
      {"GET", kDerived},
      {"POST", "/api/metric-platform/metrics/atomic-metrics-extra"},
      {"POST", "/api/metric-platform/metrics/m1/offline"},
  };
  for (const auto& p : paths) {
    // Empties the log so that the count of one and calls[0] refer to this round.
    fake.clearLog();
    auto r = fake.run({"fetch", p[0], p[1], "--stdin"}, {.stdinData = bad});
    EXPECT_EQ(r.exitCode, 0) << p[1] << r.err;
    auto calls = fake.invocations();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].stdinText, bad);
  }
}

}  // namespace
