// The platform operation table: methods, paths, escaping, queries, bodies.
#include "commands/internal/api_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/text.h"
#include "commands/fake_requester.h"
#include "jsonx/jsonx.h"

namespace zururirodo::commands {
namespace {

using nlohmann::json;

// GoogleTest builds a new fixture object for each TEST_F, so the recorded calls and any planned
// failure of one test never reach the next.
class ApiClientTest : public ::testing::Test {
 protected:
  // Must stay declared before api: members are initialised in declaration order, and api is built
  // from this pointer. The tests keep it so they can read back what api sent through the same
  // object.
  std::shared_ptr<FakeRequester> fake = std::make_shared<FakeRequester>();
  apiClient api{fake};
};

// Compile-time checks that one apiClient can be passed wherever a command asks for one of these
// narrow interfaces. A dropped, non-public or ambiguous base stops the build here instead of at
// some distant call.
static_assert(std::is_convertible_v<apiClient&, metricAttrConfigGetter&>);
static_assert(std::is_convertible_v<apiClient&, metricDetailGetter&>);
static_assert(std::is_convertible_v<apiClient&, metricPrecheckClient&>);
static_assert(std::is_convertible_v<apiClient&, metricUpdateImpactClient&>);
static_assert(std::is_convertible_v<apiClient&, metricBatchClient&>);
static_assert(std::is_convertible_v<apiClient&, businessDictEditClient&>);
static_assert(std::is_convertible_v<apiClient&, businessDictDeleteClient&>);
// Code that holds only the batch interface can hand it on to a function that wants the attribute
// config getter, with no cast and no second client.
static_assert(std::is_convertible_v<metricBatchClient&, metricAttrConfigGetter&>);

// Pairs go in as z, "a b", m and come out in name order, which gives every request one predictable
// text to compare. A space becomes + in names and values, an empty value keeps its equals sign,
// and no pairs give an empty string.
TEST(URLEscape, QueriesAreSortedByName) {
  EXPECT_EQ(encodeQuery({{"z", "1"}, {"a b", "x y"}, {"m", ""}}), "a+b=x+y&m=&z=1");
  EXPECT_EQ(encodeQuery({}), "");
}

// The lookup ignores case and surrounding blanks, so " composite " and "Derived" both resolve. An
// unknown type is an error and does not fall back to a default segment.
TEST(MetricTypePathSegment, KnownTypes) {
  struct Case {
    std::string in, want;  // want starting with "!" is an error message
  };
  // The error quotes the input exactly as given, not its trimmed form. For " x " the message
  // therefore has two spaces after the colon, one from the message and one from the input, and the
  // empty type leaves nothing after it.
  const Case cases[] = {
      {"ATOMIC", "atomic-metrics"},          {" composite ", "composite-metrics"},
      {"Derived", "derived-metrics"},        {"SHORTCUT", "!不支持上线的指标类型: SHORTCUT"},
      {" x ", "!不支持上线的指标类型:  x "}, {"", "!不支持上线的指标类型: "},
  };
  for (const auto& c : cases) {
    auto r = metricTypePathSegment(c.in);
    if (c.want.starts_with("!")) {
      // ASSERT rather than EXPECT, because the next line reads error(), which is only meaningful
      // on a failed result.
      ASSERT_FALSE(r.has_value()) << c.in;
      // substr(1) drops the "!" marker, leaving the full message to compare.
      EXPECT_EQ(r.error().message(), c.want.substr(1));
    } else {
      ASSERT_TRUE(r.has_value()) << c.in;
      EXPECT_EQ(*r, c.want);
    }
  }
}

// One row per operation: how to call it, and the request it must send.
struct OperationCase {
  // Used only in failure output, so one operation may have several rows with different names.
  std::string name;
  // Wraps operations with different argument lists in a single signature, so one loop can run them
  // all.
  std::function<Result<std::string>(apiClient&)> call;
  // The path includes the query string, and all three are compared as exact text. An empty body
  // here means the operation passes no body text at all, which differs from "{}".
  std::string method, path, body;
};

// The rows also pin the escaping rules. A space in a path segment becomes %20 ("m 1" gives m%201)
// but + in a query ("p 1&x" gives p+1%26x). Some empty filters are left out, such as nameLike and
// dirId, while keyword is sent even when empty, and an offset of 0 is still written.
std::vector<OperationCase> operationTable() {
  // The lambdas below capture this by value with [=]. They run after this function has returned,
  // so a reference capture would dangle.
  const json body = {{"name", "n"}, {"b", 1}};
  // Keys are in sorted order although body lists name first: nlohmann::json keeps object keys
  // sorted, so the written text does not depend on the order of construction.
  const std::string bodyText = R"({"b":1,"name":"n"})";
  return {
      {"MetricAttrConfig", [](apiClient& a) { return a.MetricAttrConfig(); }, "GET",
       "/api/metric-attr-config", ""},
      {"CreateMetric", [=](apiClient& a) { return a.CreateMetric(body); }, "POST",
       "/api/metric-platform/metrics/atomic-metrics", bodyText},
      {"UpdateMetric", [=](apiClient& a) { return a.UpdateMetric("m1", body); }, "POST",
       "/api/metric-platform/metrics/atomic-metrics/m1", bodyText},
      {"DeleteMetric", [](apiClient& a) { return a.DeleteMetric("m1"); }, "POST",
       "/api/metric-platform/metrics/m1/delete", ""},
      {"GetMetric", [](apiClient& a) { return a.GetMetric("m 1"); }, "GET",
       "/api/metric-platform/metrics/m%201", ""},
      {"GetMetric non-ASCII", [](apiClient& a) { return a.GetMetric("指标"); }, "GET",
       "/api/metric-platform/metrics/%E6%8C%87%E6%A0%87", ""},
      {"GetMetricDraft", [](apiClient& a) { return a.GetMetricDraft("m1"); }, "GET",
       "/api/metric-platform/metrics/m1?fromDraft=true", ""},
      {"OfflineMetric", [](apiClient& a) { return a.OfflineMetric("m1"); }, "POST",
       "/api/metric-platform/metrics/m1/offline", ""},
      {"UpdateMetricByType",
       [=](apiClient& a) { return a.UpdateMetricByType("m1", "composite", body); }, "POST",
       "/api/metric-platform/metrics/composite-metrics/m1", bodyText},
      {"SaveMetricPrecheck", [=](apiClient& a) { return a.SaveMetricPrecheck(body); }, "POST",
       "/api/metric-platform/metrics/atomic-metrics/save-precheck", bodyText},
      {"SaveMetricPrecheckForUpdate",
       [=](apiClient& a) { return a.SaveMetricPrecheckForUpdate("m1", body); }, "POST",
       "/api/metric-platform/metrics/atomic-metrics/m1/save-precheck", bodyText},
      {"ValidateMetricUpdateImpact",
       [=](apiClient& a) { return a.ValidateMetricUpdateImpact("m1", body); }, "POST",
       "/api/metric-platform/metrics/atomic-metrics/m1/validate-update-impact", bodyText},
      {"ValidateMetricUpdateImpactByType",
       [=](apiClient& a) { return a.ValidateMetricUpdateImpactByType("m1", " derived", body); },
       "POST", "/api/metric-platform/metrics/derived-metrics/m1/validate-update-impact", bodyText},
      {"ValidateMetricDeleteImpact",
       [](apiClient& a) { return a.ValidateMetricDeleteImpact("m1"); }, "GET",
       "/api/metric-platform/metrics/m1/validate-delete-impact", ""},
      {"CreateMetricAccelerateQuery",
       [=](apiClient& a) { return a.CreateMetricAccelerateQuery("m1", body); }, "POST",
       "/api/metric-platform/metrics/m1/accelerate-queries/add", bodyText},
      {"UpdateMetricAccelerateQuery",
       [=](apiClient& a) { return a.UpdateMetricAccelerateQuery("acc1", body); }, "POST",
       "/api/metric-platform/metrics/accelerate-queries/acc1/update", bodyText},
      {"UpdateMetricAcceleratePriority",
       [](apiClient& a) {
         // The priorities are given as b then a and expected as a then b, and the negative value
         // goes out unchanged. The operation adds the acceleratePriorities wrapper itself.
         return a.UpdateMetricAcceleratePriority("m1", {{"b", 2}, {"a", -1}});
       },
       "POST", "/api/metric-platform/metrics/m1/accelerate-priority",
       R"({"acceleratePriorities":{"a":-1,"b":2}})"},
      {"DeleteMetricAccelerateQuery",
       [](apiClient& a) { return a.DeleteMetricAccelerateQuery("acc1"); }, "POST",
       "/api/metric-platform/metrics/accelerate-queries/acc1/delete", ""},
      {"ListMetricProjects", [](apiClient& a) { return a.ListMetricProjects(); }, "GET",
       "/api/metric-platform/projects", ""},
      {"CreateMetricProject", [=](apiClient& a) { return a.CreateMetricProject(body); }, "POST",
       "/api/metric-platform/projects", bodyText},
      {"MetricDirectoryTree", [](apiClient& a) { return a.MetricDirectoryTree("p 1&x"); }, "GET",
       "/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=p+1%26x", ""},
      {"CreateMetricDirectory", [=](apiClient& a) { return a.CreateMetricDirectory(body); }, "POST",
       "/api/metric-platform/directory/create", bodyText},
      {"AuthorizedDirectoryTree",
       [](apiClient& a) { return a.AuthorizedDirectoryTree("METRIC_TREE"); }, "GET",
       "/api/directory/METRIC_TREE/authorized-tree", ""},
      {"SearchWithPagination",
       [](apiClient& a) { return a.SearchWithPagination("DATA_SET", "销售", "", 20, 0); }, "GET",
       "/api/directory/DATA_SET/search?dirType=DATA_SET&limit=20&nameLike=%E9%94%80%E5%94%AE"
       "&offset=0&orderBy=fileType&permissionType=ALL&resourceOnly=true&searchCategory=ALL",
       ""},
      {"SearchWithPagination with dir id, no name",
       [](apiClient& a) { return a.SearchWithPagination("DATA_SET", "", "d 1", 5, 10); }, "GET",
       "/api/directory/DATA_SET/search?dirId=d+1&dirType=DATA_SET&limit=5&offset=10"
       "&orderBy=fileType&permissionType=ALL&resourceOnly=true&searchCategory=ALL",
       ""},
      {"SearchDataSources", [](apiClient& a) { return a.SearchDataSources("", 20, 0); }, "GET",
       "/api/ds/list?keyword=&limit=20&offset=0", ""},
      {"CreateMetricTree", [=](apiClient& a) { return a.CreateMetricTree(body); }, "POST",
       "/api/metric-platform/metric-tree/add", bodyText},
      {"GetMetricTree", [](apiClient& a) { return a.GetMetricTree("t1"); }, "GET",
       "/api/metric-platform/metric-tree/t1", ""},
      {"UpdateMetricTreeName", [](apiClient& a) { return a.UpdateMetricTreeName("t1", "新名<"); },
       "POST", "/api/metric-platform/metric-tree/t1/rename", R"({"name":"新名\u003c"})"},
      {"MoveMetricTree", [](apiClient& a) { return a.MoveMetricTree("t1", "d9"); }, "POST",
       "/api/metric-platform/metric-tree/t1/move", R"({"newParentDirId":"d9"})"},
      {"UpdateMetricTreeConfig",
       [](apiClient& a) {
         // The inner {1, 2} becomes an array because its first element is not a string, while the
         // pair starting with "k" becomes an object member. The caller passes {"k":[1,2]} and the
         // operation nests it under config.
         return a.UpdateMetricTreeConfig("t1", json{{"k", {1, 2}}});
       },
       "POST", "/api/metric-platform/metric-tree/t1/update-config", R"({"config":{"k":[1,2]}})"},
      {"ListPublicDimensions", [](apiClient& a) { return a.ListPublicDimensions("", "", 20, 0); },
       "GET", "/api/metric-platform/public-dimensions?limit=20&offset=0", ""},
      {"ListPublicDimensions with name and order",
       [](apiClient& a) { return a.ListPublicDimensions("地区 A", "name", 5, 15); }, "GET",
       "/api/metric-platform/public-dimensions?limit=5&nameLike=%E5%9C%B0%E5%8C%BA+A&offset=15"
       "&orderBy=name",
       ""},
      {"GetPublicDimension", [](apiClient& a) { return a.GetPublicDimension("pd1"); }, "GET",
       "/api/metric-platform/public-dimensions/pd1", ""},
      {"PublicDimensionFieldMap", [](apiClient& a) { return a.PublicDimensionFieldMap("ds1"); },
       "GET", "/api/metric-platform/public-dimensions/dataset/ds1/fdId-pubdim-map", ""},
      {"CreatePublicDimension", [=](apiClient& a) { return a.CreatePublicDimension(body); }, "POST",
       "/api/metric-platform/public-dimensions", bodyText},
      {"UpdatePublicDimension", [=](apiClient& a) { return a.UpdatePublicDimension("pd1", body); },
       "POST", "/api/metric-platform/public-dimensions/pd1", bodyText},
      {"ChangePublicDimensionBusinessOwner",
       [](apiClient& a) { return a.ChangePublicDimensionBusinessOwner("pd1", "u1"); }, "POST",
       "/api/metric-platform/public-dimensions/business-owner/pd1", R"({"businessOwner":"u1"})"},
      {"CheckPublicDimensionDepend",
       [](apiClient& a) { return a.CheckPublicDimensionDepend("pd1"); }, "GET",
       "/api/metric-platform/public-dimensions/depend-check/pd1", ""},
      {"DeletePublicDimension", [](apiClient& a) { return a.DeletePublicDimension("pd1"); }, "POST",
       "/api/metric-platform/public-dimensions/delete/pd1", ""},
      {"SearchBusinessDictionaries",
       [=](apiClient& a) { return a.SearchBusinessDictionaries(body); }, "POST",
       "/api/metric-platform/business-metrics/search", bodyText},
      {"GetBusinessDictionary", [](apiClient& a) { return a.GetBusinessDictionary("bd1"); }, "GET",
       "/api/metric-platform/business-metrics/bd1", ""},
      {"BusinessDictionaryTree", [](apiClient& a) { return a.BusinessDictionaryTree(); }, "GET",
       "/api/directory/BUSINESS_METRIC/unauthorized-tree", ""},
      {"CreateBusinessDictionary", [=](apiClient& a) { return a.CreateBusinessDictionary(body); },
       "POST", "/api/metric-platform/business-metrics", bodyText},
      {"UpdateBusinessDictionary",
       [=](apiClient& a) { return a.UpdateBusinessDictionary("bd1", body); }, "POST",
       "/api/metric-platform/business-metrics/bd1", bodyText},
      {"DeleteBusinessDictionary", [](apiClient& a) { return a.DeleteBusinessDictionary("bd1"); },
       "POST", "/api/metric-platform/business-metrics/bd1/delete", ""},
  };
}

TEST_F(ApiClientTest, EveryOperationSendsItsRequest) {
  for (const auto& c : operationTable()) {
    // All rows share one fixture, so without this the second row would find two recorded calls and
    // fail the size check below.
    fake->calls.clear();
    auto r = c.call(api);
    // A failed ASSERT ends the whole test, so later rows are not run. The EXPECTs below only
    // record a mismatch and let the remaining fields and rows be reported too.
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    // No failure is planned, so this is the fake's standard reply, and the operation must return
    // it verbatim without parsing or unwrapping it.
    EXPECT_EQ(*r, R"({"success":true})") << c.name;
    // Catches an operation that sends nothing or sends twice, and protects the calls[0] accesses
    // that follow.
    ASSERT_EQ(fake->calls.size(), 1u) << c.name;
    EXPECT_EQ(fake->calls[0].method, c.method) << c.name;
    EXPECT_EQ(fake->calls[0].path, c.path) << c.name;
    EXPECT_EQ(fake->calls[0].body, c.body) << c.name;
  }
}

// An empty object must be written as "{}" and not be mistaken for "no body", which the operation
// table shows as an empty string.
TEST_F(ApiClientTest, EmptyBodyObjectIsStillSent) {
  ASSERT_TRUE(api.CreateMetric(json::object()).has_value());
  EXPECT_EQ(fake->calls.at(0).body, "{}");
}

// The id is above the signed 64-bit maximum of 9223372036854775807 but fits in an unsigned 64-bit
// integer. Passing it through a double would change its last digits, so parsing and writing must
// both keep it as an integer.
TEST_F(ApiClientTest, BodyNumbersKeepTheirDigits) {
  auto body = jsonx::parse(R"({"id":12345678901234567890,"x":0.1})");
  ASSERT_TRUE(body.has_value());
  ASSERT_TRUE(api.CreateMetric(*body).has_value());
  EXPECT_EQ(fake->calls.at(0).body, R"({"id":12345678901234567890,"x":0.1})");
}

// The type is turned into a path segment before the request is made, so a bad type yields the
// lookup's own message and leaves the call list empty.
TEST_F(ApiClientTest, UnsupportedTypeSendsNothing) {
  auto r = api.UpdateMetricByType("m1", "SHORTCUT", json::object());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "不支持上线的指标类型: SHORTCUT");
  // The whole trimmed word has to match: "atomic metric" is refused even though it begins with a
  // supported type.
  auto r2 = api.ValidateMetricUpdateImpactByType("m1", "atomic metric", json::object());
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().message(), "不支持上线的指标类型: atomic metric");
  EXPECT_TRUE(fake->calls.empty());
}

// Whatever its source, an identifier that would change the addressed endpoint
// is refused by the operation itself, before anything is sent.
TEST_F(ApiClientTest, IdentifiersNeverChangeTheEndpoint) {
  using IdCall = std::function<Result<std::string>(apiClient&, std::string_view)>;
  // Captured by reference in the lambdas below, which is fine here because body and the lambdas
  // live in the same test scope.
  const json body = json::object();
  // Each entry pairs an operation with the label its error message must start with. The other
  // arguments are valid, so a refusal can come only from the identifier. A new operation that puts
  // an identifier in its path needs an entry here.
  const std::vector<std::pair<std::string, IdCall>> ops = {
      {"metric_id", [&](apiClient& a, std::string_view id) { return a.UpdateMetric(id, body); }},
      {"metric_id", [](apiClient& a, std::string_view id) { return a.DeleteMetric(id); }},
      {"metric_id", [](apiClient& a, std::string_view id) { return a.GetMetric(id); }},
      {"metric_id", [](apiClient& a, std::string_view id) { return a.GetMetricDraft(id); }},
      {"metric_id", [](apiClient& a, std::string_view id) { return a.OfflineMetric(id); }},
      {"metric_id",
       [&](apiClient& a, std::string_view id) { return a.UpdateMetricByType(id, "ATOMIC", body); }},
      {"metric_id",
       [&](apiClient& a, std::string_view id) { return a.SaveMetricPrecheckForUpdate(id, body); }},
      {"metric_id",
       [&](apiClient& a, std::string_view id) { return a.ValidateMetricUpdateImpact(id, body); }},
      {"metric_id",
       [&](apiClient& a, std::string_view id) {
         // A supported type is passed so that the type lookup succeeds and cannot be the source of
         // the error.
         return a.ValidateMetricUpdateImpactByType(id, "DERIVED", body);
       }},
      {"metric_id",
       [](apiClient& a, std::string_view id) { return a.ValidateMetricDeleteImpact(id); }},
      {"metric_id",
       [&](apiClient& a, std::string_view id) { return a.CreateMetricAccelerateQuery(id, body); }},
      {"accelerate_metric_id",
       [&](apiClient& a, std::string_view id) { return a.UpdateMetricAccelerateQuery(id, body); }},
      {"metric_id",
       [](apiClient& a, std::string_view id) {
         return a.UpdateMetricAcceleratePriority(id, {{"a", 1}});
       }},
      {"accelerate_metric_id",
       [](apiClient& a, std::string_view id) { return a.DeleteMetricAccelerateQuery(id); }},
      {"dir_type", [](apiClient& a, std::string_view id) { return a.AuthorizedDirectoryTree(id); }},
      {"dir_type",
       [](apiClient& a, std::string_view id) { return a.SearchWithPagination(id, "", "", 20, 0); }},
      {"metric_tree_id", [](apiClient& a, std::string_view id) { return a.GetMetricTree(id); }},
      {"metric_tree_id",
       [](apiClient& a, std::string_view id) { return a.UpdateMetricTreeName(id, "n"); }},
      {"metric_tree_id",
       [](apiClient& a, std::string_view id) { return a.MoveMetricTree(id, "d"); }},
      {"metric_tree_id",
       [&](apiClient& a, std::string_view id) { return a.UpdateMetricTreeConfig(id, body); }},
      {"public_dim_id", [](apiClient& a, std::string_view id) { return a.GetPublicDimension(id); }},
      {"ds_id", [](apiClient& a, std::string_view id) { return a.PublicDimensionFieldMap(id); }},
      {"public_dim_id",
       [&](apiClient& a, std::string_view id) { return a.UpdatePublicDimension(id, body); }},
      {"public_dim_id",
       [](apiClient& a, std::string_view id) {
         return a.ChangePublicDimensionBusinessOwner(id, "u");
       }},
      {"public_dim_id",
       [](apiClient& a, std::string_view id) { return a.CheckPublicDimensionDepend(id); }},
      {"public_dim_id",
       [](apiClient& a, std::string_view id) { return a.DeletePublicDimension(id); }},
      {"business_dict_id",
       [](apiClient& a, std::string_view id) { return a.GetBusinessDictionary(id); }},
      {"business_dict_id",
       [&](apiClient& a, std::string_view id) { return a.UpdateBusinessDictionary(id, body); }},
      {"business_dict_id",
       [](apiClient& a, std::string_view id) { return a.DeleteBusinessDictionary(id); }},
  };
  struct Bad {
    std::string id, suffix;
  };
  // Blank values leave the segment empty. A slash, ? or # would start another segment, a query or
  // a fragment, and "." or ".." can be resolved away when a URL is normalised. The last value
  // holds a line break, which falls under the control character rule.
  const Bad bad[] = {
      {"", " 不能为空"},           {"  ", " 不能为空"},
      {"a/b", " 不能包含 / ? #"},  {"m1?x=1", " 不能包含 / ? #"},
      {"m1#f", " 不能包含 / ? #"}, {"..", " 不能为 . 或 .."},
      {".", " 不能为 . 或 .."},    {"m1\r\nX-Injected: 1", " 不能包含控制字符"},
  };
  // Runs every listed operation against every bad value, so an operation that skips the check for
  // even one kind of value is caught.
  for (const auto& [label, call] : ops) {
    for (const auto& b : bad) {
      auto r = call(api, b.id);
      ASSERT_FALSE(r.has_value()) << label << " " << text::quote(b.id);
      // Label and suffix together form the exact message, for example metric_id followed by "
      // 不能为空" for an empty id.
      EXPECT_EQ(r.error().message(), label + b.suffix);
    }
  }
  // Checked once after all combinations: a single request sent before a refusal would still be in
  // the list, since nothing clears it in between.
  EXPECT_TRUE(fake->calls.empty());
}

TEST_F(ApiClientTest, IdentifiersAreSentUntrimmedAndEscaped) {
  // The check looks at the trimmed value; the caller decides which form to send.
  ASSERT_TRUE(api.GetMetric(" m1 ").has_value());
  // Only the exact values "." and ".." are refused. Three dots are an ordinary name, and dots need
  // no escaping, so the path carries them as they are.
  ASSERT_TRUE(api.GetMetric("...").has_value());
  ASSERT_EQ(fake->calls.size(), 2u);
  // Both surrounding spaces survive as %20. Trimming is used for the check alone, so a command
  // that wants a clean id has to trim it before the call.
  EXPECT_EQ(fake->calls[0].path, "/api/metric-platform/metrics/%20m1%20");
  EXPECT_EQ(fake->calls[1].path, "/api/metric-platform/metrics/...");
}

TEST_F(ApiClientTest, TransportErrorsPassThroughUnchanged) {
  // A payload type local to this test, so finding it again proves that the typed data attached to
  // the error arrived along with the text.
  struct Payload : ErrorPayload {
    int code = 7;
  };
  // The message names /api/x while the request goes to another path. If the operation rebuilt or
  // prefixed the error from its own request, the text comparison below would fail.
  fake->failWith("GET", "/api/metric-platform/metrics/m1",
                 Error("CLI fetch 失败 (GET /api/x): boom", std::make_shared<Payload>()));
  auto r = api.GetMetric("m1");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "CLI fetch 失败 (GET /api/x): boom");
  // Has to stop the test on null, because the next line dereferences the same lookup.
  ASSERT_NE(r.error().find<Payload>(), nullptr);
  EXPECT_EQ(r.error().find<Payload>()->code, 7);
}

TEST_F(ApiClientTest, UnwritableBodySendsNothing) {
  json deep = json::array();
  json* cur = &deep;
  // Each pass appends an empty array inside the current one and steps into it, ending well past
  // the writer's depth limit. The pointer stays valid because each array receives just one child
  // and so never reallocates after cur has moved into it.
  for (int i = 0; i < jsonx::kMaxDepth + 10; ++i) cur = &cur->emplace_back(json::array());
  auto r = api.CreateMetric(json{{"x", deep}});
  EXPECT_FALSE(r.has_value());
  // The body is turned into text before the transport is used, so a value that cannot be written
  // produces an error and no partial request.
  EXPECT_TRUE(fake->calls.empty());
}

// Unlike the named operations, Do takes ready-made text. Spacing and key order (b before a) are
// kept, and the ? in the path is not escaped, so the caller is responsible for both.
TEST_F(ApiClientTest, PassthroughSendsTheBodyAsGiven) {
  ASSERT_TRUE(api.Do("POST", "/api/x?y=1", "{ \"b\":1, \"a\":2 }").has_value());
  ASSERT_EQ(fake->calls.size(), 1u);
  EXPECT_EQ(fake->calls[0].path, "/api/x?y=1");
  EXPECT_EQ(fake->calls[0].body, "{ \"b\":1, \"a\":2 }");
}

// A plain TEST, since the fixture would supply a fake transport. Both routes, a named operation
// and Do, must report a missing transport as a failed result instead of dereferencing null.
TEST(ApiClient, WithoutTransportFailsCleanly) {
  apiClient api{nullptr};
  auto r = api.GetMetric("m1");
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(api.Do("GET", "/api/x", "").has_value());
}

}  // namespace
}  // namespace zururirodo::commands
