// Reference, filter and passthrough-body checks of metric definitions.
#include "commands/internal/metric_refs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/fake_requester.h"
#include "commands/internal/passthrough.h"
#include "jsonx/jsonx.h"

namespace zururirodo::commands {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Strings = std::vector<std::string>;

// These collection paths serve two purposes. Bare, they stand for a create; with an id or a suffix
// appended, as in kAtomic plus "/m1/validate-update-impact", they stand for an edit or a precheck
// of a stored metric.
constexpr const char* kAtomic = "/api/metric-platform/metrics/atomic-metrics";
constexpr const char* kComposite = "/api/metric-platform/metrics/composite-metrics";
constexpr const char* kDerived = "/api/metric-platform/metrics/derived-metrics";

// Detail reads put the id directly under metrics/, with no atomic, composite or derived segment,
// so one route answers for a metric whatever its type. Expected request lists are built with the
// same helper.
std::string metricPath(std::string_view id) {
  return "/api/metric-platform/metrics/" + std::string(id);
}

// A condition on fdId without any field metadata.
json bareCondition(std::string_view fdId, std::string_view type = "EQ") {
  // Nested braces follow nlohmann's rule: a list made up of pairs that start with a string becomes
  // an object, anything else an array. So {"x"} gives filterValue the array ["x"], not the text
  // "x".
  return json{{"type", "condition"},
              {"value", {{"fdId", fdId}, {"filterType", type}, {"filterValue", {"x"}}}}};
}

// Carries the four members a condition needs besides its fdId: dsId, name, fdType and metaType.
// The result works both as an entry of applicableDims and as the value of a condition that brings
// its own metadata.
json dim(std::string_view fdId, std::string_view name) {
  return json{{"fdId", fdId}, {"dsId", "ds1"}, {"name", name}, {"fdType", "STRING"},
              {"metaType", "DIM"}};
}

// Runs the checks against a scripted requester. A test first registers answers, then calls the
// function under test through api, and finally reads the recorded calls to see which requests were
// made and in which order.
class WithFake : public ::testing::Test {
 protected:
  // Leaves the request bodies out, so a test can compare the order of reads without spelling out
  // payloads.
  Strings paths() const {
    Strings out;
    for (const auto& c : fake->calls) out.push_back(c.method + " " + c.path);
    return out;
  }
  // Wraps the detail in a "data" envelope, so code reading a stored metric has to unwrap the
  // response before it finds applicableDims or subType.
  void metric(std::string_view id, const json& detail) {
    fake->respond("GET", metricPath(id), jsonx::compact(json{{"data", detail}}));
  }
  // Must stay declared before api: members are initialized in declaration order, and api takes
  // this pointer. Sharing it lets a test add answers after the client exists.
  std::shared_ptr<FakeRequester> fake = std::make_shared<FakeRequester>();
  apiClient api{fake};
};

// ---- paths -------------------------------------------------------------------

TEST(MetricDefinitionPath, PredicatesAndMetricIDTable) {
  // An empty id means the path names no metric. A composite path counts as a definition path too,
  // so the rows never set composite without definition.
  struct Case {
    std::string path;
    bool definition;
    bool composite;
    std::string id;
  };
  const std::string base = "/api/metric-platform/metrics/";
  // Blanks around the path and a query are dropped before the segments are split, so the slash in
  // "?projectId=p/1" yields no id. Empty segments are skipped, which turns "derived-metrics//d1//"
  // into d1. A save-precheck right after the type ends the search, so the m2 behind it is not an
  // id.
  const Case cases[] = {
      {kAtomic, true, false, ""},
      {kComposite, true, true, ""},
      {kDerived, true, false, ""},
      {base + "derived-metrics/", true, false, ""},
      {"  " + std::string(kComposite) + "/c1  ", true, true, "c1"},
      {std::string(kComposite) + "?projectId=p/1", true, true, ""},
      {std::string(kComposite) + "/c1?x=/y", true, true, "c1"},
      {base + "atomic-metrics/save-precheck", true, false, ""},
      {base + "atomic-metrics/m1/save-precheck", true, false, "m1"},
      {base + "atomic-metrics/m1/validate-update-impact", true, false, "m1"},
      {base + "derived-metrics//d1//", true, false, "d1"},
      {base + "atomic-metrics/save-precheck/m2", true, false, ""},
      // The type segment must end at a slash.
      {base + "atomic-metrics-extra", false, false, ""},
      {base + "atomic-metrics-extra/m1", false, false, ""},
      {base + "composite-metricsX/c1", false, false, ""},
      // Exact, case-sensitive comparisons.
      {base + "Atomic-Metrics/m1", false, false, ""},
      {"/API/metric-platform/metrics/atomic-metrics", false, false, ""},
      {base + "m1", false, false, ""},
      {base + "m1/delete", false, false, ""},
      {"/api/x/api/metric-platform/metrics/atomic-metrics", false, false, ""},
      {"", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // All three functions get the raw path with its blanks and query, so each has to do the
    // cleaning itself and cannot count on a caller having done it.
    EXPECT_EQ(isMetricDefinitionPath(c.path), c.definition);
    EXPECT_EQ(isCompositeMetricDefinitionPath(c.path), c.composite);
    EXPECT_EQ(metricIDFromDefinitionPath(c.path), c.id);
  }
}

// ---- references ----------------------------------------------------------------

TEST(CompositeReferences, ExtractedTrimmedOnceInOrderOfFirstAppearance) {
  struct Case {
    std::string formula;
    Strings ids;
  };
  // A reference runs from an opening bracket to the next closing one. In "[[m1]]" the second
  // bracket therefore belongs to the id and gives "[m1". Trimming comes before the duplicate test:
  // "[ m2 ]" and "[m2 ]" count as one id, and a blank pair of brackets yields none.
  const Case cases[] = {
      {"[m1] + [m2] + [m1]", {"m1", "m2"}},
      {"[ m2 ]/[m1]*[m2 ]", {"m2", "m1"}},
      {"[] + [  ] + [m3]", {"m3"}},
      {"[指标甲] - [指标乙]", {"指标甲", "指标乙"}},
      {"sum(m1) + 3", {}},
      {"[[m1]]", {"[m1"}},
      {"[unclosed + [m4]", {"unclosed + [m4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    EXPECT_EQ(extractCompositeMetricReferenceIDs(c.formula), c.ids);
  }
}

TEST(ApplicableDims, IDsFromObjectsSubsAndTexts) {
  struct Case {
    std::string dims;
    std::set<std::string> ids;
  };
  // The top level must be an array, so a lone object or text gives nothing. Inside it, texts and
  // objects count, while a bare 7 or null is skipped; a numeric fdId is taken as the text "3".
  // Subs are followed even under an entry that has no fdId of its own.
  const Case cases[] = {
      {R"([{"fdId":" f1 ","subs":[{"fdId":"f2","subs":[{"fdId":"f3"}]}]},{"fdId":""}])",
       {"f1", "f2", "f3"}},
      {R"([" f4 ", "", {"fdId":"f5"}, 7, null])", {"f4", "f5"}},
      {R"([{"subs":[{"fdId":"f6"}, "f7"]}])", {"f6", "f7"}},
      {R"([{"fdId":3}])", {"3"}},
      {R"({"fdId":"f1"})", {}},
      {R"("f1")", {}},
      {"null", {}},
      {"[]", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dims);
    // A fresh set for each row keeps ids gathered from an earlier row out of the comparison.
    std::set<std::string> ids;
    collectApplicableDimIDs(parsed(c.dims), ids);
    EXPECT_EQ(ids, c.ids);
    // The yes-or-no form has to agree with the collector on every row, or a list could count as
    // present and still allow no id.
    EXPECT_EQ(hasApplicableDimIDs(parsed(c.dims)), !c.ids.empty());
  }
}

TEST(BusinessCondition, AdvTypeOrElseAdvValueAdvTypeIgnoringCase) {
  struct Case {
    std::string body;
    bool want;
  };
  // The comparison trims and ignores case but needs the whole word, so BIZ_CONDITIONS does not
  // match. An empty advType counts as unset and lets advValue decide. An advType outside
  // deriveSetting has no effect.
  const Case cases[] = {
      {R"({"deriveSetting":{"advType":"BIZ_CONDITION"}})", true},
      {R"({"deriveSetting":{"advType":"  biz_condition "}})", true},
      {R"({"deriveSetting":{"advValue":{"advType":"Biz_Condition"}}})", true},
      {R"({"deriveSetting":{"advType":"","advValue":{"advType":"BIZ_CONDITION"}}})", true},
      // A set advType decides; advValue is only the fallback.
      {R"({"deriveSetting":{"advType":"TIME","advValue":{"advType":"BIZ_CONDITION"}}})", false},
      {R"({"deriveSetting":{"advType":"BIZ_CONDITIONS"}})", false},
      {R"({"deriveSetting":null})", false},
      {R"({"deriveSetting":"BIZ_CONDITION"})", false},
      {R"({"advType":"BIZ_CONDITION"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(isBusinessCondition(parsed(c.body)), c.want);
  }
}

// ---- filters -------------------------------------------------------------------

TEST(FilterFieldIDs, UnknownIDsReportedOnceSortedByByte) {
  // Conditions and operators alternate in the composition. f9 appears twice and f10 comes after
  // f2, so the expected message can show both the removal of duplicates and the sorting.
  json filter = {{"type", "composition"},
                 {"value",
                  {bareCondition("f9"), {{"type", "operator"}, {"value", "and"}}, bareCondition("f2"),
                   {{"type", "operator"}, {"value", "and"}}, bareCondition("f10"),
                   {{"type", "operator"}, {"value", "and"}}, bareCondition("f9")}}};
  // The allowed list mixes an object and a plain text, and both forms count. With f1 and f2
  // allowed, f9, f10 and f9 are left over and are reported as "f10, f9", because the character 1
  // sorts before 9.
  auto st = validateFilterFieldIDs(filter, parsed(R"([{"fdId":"f1"},"f2"])"));
  // ASSERT rather than EXPECT, because the next statement reads error(), which must not happen on
  // a result that holds no error.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "filter 引用了 applicableDims 中不存在的 fdId: f10, f9");

  EXPECT_TRUE(validateFilterFieldIDs(filter, parsed(R"(["f2","f9","f10"])")));
  // Nothing to check against: anything goes.
  EXPECT_TRUE(validateFilterFieldIDs(filter, json()));
  EXPECT_TRUE(validateFilterFieldIDs(filter, parsed("[]")));
}

TEST(MetricDefinitionFilter, BusinessConditionNeedsFilter) {
  // A filter that is missing and one that is null are refused alike, whether the type sits in
  // advType or in advValue.
  for (std::string_view body :
       {R"({"deriveSetting":{"advValue":{"advType":"biz_condition"}}})",
        R"({"deriveSetting":{"advType":"BIZ_CONDITION"},"filter":null})"}) {
    // The check normalizes the filter inside the body it is given, so it needs a modifiable copy
    // rather than a temporary.
    json b = parsed(body);
    auto st = validateMetricDefinitionFilter(b);
    ASSERT_FALSE(st) << body;
    EXPECT_EQ(st.error().message(), "BIZ_CONDITION 衍生指标必须提供顶层 filter");
  }
  json plain = parsed(R"({"name":"x","filter":null})");
  // Guards against side effects: without a business condition a null filter is accepted and stays
  // in the body as null, neither removed nor replaced.
  const json before = plain;
  EXPECT_TRUE(validateMetricDefinitionFilter(plain));
  EXPECT_EQ(plain, before);
}

TEST(MetricDefinitionFilter, NormalizesWithMetadataFromNestedDims) {
  // The group g has no metadata and f1 sits one level down in its subs, so the lookup has to
  // descend to find the name and the other members.
  json body = {{"applicableDims", {{{"fdId", "g"}, {"subs", {dim("f1", "省份")}}}}},
               {"filter", bareCondition("f1", " ne ")}};
  // Combined with the padded lower-case "ne", this makes a double negation. Normalizing folds it
  // into a plain EQ and sets not to false, so both members change together and the meaning stays
  // the same.
  body["filter"]["not"] = true;
  ASSERT_TRUE(validateMetricDefinitionFilter(body));
  const json& v = body["filter"]["value"];
  EXPECT_EQ(v["filterType"], "EQ");
  EXPECT_EQ(v["name"], "省份");
  EXPECT_EQ(v["metaType"], "DIM");
  EXPECT_EQ(body["filter"]["not"], false);
}

TEST(MetricDefinitionFilter, TextDimsAllowIDsButGiveNoMetadata) {
  // A text entry proves that f1 is allowed but has no name or type to copy, so the failure is the
  // missing metadata and not the id. The message lists all four missing members.
  json body = {{"applicableDims", {"f1"}}, {"filter", bareCondition("f1")}};
  auto st = validateMetricDefinitionFilter(body);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "filter.value 缺少 Web 回显所需字段元数据: dsId, name, fdType, metaType；"
            "请提供完整 applicableDims 或条件字段信息");

  json other = {{"applicableDims", {"f1"}}, {"filter", dim("f2", "城市")}};
  // This condition brings its own metadata, so the only thing left to refuse is its id: f2 is not
  // in the list ["f1"].
  other["filter"] = {{"type", "condition"}, {"value", dim("f2", "城市")}};
  // A null test compares with nothing, so the absent filterValue is not what fails here.
  other["filter"]["value"]["filterType"] = "IS_NULL";
  st = validateMetricDefinitionFilter(other);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "filter 引用了 applicableDims 中不存在的 fdId: f2");
}

// ---- metric details ----------------------------------------------------------------

TEST_F(WithFake, MetricDetailReadFailuresNameTheMetric) {
  // Four outcomes of one read: a transport error, a reply that is not JSON, a well-formed reply
  // that reports a refusal, and a success. Each failure text has to carry the metric id, since one
  // check may read several metrics.
  fake->failWith("GET", metricPath("m1"), Error("boom"));
  fake->respond("GET", metricPath("m2"), "not json");
  fake->respond("GET", metricPath("m3"), R"({"success":false,"error":{"message":"指标不存在"}})");
  // Uses "response" as the envelope where the other tests use "data"; both have to be unwrapped
  // before the id can be found.
  fake->respond("GET", metricPath("m4"), R"({"response":{"id":"m4","applicableDims":[]}})");

  auto r = getMetricDetail(api, "m1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "读取指标 m1 的 applicableDims 失败: boom");
  r = getMetricDetail(api, "m2");
  ASSERT_FALSE(r);
  // A prefix match is enough, as the rest of the parser's message depends on the bad character and
  // is not fixed here.
  EXPECT_THAT(r.error().message(), StartsWith("解析指标 m2 详情失败: invalid character"));
  // A refused read is not a metric without dimensions.
  r = getMetricDetail(api, "m3");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "读取指标 m3 的 applicableDims 失败: 指标不存在");
  r = getMetricDetail(api, "m4");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["id"], "m4");
}

// ---- normalizeFetchMetricBody ----------------------------------------------------

TEST_F(WithFake, FetchBodyOutsideScopeIsUntouched) {
  // The unusual spacing would not survive parsing and writing back, and the filter has a bogus
  // type. An unchanged result therefore shows that the body was left alone.
  const std::string filtered = R"({ "filter": {"type":"bogus"}, "b":1 })";
  struct Case {
    std::string method, path, body;
  };
  // Three reasons to stay out: the method is not POST, the path is not a definition path, or the
  // body is blank. The text "not json" also shows that an out-of-scope body is not even parsed.
  const Case cases[] = {
      {"GET", kAtomic, filtered},
      {"PUT", kAtomic, filtered},
      {"POST", "/api/metric-platform/metrics/atomic-metrics-extra", filtered},
      {"POST", "/api/metric-platform/metrics/m1/offline", "not json"},
      {"POST", kAtomic, "  \n "},
      {"POST", kAtomic, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto r = normalizeFetchMetricBody(api, c.method, c.path, c.body);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.body);
    // The combined entry point has to leave the same bodies alone, so none of its steps may reach
    // further than the filter step.
    auto sent = checkPassthroughBody(api, c.method, c.path, c.body);
    ASSERT_TRUE(sent) << sent.error().message();
    EXPECT_EQ(*sent, c.body);
  }
  EXPECT_THAT(fake->calls, IsEmpty());
}

TEST_F(WithFake, FetchBodyWithoutFilterIsSentByteForByte) {
  // Key order, spacing, the final newline and a 20-digit integer beyond the signed 64-bit range
  // would all be at risk in a rewrite. Without a filter the original text itself must come back.
  const std::string body = "{ \"name\" : \"销售额\",\n \"x\": 12345678901234567890, \"a\":1 }\n";
  for (const std::string& path : {std::string(kAtomic), std::string(kDerived) + "/d1"}) {
    // The padded lower-case method still counts as POST, so the body is returned after being
    // looked at and not because it fell out of scope.
    auto r = normalizeFetchMetricBody(api, " post ", path, body);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, body);
  }
  EXPECT_THAT(fake->calls, IsEmpty());
}

TEST_F(WithFake, FetchBodyNotAnObject) {
  // The text is valid JSON but not an object. It is reported with the same prefix as a syntax
  // error, so callers see one kind of failure for both.
  auto r = normalizeFetchMetricBody(api, "POST", kAtomic, "[1]");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("解析指标请求体 JSON 失败: "));
}

TEST_F(WithFake, FetchBodyWithFilterIsNormalizedCompactAndSorted) {
  json body = {{"z", "<&>"},
               {"name", "m"},
               {"applicableDims", {dim("f1", "省份")}},
               {"filter", bareCondition("f1", "like")}};
  // Pretty-printed input makes the compact output a real change and not an echo.
  auto r = normalizeFetchMetricBody(api, "POST", kAtomic, jsonx::pretty(body));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r,
            R"({"applicableDims":[{"dsId":"ds1","fdId":"f1","fdType":"STRING","metaType":"DIM","name":"省份"}],)"
            R"("filter":{"not":false,"type":"condition","value":{"dsId":"ds1","fdId":"f1","fdType":"STRING",)"
            R"("filterType":"CONTAINS","filterValue":["x"],"metaType":"DIM","name":"省份"}},"name":"m",)"
            R"("z":"\u003c\u0026\u003e"})");
  // A create path has no stored metric behind it, and the body's own dimensions supply all the
  // metadata.
  EXPECT_THAT(fake->calls, IsEmpty());
}

TEST_F(WithFake, FetchEditTakesMetadataFromStoredMetricAndAllowedIDsFromBody) {
  // The stored metric knows both dimensions in full, while the body names only f1 and only as
  // text. That separates the two sources: metadata may come from the store while the allowed ids
  // stay with the body.
  metric("m1", {{"applicableDims", {dim("f1", "省份"), dim("f2", "城市")}}});
  json body = {{"applicableDims", {"f1"}}, {"filter", bareCondition("f1")}};
  const std::string path = std::string(kAtomic) + "/m1/validate-update-impact";
  auto r = normalizeFetchMetricBody(api, "POST", path, jsonx::compact(body));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(parsed(*r)["filter"]["value"]["name"], "省份");
  EXPECT_THAT(paths(), ElementsAre("GET " + metricPath("m1")));

  // f2 is stored on the metric but the body's own list leaves it out.
  body["filter"] = bareCondition("f2");
  // The stored metadata of f2 is complete, so the metadata step passes and the refusal can only
  // come from the body's shorter list.
  r = normalizeFetchMetricBody(api, "POST", path, jsonx::compact(body));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "filter 引用了 applicableDims 中不存在的 fdId: f2");

  // A body without IDs of its own is held to the stored list.
  body.erase("applicableDims");
  // f3 is unknown to the body and the store alike. The metadata step runs before the id check, so
  // a bare condition on f3 fails there first.
  body["filter"] = bareCondition("f3");
  r = normalizeFetchMetricBody(api, "POST", path, jsonx::compact(body));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), HasSubstr("缺少 Web 回显所需字段元数据"));
  // With its own metadata f3 gets past that step and reaches the stored list of f1 and f2, which
  // does not hold it.
  body["filter"] = {{"type", "condition"}, {"value", dim("f3", "门店")}};
  body["filter"]["value"]["filterType"] = "NOT_NULL";
  r = normalizeFetchMetricBody(api, "POST", path, jsonx::compact(body));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "filter 引用了 applicableDims 中不存在的 fdId: f3");
}

TEST_F(WithFake, FetchSavePrecheckUsesTheBodysMetricID) {
  metric("m7", {{"applicableDims", {dim("f1", "省份")}}});
  // The path has no id here, so the stored metric is found through metricId, trimmed from " m7 "
  // to m7 before the request is made.
  json body = {{"metricId", " m7 "}, {"filter", bareCondition("f1")}};
  auto r = normalizeFetchMetricBody(api, "POST", std::string(kAtomic) + "/save-precheck",
                                    jsonx::compact(body));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(paths(), ElementsAre("GET " + metricPath("m7")));
}

TEST_F(WithFake, FetchBusinessConditionNeedsFilterAndBaseMetric) {
  // Neither a filter nor a baseMetricId is given; the filter is asked for first.
  json body = {{"deriveSetting", {{"advValue", {{"advType", "Biz_Condition"}}}}}};
  auto r = normalizeFetchMetricBody(api, "POST", kDerived, jsonx::compact(body));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "BIZ_CONDITION 衍生指标必须提供顶层 filter");

  body["filter"] = bareCondition("f1");
  // A base id of blanks counts as missing. Both refusals depend on the body alone, so they have to
  // come before any request.
  body["baseMetricId"] = "  ";
  r = normalizeFetchMetricBody(api, "POST", kDerived, jsonx::compact(body));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "BIZ_CONDITION 衍生指标必须提供 baseMetricId，才能校验 filter.fdId");
  EXPECT_THAT(fake->calls, IsEmpty());

  // Metadata and allowed IDs both from the base metric.
  metric("base", {{"applicableDims", {dim("f1", "省份")}}});
  body["baseMetricId"] = "base";
  r = normalizeFetchMetricBody(api, "POST", kDerived, jsonx::compact(body));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(parsed(*r)["filter"]["value"]["dsId"], "ds1");
  // Complete metadata in the condition leaves the allowed list as the only possible objection, and
  // the body has no list, so the refusal shows that the base metric's ids apply.
  body["filter"] = {{"type", "condition"}, {"value", dim("f5", "x")}};
  body["filter"]["value"]["filterType"] = "IS_NULL";
  r = normalizeFetchMetricBody(api, "POST", kDerived, jsonx::compact(body));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "filter 引用了 applicableDims 中不存在的 fdId: f5");
}

TEST_F(WithFake, FetchDerivedEditReadsItselfThenItsBase) {
  // The stored list of d1 is empty and the body has none, so the metadata and the allowed ids for
  // f1 can only come from the base metric. An explicit json::array() makes the empty list plain.
  metric("d1", {{"applicableDims", json::array()}});
  metric("base", {{"applicableDims", {dim("f1", "省份")}}});
  json body = {{"deriveSetting", {{"advType", "BIZ_CONDITION"}}},
               {"baseMetricId", "base"},
               {"filter", bareCondition("f1")}};
  auto r = normalizeFetchMetricBody(api, "POST", std::string(kDerived) + "/d1",
                                    jsonx::compact(body));
  ASSERT_TRUE(r) << r.error().message();
  // The order is fixed as well as the set: the metric being edited is read first, then its base.
  EXPECT_THAT(paths(), ElementsAre("GET " + metricPath("d1"), "GET " + metricPath("base")));
}

TEST_F(WithFake, FetchDetailReadFailureStopsTheCheck) {
  // The error text already starts with "Error: ". It must appear unchanged behind the prefix that
  // names the metric.
  fake->failWith("GET", metricPath("m1"), Error("Error: 指标不存在"));
  json body = {{"filter", bareCondition("f1")}};
  auto r = normalizeFetchMetricBody(api, "POST", std::string(kAtomic) + "/m1",
                                    jsonx::compact(body));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "读取指标 m1 的 applicableDims 失败: Error: 指标不存在");
}

// ---- composite references ----------------------------------------------------------

TEST_F(WithFake, CompositeReadsEachReferenceOnceAndRejectsDerived) {
  // The formula refers to m1 twice, yet only two reads are expected, because references are
  // reduced to distinct ids before any of them is looked up.
  metric("m1", {{"subType", "ATOMIC"}, {"name", "销售额"}});
  metric("m2", {{"subType", "DERIVED"}, {"name", "利润"}});
  json body = {{"formula", "[m1] + [m2] + [m1]"}};
  auto st = validateCompositeMetricReferenceTypes(api, "POST", kComposite, jsonx::compact(body));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "复合指标计算公式只能引用原子指标或复合指标，不支持引用: 利润(DERIVED)");
  EXPECT_THAT(paths(), ElementsAre("GET " + metricPath("m1"), "GET " + metricPath("m2")));
}

TEST_F(WithFake, CompositeListsEveryRejectedReferenceInFormulaOrder) {
  // The subtypes are written in mixed forms on purpose: " composite " and "Atomic" pass after
  // trimming and ignoring case, and "derived" is shown as DERIVED. The blank name of d2 makes the
  // message fall back to its id.
  metric("c1", {{"subType", " composite "}});
  metric("d2", {{"subType", "derived"}, {"name", "  "}});
  metric("a3", {{"subType", "Atomic"}});
  metric("x4", {{"subType", "SHORTCUT"}, {"name", "快捷"}});
  json body = {{"formula", " [d2]*[c1] + [x4] - [a3] "}};
  auto st = validateCompositeMetricReferenceTypes(api, "post", std::string(kComposite) + "/c9",
                                                  jsonx::compact(body));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "复合指标计算公式只能引用原子指标或复合指标，不支持引用: d2(DERIVED)、快捷(SHORTCUT)");
  // A refused type does not end the loop: all four references are read, so one message can name
  // every offender.
  EXPECT_EQ(fake->calls.size(), 4u);
}

TEST_F(WithFake, CompositeStopsAtFirstReferenceWithoutSubType) {
  metric("m1", {{"subType", "ATOMIC"}});
  // No subType means the type cannot be judged, which ends the check at once. m3 would be refused
  // as DERIVED but is not read, and the message is about m2 alone.
  fake->respond("GET", metricPath("m2"), R"({"data":{"name":"无类型"}})");
  metric("m3", {{"subType", "DERIVED"}});
  json body = {{"formula", "[m1]+[m2]+[m3]"}};
  auto st = validateCompositeMetricReferenceTypes(api, "POST", kComposite, jsonx::compact(body));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "复合指标引用 m2 未返回 subType，无法确认引用类型");
  EXPECT_THAT(paths(), ElementsAre("GET " + metricPath("m1"), "GET " + metricPath("m2")));
}

TEST_F(WithFake, CompositeReadFailures) {
  fake->failWith("GET", metricPath("m1"), Error("boom"));
  fake->respond("GET", metricPath("m2"), "{");
  // The reply holds an acceptable subType next to a failed result. The failure has to win, or a
  // refused read would pass as an atomic metric.
  fake->respond("GET", metricPath("m3"), R"({"result":"fail","data":{"subType":"ATOMIC"}})");
  struct Case {
    std::string formula, prefix;
  };
  const Case cases[] = {
      {"[m1]", "读取复合指标引用 m1 的类型失败: boom"},
      {"[m2]", "解析复合指标引用 m2 的详情失败: unexpected end of JSON input"},
      {"[m3]", "读取复合指标引用 m3 的类型失败: 服务端返回 result=\"fail\""},
  };
  for (const Case& c : cases) {
    auto st = validateCompositeMetricReferenceTypes(
        api, "POST", kComposite, jsonx::compact(json{{"formula", c.formula}}));
    ASSERT_FALSE(st) << c.formula;
    EXPECT_THAT(st.error().message(), StartsWith(c.prefix));
  }
  // The body is parsed before any reference is looked up, so this error names the request body and
  // not a metric.
  auto st = validateCompositeMetricReferenceTypes(api, "POST", kComposite, "{oops");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), StartsWith("解析复合指标请求体 JSON 失败: "));
}

TEST_F(WithFake, CompositeCheckOnlyOnCompositePostsWithReferences) {
  // No answer is registered for m1, so a check running out of its scope would fail as well as show
  // up in the recorded calls.
  const std::string body = R"({"formula":"[m1]"})";
  EXPECT_TRUE(validateCompositeMetricReferenceTypes(api, "GET", kComposite, body));
  EXPECT_TRUE(validateCompositeMetricReferenceTypes(api, "POST", kDerived, body));
  EXPECT_TRUE(validateCompositeMetricReferenceTypes(api, "POST", kComposite, " "));
  EXPECT_TRUE(validateCompositeMetricReferenceTypes(api, "POST", kComposite, R"({"formula":"1+2"})"));
  EXPECT_THAT(fake->calls, IsEmpty());
}

// ---- definition fields -------------------------------------------------------------

TEST_F(WithFake, FetchDefinitionFieldsRunTheDefinitionChecks) {
  // The space in "a b" breaks the naming rule, which can be judged from the body alone, so no
  // request is made.
  auto st = validateFetchMetricDefinitionFields(api, "POST", kAtomic,
                                                R"({"name":"a b","desc":"d"})");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "指标名称 name 只能包含中文、英文字母、数字和下划线");
  EXPECT_THAT(fake->calls, IsEmpty());

  st = validateFetchMetricDefinitionFields(api, "POST", kAtomic, "[");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), StartsWith("解析指标请求体 JSON 失败: "));

  // Outside the scope nothing is parsed.
  EXPECT_TRUE(validateFetchMetricDefinitionFields(api, "GET", kAtomic, "["));

  // Supplies the display name for a1. The body holds only the id, so the message can say 负责人 only
  // after this read.
  fake->respond("GET", "/api/metric-attr-config",
                R"({"data":[{"id":"a1","name":"负责人","valueType":"TEXT"}]})");
  // One character over the limit: 51 against an allowed 50. The name and description are valid, so
  // the attribute value is what fails.
  st = validateFetchMetricDefinitionFields(
      api, "POST", kComposite,
      jsonx::compact(json{{"name", "n"},
                          {"desc", "d"},
                          {"bizAttrs", {{{"id", "a1"}, {"values", {std::string(51, 'x')}}}}}}));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "指标业务属性 负责人 不能超过 50 个字符");
  EXPECT_THAT(paths(), ElementsAre("GET /api/metric-attr-config"));
}

// ---- the three steps together ------------------------------------------------------

TEST_F(WithFake, PassthroughChecksSeeTheNormalizedBodyAndStopAtTheFirstFailure) {
  metric("m1", {{"subType", "ATOMIC"}});
  // The body passes every step but has to be changed by the first: "not_empty" becomes NOT_NULL,
  // and its filterValue ["x"] is emptied because that operator takes no operand.
  json body = {{"name", "复合"},
               {"desc", "d"},
               {"formula", "[m1]"},
               {"applicableDims", {dim("f1", "省份")}},
               {"filter", bareCondition("f1", "not_empty")}};
  auto sent = checkPassthroughBody(api, "POST", kComposite, jsonx::pretty(body));
  ASSERT_TRUE(sent) << sent.error().message();
  json out = parsed(*sent);
  EXPECT_EQ(out["filter"]["value"]["filterType"], "NOT_NULL");
  EXPECT_EQ(out["filter"]["value"]["filterValue"], json::array());
  // Parsing the result and writing it compactly must give the same text, so what is sent is the
  // normalized form and not the pretty-printed input.
  EXPECT_EQ(*sent, jsonx::compact(out));
  // One read is enough: the dimensions in the body supply the metadata, and without bizAttrs the
  // attribute configuration is not fetched.
  EXPECT_THAT(paths(), ElementsAre("GET " + metricPath("m1")));

  // A failing field check ends the run before any reference is read.
  fake->calls.clear();
  // The filter and the formula are still valid; the empty name alone stops the run, between the
  // filter step and the reference step.
  body["name"] = "";
  sent = checkPassthroughBody(api, "POST", kComposite, jsonx::compact(body));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "指标名称 name 不能为空");
  EXPECT_THAT(fake->calls, IsEmpty());
}

}  // namespace
}  // namespace zururirodo::commands
