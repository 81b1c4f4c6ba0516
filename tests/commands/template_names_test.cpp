// template normalize / explain-error, command layer: the platform reads
// behind the normalizer's NameSource, the client asked for once, and the
// JSON results the two commands print.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/url.h"
#include "commands/fake_requester.h"
#include "commands/internal/api_client.h"
#include "commands/internal/json_util.h"
#include "commands/internal/template_commands.h"
#include "commands/internal/template_names.h"

namespace zururirodo::commands {
namespace {

using metrictemplate::Diagnostic;
using metrictemplate::Report;
using nlohmann::json;
using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Success folds to the empty string, so one EXPECT_EQ checks both that a call passed and, when it
// did not, its exact error text.
std::string messageOf(const Status& st) { return st ? "" : st.error().message(); }
// The same folding for results that carry a value. The value itself is dropped, so tests that need
// it must check has_value() on the result.
template <class T>
std::string messageOf(const Result<T>& r) {
  return r ? "" : r.error().message();
}

// The lambda holds its own shared_ptr to the fake, so the fake lives as long as the env does. Each
// call of the factory makes a new apiClient, but all of them record into the same calls vector,
// where the test can read them.
CommandEnv envOver(std::shared_ptr<FakeRequester> fake) {
  CommandEnv env;
  env.client = [fake]() -> Result<std::shared_ptr<apiClient>> {
    return std::make_shared<apiClient>(fake);
  };
  return env;
}

// ---- flags -----------------------------------------------------------------------

TEST(CheckMetricTemplateOutputFlag, Rules) {
  // One combination of flags. An empty wantError means the combination is accepted.
  struct Case {
    std::string what;
    bool checkOnly;
    bool outputGiven;
    std::string output, out, report, input;
    std::string wantOut, wantReport, wantError;
  };
  // The verdict depends on the three values together: json-v1 passes with checkOnly, yet the same
  // text is refused without it once outputGiven is true. With outputGiven false, the default value
  // passes in both modes.
  const std::vector<Case> cases = {
      {"check-only with json-v1", true, true, "json-v1", "", "", "m.xlsx", "", "", ""},
      {"check-only with the default", true, false, " json-v1 ", "", "", "m.xlsx", "", "", ""},
      {"no check-only, --output not given", false, false, "json-v1", "", "", "m.xlsx", "", "",
       ""},
      {"check-only with another contract", true, true, "json-v2", "", "", "m.xlsx", "", "",
       "--check-only 的 --output 仅支持 json-v1"},
      {"check-only with an empty contract", true, true, "", "", "", "m.xlsx", "", "",
       "--check-only 的 --output 仅支持 json-v1"},
      {"--output without --check-only, even json-v1", false, true, "json-v1", "", "", "m.xlsx", "",
       "", "--output json-v1 仅用于 --check-only；写入 Excel 请使用 --out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(messageOf(checkMetricTemplateOutputFlag(c.checkOnly, c.outputGiven, c.output)),
              c.wantError);
  }
}

// ---- the platform reads ------------------------------------------------------------

std::string searchPath(std::string_view name) {
  // The fake looks routes up by the exact text of method and path, so this must match the client's
  // request byte for byte: parameters in alphabetical order and the name query-escaped. Any
  // difference makes a strict fake answer "no route".
  return "/api/directory/DATA_SET/search?dirType=DATA_SET&limit=20&nameLike=" + url::queryEscape(name) +
         "&offset=0&orderBy=fileType&permissionType=ALL&resourceOnly=true&searchCategory=ALL";
}
// Matched as exact text too, so the project ID is escaped the way the request escapes it.
std::string treePath(std::string_view project) {
  return "/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=" + url::queryEscape(project);
}
constexpr const char* kProjectsPath = "/api/metric-platform/projects";

// The customer file of NormalizeRunTest names 经营指标, which is p1 here, so a resolving run goes on
// to read the tree of p1 and no other.
constexpr const char* kProjectList = R"({"success":true,"data":[
  {"id":"p1","name":"经营指标"},{"id":"p2","name":"广告投放分析"},{"id":"p3","name":"其他"}]})";
// The root has a name and one child. The trees that platform() gives p2 and p3 have no contents,
// and p3 has no root name either.
constexpr const char* kTreeP1 =
    R"({"data":{"id":"r1","name":"根目录","contents":[{"id":"d1","name":"广告分析"}]}})";

// Built on the strict fake, so a read outside these routes fails instead of getting the default
// success answer. Tests may call respond or failWith afterwards to replace a route, since a later
// entry overwrites the earlier one with the same key.
std::shared_ptr<FakeRequester> platform() {
  auto fake = strictFakeRequester();
  fake->respond("GET", kProjectsPath, kProjectList);
  fake->respond("GET", treePath("p1"), kTreeP1);
  fake->respond("GET", treePath("p2"), R"({"data":{"id":"r2","name":"根"}})");
  fake->respond("GET", treePath("p3"), R"({"data":{"id":"r3"}})");
  fake->respond("GET", treePath("pX"), R"({"data":{"id":"rX","name":"X"}})");
  fake->respond("GET", searchPath("销售"), R"({"data":[{"name":"销售","id":"ds1"}]})");
  fake->respond("GET", searchPath("订单"), R"({"data":[]})");
  return fake;
}

// Gives the requests in the order they were sent, as "GET /path". Bodies are left out, and
// requests sent in a batch appear one by one.
std::vector<std::string> pathsOf(const FakeRequester& fake) {
  std::vector<std::string> out;
  for (const auto& c : fake.calls) out.push_back(c.method + " " + c.path);
  return out;
}

// A directory may spell its fields id and name or dirId and dirName. Paths join the names from the
// root down with slashes, parents come before their children, and siblings keep their order.
TEST(FlattenDirectoryTree, PathsNamesAndIDs) {
  // Two children must leave no entry: the plain string in the contents of d3, which is not an
  // object, and 无ID目录, which has a name but no ID.
  const json root = parsed(R"({"id":"d0","name":"根目录","contents":[
      {"id":"d1","name":"广告分析","contents":[{"id":"d2","name":"Ad Report"}]},
      {"dirId":"d3","dirName":"投放","contents":[{"id":"d4","name":"广告分析"}, "skip me"]},
      {"name":"无ID目录"}
  ]})");
  auto tree = flattenDirectoryTree(root);
  EXPECT_EQ(tree.RootID, "d0");
  std::vector<std::string> got;
  for (const auto& e : tree.Entries) got.push_back(e.Path + " | " + e.Name + " | " + e.ID);
  EXPECT_THAT(got, ElementsAre("根目录 | 根目录 | d0", "根目录/广告分析 | 广告分析 | d1",
                               "根目录/广告分析/Ad Report | Ad Report | d2",
                               "根目录/投放 | 投放 | d3", "根目录/投放/广告分析 | 广告分析 | d4"));

  // A root without ID and name gives an empty RootID and no entry of its own. It also adds nothing
  // to the paths below it, so the child's path is "a" and not "/a".
  auto unnamed = flattenDirectoryTree(parsed(R"({"contents":[{"id":"d1","name":"a"}]})"));
  EXPECT_EQ(unnamed.RootID, "");
  ASSERT_EQ(unnamed.Entries.size(), 1u);
  EXPECT_EQ(unnamed.Entries[0].Path, "a");
}

// An object counts as a hit only when both its name and its ID are non-empty, which drops the
// members c and d. The ID may be under id, dsId or resourceId.
TEST(CollectNameIDMaps, DepthFirstObjectsBeforeMembers) {
  const json root = parsed(R"({"name":"r","id":"r0","b":[{"name":"x","dsId":"x1"},
      {"inner":{"name":"y","resourceId":"y1"}}],"a":{"name":"z","id":"z1"},
      "c":{"name":"","id":"no"},"d":{"name":"n","id":""}})");
  std::vector<std::string> names;
  for (const auto& hit : collectNameIDMaps(root)) names.push_back(hit.Name);
  // nlohmann::json keeps object keys sorted, so member a is visited before b although b comes
  // first in the text. That puts z ahead of x and y, and the enclosing r precedes them all.
  EXPECT_THAT(names, ElementsAre("r", "z", "x", "y"));
}

// Hits are found at whatever depth the answer nests them, and they are not narrowed to the name
// asked for: a search for 销售明细 also returns 销售明细汇总. Picking the right hit is left to the caller.
TEST(PlatformNames, DatasetHitsFromTheSearchAnswer) {
  struct Case {
    std::string what, name, response;
    std::vector<std::string> want;
  };
  // An empty data list is a successful read with no hits, not an error. The second case asks for
  // 销售-明细 and gets 销售明细 back under its own spelling.
  const std::vector<Case> cases = {
      {"nested hit by id", "销售明细",
       R"({"success":true,"data":{"list":[{"name":"销售明细","id":"ds1"},
          {"name":"销售明细汇总","id":"ds9"}]}})",
       {"销售明细=ds1", "销售明细汇总=ds9"}},
      {"resourceId", "销售-明细",
       R"({"data":{"items":[{"name":"销售明细","resourceId":"ds2","children":[]}]}})",
       {"销售明细=ds2"}},
      {"dsId inside a response object", "orders",
       R"({"response":{"rows":[{"name":"Orders","dsId":"ds3"}]}})", {"Orders=ds3"}},
      {"none", "销售", R"({"data":[]})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto fake = strictFakeRequester();
    fake->respond("GET", searchPath(c.name), c.response);
    CommandEnv env = envOver(fake);
    platformNames names(env);
    auto got = names.Datasets(c.name);
    ASSERT_TRUE(got.has_value()) << messageOf(got);
    std::vector<std::string> hits;
    for (const auto& h : *got) hits.push_back(h.Name + "=" + h.ID);
    EXPECT_EQ(hits, c.want);
  }
}

// A read can fail in three ways, each with its own message: the transport returns an error, the
// answer cannot be decoded or has the wrong shape, or the platform answers with a refusal.
TEST(PlatformNames, ReadFailures) {
  struct Case {
    std::string what;
    std::string method, path;
    // An error here becomes a transport failure, while a string is delivered as the body of an
    // answer that arrived.
    Result<std::string> answer;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"project list request", "GET", kProjectsPath, std::unexpected(Error("boom")),
       "解析标准模板 ID 时获取指标主题失败: boom"},
      {"project list without a list", "GET", kProjectsPath, std::string(R"({"data":{}})"),
       "指标主题响应格式不正确"},
      {"project list refused", "GET", kProjectsPath,
       std::string(R"({"success":false,"error":{"message":"无权限"}})"),
       "获取指标主题失败: 无权限"},
      {"tree request", "GET", treePath("p1"), std::unexpected(Error("boom")),
       "解析标准模板 ID 时获取主题 p1 目录树失败: boom"},
      {"tree not JSON", "GET", treePath("p1"), std::string("oops"),
       "解析主题 p1 目录树响应失败: invalid character 'o' looking for beginning of value"},
      {"tree refused", "GET", treePath("p1"),
       std::string(R"({"success":false,"error":{"message":"无权限"}})"),
       "解析标准模板 ID 时获取主题 p1 目录树失败: 无权限"},
      {"dataset search request", "GET", searchPath("销售"), std::unexpected(Error("boom")),
       "解析标准模板 ID 时搜索数据集 \"销售\" 失败: boom"},
      {"dataset search not JSON", "GET", searchPath("销售"), std::string("{"),
       "解析数据集 \"销售\" 搜索响应失败: unexpected end of JSON input"},
      {"dataset search refused", "GET", searchPath("销售"), std::string(R"({"result":"fail"})"),
       "解析标准模板 ID 时搜索数据集 \"销售\" 失败: 服务端返回 result=\"fail\"; 响应: "
       "{\"result\":\"fail\"}"},
  };
  using metrictemplate::NameRead;
  for (const auto& c : cases) {
    // Asked for alone, and answered from a prefetched wave (which also
    // holds a read never asked for): the same message either way.
    for (const bool prefetch : {false, true}) {
      SCOPED_TRACE(c.what + (prefetch ? ", prefetched" : ""));
      // A new fake for each pass keeps its call and batch records empty at the start, which the
      // exact comparisons below rely on.
      auto fake = platform();
      // Replaces one route of platform() and leaves the others working, so the message can come
      // only from the read under test.
      if (c.answer) {
        fake->respond(c.method, c.path, *c.answer);
      } else {
        fake->failWith(c.method, c.path, c.answer.error());
      }
      CommandEnv env = envOver(fake);
      platformNames names(env);
      if (prefetch) {
        // Five reads are announced but Projects is there twice, so four are sent, in the order of
        // first mention. One failing read does not keep the others in the wave from being sent,
        // and its error stays hidden until that read is asked for.
        names.Prefetch({{NameRead::Kind::Datasets, "订单"},
                        {NameRead::Kind::Projects, {}},
                        {NameRead::Kind::Directories, "p1"},
                        {NameRead::Kind::Datasets, "销售"},
                        {NameRead::Kind::Projects, {}}});
        EXPECT_EQ(fake->batchSizes, std::vector<std::size_t>{4});
        EXPECT_EQ(pathsOf(*fake),
                  (std::vector<std::string>{"GET " + searchPath("订单"),
                                            std::string("GET ") + kProjectsPath,
                                            "GET " + treePath("p1"), "GET " + searchPath("销售")}));
      }
      // Counted after the prefetch, so the last check sees only what the question itself sends:
      // the total stays at 4 when the answer is held, and goes from 0 to 1 when it is not.
      const std::size_t before = fake->calls.size();
      std::string got;
      // The path of the case decides which of the three reads is asked for; exactly one of these
      // conditions holds for each case.
      if (c.path == kProjectsPath) got = messageOf(names.Projects());
      if (c.path == treePath("p1")) got = messageOf(names.Directories("p1"));
      if (c.path == searchPath("销售")) got = messageOf(names.Datasets("销售"));
      EXPECT_EQ(got, c.want);
      EXPECT_EQ(fake->calls.size(), before + (prefetch ? 0 : 1));
    }
  }
}

// A held answer is used once; a read asked for again, or never announced,
// is sent on its own. A wave of one read is not worth a batch.
TEST(PlatformNames, PrefetchedAnswersAreTakenOnce) {
  using metrictemplate::NameRead;
  auto fake = platform();
  CommandEnv env = envOver(fake);
  platformNames names(env);
  // A single announced read is not sent at all, neither as a batch nor alone; it waits until
  // someone asks for it.
  names.Prefetch({{NameRead::Kind::Projects, {}}});
  EXPECT_TRUE(fake->calls.empty());
  // Sends both reads as one batch. Below, the first Projects() takes the held answer and the
  // second sends its own request. Directories("p2") was never announced, so it is sent too, while
  // Directories("p1") is still held.
  names.Prefetch({{NameRead::Kind::Projects, {}}, {NameRead::Kind::Directories, "p1"}});
  ASSERT_TRUE(names.Projects().has_value());
  ASSERT_TRUE(names.Projects().has_value());
  ASSERT_TRUE(names.Directories("p2").has_value());
  auto tree = names.Directories("p1");
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->RootID, "r1");
  // Announced again once taken: fetched anew; again while held: nothing.
  names.Prefetch({{NameRead::Kind::Projects, {}}, {NameRead::Kind::Directories, "p1"}});
  // Both answers from the previous line are still untaken, so this sends nothing and the batch
  // sizes stay at two entries.
  names.Prefetch({{NameRead::Kind::Projects, {}}, {NameRead::Kind::Directories, "p1"}});
  // Reads sent on their own go through Do and leave no batch entry. The six paths below are thus
  // two from the first wave, two single reads, and two from the second wave.
  EXPECT_EQ(fake->batchSizes, (std::vector<std::size_t>{2, 2}));
  EXPECT_EQ(pathsOf(*fake),
            (std::vector<std::string>{std::string("GET ") + kProjectsPath, "GET " + treePath("p1"),
                                      std::string("GET ") + kProjectsPath, "GET " + treePath("p2"),
                                      std::string("GET ") + kProjectsPath, "GET " + treePath("p1")}));
}

// ---- one run: the reads in order, the client asked for once -------------------------

constexpr const char* kAttrPath = "/api/metric-attr-config";
// One required attribute, 区域, for which the customer file has no column.
constexpr const char* kAttrConfig =
    R"({"success":true,"data":[{"id":"a1","name":"区域","valueType":"TEXT","required":true}]})";

// A customer file naming the project 经营指标 and the dataset 销售, in a
// fresh folder.
class NormalizeRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and tmpl
    // holds the real folder name only after the call.
    std::string tmpl = ::testing::TempDir() + "zr-tplrun-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    input_ = dir_ + "/m.csv";
    // The stream is a temporary that closes at the end of this statement, so the rows are on disk
    // before a run opens the file.
    std::ofstream(input_)
        << "指标名称,指标类型,业务口径,指标主题名称,数据集,来源字段,聚合方式,适用维度,责任人\n"
           "销售额,原子,订单金额,经营指标,销售,amount,求和,日期,张三\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

 public:

  // Runs a check-only normalize; the client factory counts what it makes.
  Status run(bool skipAttrs, bool skipResolve) {
    env_.out = &out_;
    env_.resetPlatform();  // a new run, as the command tree starts each
    // The lambda captures this and reads fake_ and clientError_ only when called, so a test can
    // replace either between runs. The counter goes up before the error check, so failed attempts
    // count as well.
    env_.client = [this]() -> Result<std::shared_ptr<apiClient>> {
      ++clientsMade_;
      if (!clientError_.empty()) return std::unexpected(Error(clientError_));
      return std::make_shared<apiClient>(fake_);
    };
    // The spaces around the path must be trimmed before the file is opened. With checkOnly the
    // outcome is JSON written to env_.out, which SkipSwitches parses.
    return templateNormalizeRun({.input = " " + input_ + " ",
                                 .skipBizAttrs = skipAttrs,
                                 .skipIDResolve = skipResolve,
                                 .checkOnly = true},
                                env_);
  }

  // These members are public because the arrange lambdas in Failures reach them through a
  // NormalizeRunTest&, and a derived test class may not use protected members of its base through
  // such a reference.
  std::string dir_, input_;
  std::shared_ptr<FakeRequester> fake_ = platform();
  // Empty lets the client factory succeed; any other text becomes its error message.
  std::string clientError_;
  int clientsMade_ = 0;
  std::ostringstream out_;
  CommandEnv env_;
};

// The switches decide which reads happen, how they are grouped, and whether a client is made at
// all. With both parts skipped the factory must not be called, so such a run works without a
// reachable platform.
TEST_F(NormalizeRunTest, SkipSwitches) {
  struct Case {
    std::string what;
    bool skipAttrs, skipResolve;
    std::vector<std::string> wantCalls;
    std::vector<std::size_t> wantBatches;  // the first wave together; one tree alone
    int wantClients;
    std::map<std::string, int> wantLookups;
  };
  const std::string attr = std::string("GET ") + kAttrPath;
  // The directory tree cannot join the first wave, because its project ID comes from the answer to
  // the project list. A full run therefore sends a batch of 3 and then one single read. With
  // attributes only, the wave is one read and so no batch.
  const std::vector<Case> cases = {
      {"both skipped: no client", true, true, {}, {}, 0, {}},
      {"attributes only", false, true, {attr}, {}, 1, {{"metricAttrConfig", 1}}},
      {"resolution only",
       true,
       false,
       {std::string("GET ") + kProjectsPath, "GET " + searchPath("销售"), "GET " + treePath("p1")},
       {2},
       1,
       {{"metricProjects", 1}, {"metricDirectoryTree", 1}, {"datasetSearch", 1}}},
      {"everything, one client",
       false,
       false,
       {attr, std::string("GET ") + kProjectsPath, "GET " + searchPath("销售"),
        "GET " + treePath("p1")},
       {3},
       1,
       {{"metricAttrConfig", 1},
        {"metricProjects", 1},
        {"metricDirectoryTree", 1},
        {"datasetSearch", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is set up once for the whole test, not for each case, so the fake, the client
    // count and the printed text must be reset by hand.
    fake_ = platform();
    fake_->respond("GET", kAttrPath, kAttrConfig);
    clientsMade_ = 0;
    out_.str("");
    auto st = run(c.skipAttrs, c.skipResolve);
    // The run may end in a validation error about the rows, which does not matter here. An error
    // of another kind would mean that a read or the setup failed, and that must not pass.
    if (!st) {
      EXPECT_THAT(messageOf(st), ::testing::StartsWith("[TEMPLATE_VALIDATION_FAILED]"));
    }
    EXPECT_EQ(pathsOf(*fake_), c.wantCalls);
    EXPECT_EQ(fake_->batchSizes, c.wantBatches);
    EXPECT_EQ(clientsMade_, c.wantClients);
    // The result is printed even when the run returns a validation error, so there is JSON to
    // parse either way.
    const json printed = json::parse(out_.str());
    using Lookups = std::map<std::string, int>;
    // The whole map is compared, so a kind of read that did not happen must be absent and not
    // present with a count of 0.
    EXPECT_EQ(printed["summary"]["remoteLookups"].get<Lookups>(), c.wantLookups);
  }
}

TEST_F(NormalizeRunTest, Failures) {
  const std::string refused = R"({"success":false,"error":{"message":"未登录"}})";
  struct Case {
    std::string what;
    // Changes the fixture just before the run: it breaks a route, sets the client error or
    // rewrites the input file.
    std::function<void(NormalizeRunTest&)> arrange;
    bool skipAttrs;
    std::string want;
  };
  // The last two cases fail before any request goes out: one has no client to send with, and in
  // the other the file has no recognisable header row. Both skip the attributes, and both expect
  // an empty list of calls.
  const std::vector<Case> cases = {
      {"attribute request",
       [](NormalizeRunTest& t) { t.fake_->failWith("GET", kAttrPath, Error("boom")); }, false,
       "读取指标业务属性配置失败: boom"},
      {"attribute answer not JSON",
       [](NormalizeRunTest& t) { t.fake_->respond("GET", kAttrPath, "<html>"); }, false,
       "解析指标业务属性配置响应失败: invalid character '<' looking for beginning of value"},
      {"attribute read refused",
       [&](NormalizeRunTest& t) { t.fake_->respond("GET", kAttrPath, refused); }, false,
       "读取指标业务属性配置失败: 未登录"},
      {"client cannot be made",
       [](NormalizeRunTest& t) { t.clientError_ = "初始化 CLI 客户端失败: 未找到 vuzozir"; }, true,
       "初始化 CLI 客户端失败: 未找到 vuzozir"},
      {"scan error passes through",
       [](NormalizeRunTest& t) { std::ofstream(t.input_) << "甲,乙\n1,2\n"; }, true,
       "未识别到表头行"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fake and the client error are renewed for each case, but the input file is not, so the
    // case that overwrites it has to stay last.
    fake_ = platform();
    clientError_.clear();
    // Must follow the resets above, which would otherwise undo what the case sets up.
    c.arrange(*this);
    EXPECT_EQ(messageOf(run(c.skipAttrs, false)), c.want);
    // No platform read after the failed one's wave: the project list and
    // the dataset search went with the attributes, no tree follows.
    const std::vector<std::string> wave =
        c.skipAttrs ? std::vector<std::string>{}
                    : std::vector<std::string>{std::string("GET ") + kAttrPath,
                                               std::string("GET ") + kProjectsPath,
                                               "GET " + searchPath("销售")};
    EXPECT_EQ(pathsOf(*fake_), wave);
  }
}

// Only the code and the severity vary between tests. The location and the message are fixed, so
// the printed form can be compared as exact text.
Diagnostic diag(std::string code, std::string severity) {
  Diagnostic d;
  d.Code = std::move(code);
  d.Severity = std::move(severity);
  d.Sheet = "原子指标模板";
  d.Row = 2;
  d.Column = "名称";
  d.Message = "m";
  return d;
}

// Either source makes a report invalid: diagnostics whose severity is exactly "error", or a
// positive number of error rows. Review items alone leave it valid.
TEST(MetricTemplateCheckResult, ErrorCountRule) {
  struct Case {
    std::string what;
    std::vector<Diagnostic> diags;
    int errorRows;
    int wantCount;
    std::vector<std::string> wantCodes;
  };
  // In the third case three of four diagnostics are errors, so the count is 3, while the codes
  // shrink to two because TEMPLATE_REQUIRED_VALUE repeats. They come out sorted, not in order of
  // appearance. Four error rows without an error diagnostic give an invalid report with no codes.
  const std::vector<Case> cases = {
      {"clean", {}, 0, 0, {}},
      {"review items only", {diag("TEMPLATE_NEEDS_REVIEW", "review")}, 0, 0, {}},
      {"distinct sorted codes",
       {diag("TEMPLATE_REQUIRED_VALUE", "error"), diag("TEMPLATE_INVALID_ENUM", "error"),
        diag("TEMPLATE_NEEDS_REVIEW", "review"), diag("TEMPLATE_REQUIRED_VALUE", "error")},
       1,
       3,
       {"TEMPLATE_INVALID_ENUM", "TEMPLATE_REQUIRED_VALUE"}},
      {"error rows without error diagnostics", {diag("TEMPLATE_NEEDS_REVIEW", "review")}, 4, 4, {}},
      {"severity compared exactly", {diag("X", "Error")}, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Report r;
    r.Diagnostics = c.diags;
    r.ErrorRowCount = c.errorRows;
    const ordered_json result = metricTemplateCheckResult(r);
    EXPECT_EQ(result["valid"], c.wantCount == 0);
    EXPECT_EQ(result["errorCodes"], ordered_json(c.wantCodes));
    // With no codes the list is still an empty array, whereas diagnostics turns into null when
    // there are none. Readers of the JSON see two different forms of empty.
    EXPECT_TRUE(result["errorCodes"].is_array());
    EXPECT_EQ(result["diagnostics"].is_null(), c.diags.empty());
  }
}

TEST(MetricTemplateCheckResult, PrintedFormAndExitError) {
  Report r;
  r.InputPath = "in.xlsx";
  r.Diagnostics = {diag("TEMPLATE_REQUIRED_VALUE", "error")};
  std::ostringstream out;
  // The full JSON is written first and the error is returned afterwards, so a caller gets both the
  // readable result and a failing status.
  auto st = printMetricTemplateCheckResult(out, r);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "[TEMPLATE_VALIDATION_FAILED] 模板存在 1 个真实错误");
  // The error also carries a typed payload, so a caller can recognise a validation failure and
  // read its count without parsing the message. The count is 1 from the one error diagnostic,
  // although ErrorRowCount is 0.
  const auto* payload = st.error().find<metricTemplateValidationError>();
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->Count, 1);
  // The summary is the report's own JSON form, diagnostics and all.
  EXPECT_EQ(out.str(), R"({
  "command": "template.normalize.check",
  "diagnostics": [
    {
      "code": "TEMPLATE_REQUIRED_VALUE",
      "severity": "error",
      "sheet": "原子指标模板",
      "row": 2,
      "column": "名称",
      "message": "m"
    }
  ],
  "errorCodes": [
    "TEMPLATE_REQUIRED_VALUE"
  ],
  "schemaVersion": "1.1",
  "summary": {
    "inputPath": "in.xlsx",
    "outputPath": "",
    "headerRow": 0,
    "rowCount": 0,
    "outputRowCount": 0,
    "readyRowCount": 0,
    "needsReviewCount": 0,
    "errorRowCount": 0,
    "droppedColumnCount": 0,
    "autoFilledCellCount": 0,
    "mappedColumns": {},
    "droppedColumns": [],
    "droppedColumnHints": [],
    "requiredBizAttrs": null,
    "remoteLookups": {},
    "diagnostics": [
      {
        "code": "TEMPLATE_REQUIRED_VALUE",
        "severity": "error",
        "sheet": "原子指标模板",
        "row": 2,
        "column": "名称",
        "message": "m"
      }
    ]
  },
  "valid": false
}
)");

  // A report with no errors prints its result and returns success.
  Report clean;
  std::ostringstream cleanOut;
  EXPECT_TRUE(printMetricTemplateCheckResult(cleanOut, clean).has_value());
  EXPECT_THAT(cleanOut.str(), HasSubstr("\"diagnostics\": null"));
  EXPECT_THAT(cleanOut.str(), HasSubstr("\"errorCodes\": []"));

  // The same clean report succeeded just above, so the failure here can come only from the stream
  // that refuses the write.
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  EXPECT_FALSE(printMetricTemplateCheckResult(broken, clean).has_value());
}

TEST(MetricTemplateNormalizeResult, MessageAndNextStep) {
  struct Case {
    int errors, reviews;
    std::string wantMessage;
    bool wantFix;
  };
  const std::string allReady =
      "已生成标准指标模板，所有真实指标行均为可创建。请先让用户确认该 Excel；"
      "确认后再生成指标创建计划，确认前不要执行指标创建。";
  // The texts switch when either number is above zero. The case with -1 errors shows that a
  // negative count is treated like zero and not as something to fix.
  const std::vector<Case> cases = {
      {0, 0, allReady, false},
      {-1, 0, allReady, false},
      {2, 0,
       "已生成标准指标模板，但仍有 2 行错误、0 行待确认。请让用户在本次返回的标准模板 Excel "
       "中修改/确认，修改完成后重新上传给我，再次执行 template "
       "normalize；所有真实指标行变为可创建前，"
       "不要进入创建计划或执行指标创建。",
       true},
      {0, 3,
       "已生成标准指标模板，但仍有 0 行错误、3 行待确认。请让用户在本次返回的标准模板 Excel "
       "中修改/确认，修改完成后重新上传给我，再次执行 template "
       "normalize；所有真实指标行变为可创建前，"
       "不要进入创建计划或执行指标创建。",
       true},
  };
  const std::string fix =
      "把本次生成的标准模板 Excel 返回给用户，提示用户直接在该 Excel 中查看“汇总”“行状态”"
      "“问题说明”和高亮字段并完成修改；用户修改完成后重新上传给我，再执行 zururirodo template "
      "normalize。";
  const std::string confirm =
      "返回标准 Excel 给用户做最终确认；用户确认后，按依赖顺序生成指标创建计划。";
  // Message and next step are chosen by the same condition, so the user is never told to fix rows
  // in one and to confirm the file in the other.
  for (const auto& c : cases) {
    Report r;
    r.ErrorRowCount = c.errors;
    r.NeedsReviewCount = c.reviews;
    EXPECT_EQ(metricTemplateNormalizeMessage(r), c.wantMessage);
    EXPECT_EQ(metricTemplateNormalizeNextStep(r), c.wantFix ? fix : confirm);
  }

  Report r;
  r.OutputPath = "o.xlsx";
  r.ReportPath = "r.json";
  r.InputPath = "in.xlsx";
  const ordered_json result = metricTemplateNormalizeResult(r);
  std::vector<std::string> keys;
  // ordered_json iterates in insertion order, so this checks the order in which the keys are
  // printed as well as their names.
  for (const auto& [k, v] : result.items()) keys.push_back(k);
  EXPECT_THAT(keys,
              ElementsAre("message", "nextStep", "normalized", "output", "report", "summary"));
  EXPECT_EQ(result["normalized"], true);
  EXPECT_EQ(result["output"], "o.xlsx");
  EXPECT_EQ(result["report"], "r.json");
  // The summary is the complete JSON form of the report, the same one ReportJSON gives elsewhere.
  EXPECT_EQ(result["summary"], metrictemplate::ReportJSON(r));
}

TEST(MetricTemplateExplain, FormatAndResult) {
  const std::string refused = "template explain-error 只支持 --json 或 -f json";
  // When the first argument is true the format text no longer matters, so even "table" passes.
  // Otherwise it must be json, with surrounding spaces and letter case ignored, and an empty text
  // is refused.
  EXPECT_EQ(messageOf(checkMetricTemplateExplainFormat(false, "json")), "");
  EXPECT_EQ(messageOf(checkMetricTemplateExplainFormat(false, " JSON ")), "");
  EXPECT_EQ(messageOf(checkMetricTemplateExplainFormat(true, "table")), "");
  EXPECT_EQ(messageOf(checkMetricTemplateExplainFormat(false, "table")), refused);
  EXPECT_EQ(messageOf(checkMetricTemplateExplainFormat(false, "")), refused);

  Report noDiagnostics;
  std::ostringstream out;
  ASSERT_TRUE(
      printJSONValue(out, metricTemplateExplainResult(noDiagnostics))
          .has_value());
  // The explain result is smaller than the check result: it has no errorCodes and no summary, and
  // it gives null for missing diagnostics.
  EXPECT_EQ(out.str(), R"({
  "command": "template.explain-error",
  "diagnostics": null,
  "schemaVersion": "1.1",
  "valid": true
}
)");
  Report errorRows;
  // Error rows alone make the result invalid, even though there is no diagnostic to show for them.
  errorRows.ErrorRowCount = 2;
  EXPECT_EQ(metricTemplateExplainResult(errorRows)["valid"], false);
  Report withError;
  withError.Diagnostics = {diag("TEMPLATE_INVALID_VALUE", "error")};
  const ordered_json explained = metricTemplateExplainResult(withError);
  EXPECT_EQ(explained["valid"], false);
  EXPECT_EQ(explained["diagnostics"][0]["code"], "TEMPLATE_INVALID_VALUE");
}

// Written a diagnostic at a time, the result reads exactly as the whole.
TEST(MetricTemplateExplain, PrintedInPiecesAsTheWhole) {
  // The four reports cover the shapes a piecewise writer has to get right: no diagnostics, no
  // diagnostics but invalid, several with separators between them, and exactly one.
  Report none;
  Report errorRows;
  errorRows.ErrorRowCount = 2;
  Report many;
  many.Diagnostics = {diag("TEMPLATE_INVALID_VALUE", "error"), diag("TEMPLATE_NEEDS_REVIEW", "review")};
  // A line break, HTML characters, quotes and U+2028 are places where two writers could escape
  // differently, and the texts must still match byte for byte.
  many.Diagnostics[0].Message = "a\nb <&> \"引号\" \u2028";
  many.Diagnostics[1].Expected = "必填";
  many.Diagnostics[1].Row = 12;
  Report review;
  review.Diagnostics = {diag("TEMPLATE_NEEDS_REVIEW", "review")};
  // Looping over pointers avoids copying each Report into the initializer list.
  for (const Report* r : {&none, &errorRows, &many, &review}) {
    std::ostringstream whole;
    std::ostringstream pieces;
    ASSERT_TRUE(printJSONValue(whole, metricTemplateExplainResult(*r)).has_value());
    ASSERT_TRUE(printMetricTemplateExplainResult(pieces, *r).has_value());
    EXPECT_EQ(pieces.str(), whole.str());
  }
  // A stream that refuses output must give an error, so a result that was never written is not
  // reported as printed.
  std::ostringstream closed;
  closed.setstate(std::ios::badbit);
  EXPECT_EQ(messageOf(printMetricTemplateExplainResult(closed, many)), "写出 JSON 结果失败");
}

}  // namespace
}  // namespace zururirodo::commands
