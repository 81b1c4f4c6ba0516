// Metric trees: create bodies, configuration checks, the default time
// comparison, parent-directory checks and read-back, and the command flows.
#include "commands/internal/metric_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/fake_requester.h"
#include "commands/internal/json_util.h"
#include "jsonx/jsonx.h"

namespace zururirodo::commands {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Sets TZ for one test and puts the old value back.
class ScopedTZ {
 public:
  // Calls tzset after changing the variable, because the C library keeps the zone it has loaded
  // and need not look at TZ again for each conversion.
  explicit ScopedTZ(const char* tz) {
    // Copies the text at once, since the pointer from getenv may stop being valid when setenv
    // changes the same variable.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // An earlier value is written back and an unset TZ is unset again; setting it to empty text
  // instead would be a different state for code that runs later.
  ~ScopedTZ() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Holds no value when TZ was not set at all, which is not the same as holding an empty text.
  std::optional<std::string> old_;
};

// 2024-05-31T20:30:00Z: already June 1st east of UTC+3:30.
const TimePoint kEvening = std::chrono::system_clock::from_time_t(1717187400);

// A transport answering from a table keyed by "METHOD path"; a route may
// hold a sequence of answers (the last one repeats).
class FakeRequester : public Requester {
 public:
  // Looks the request up by method and path only. The body does not influence the answer, so a
  // test that cares about the payload has to compare the recorded call.
  Result<std::string> Do(std::string_view method, std::string_view path,
                         std::string_view body) override {
    std::string key = std::string(method) + " " + std::string(path);
    // Recorded before the lookup, so a request without a route still shows up. With a body the
    // entry reads "POST path body", and without one it ends at the path.
    calls.push_back(body.empty() ? key : key + " " + std::string(body));
    auto it = routes.find(key);
    // An unexpected request becomes an ordinary error that names its key, so a surplus call shows
    // up as a failed check and not as a crash.
    if (it == routes.end() || it->second.empty()) return fail("no route for " + key);
    // Has to be a copy: the erase that follows may destroy the front element.
    Result<std::string> answer = it->second.front();
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    return answer;
  }
  // Replaces whatever the route held with this single answer, which then repeats. Tests rely on
  // this to change a reply halfway through.
  void on(const std::string& key, Result<std::string> answer) { routes[key] = {std::move(answer)}; }
  std::map<std::string, std::vector<Result<std::string>>> routes;
  std::vector<std::string> calls;
};

// These constants are both route keys and expected entries in calls, so their spelling must match
// what Do builds: the method, one space, the path.
constexpr const char* kGetMetric = "GET /api/metric-platform/metrics/m1";
constexpr const char* kTreeDirs = "GET /api/directory/METRIC_TREE/authorized-tree";
constexpr const char* kPlatformDirs = "GET /api/directory/METRIC_PLATFORM/authorized-tree";
constexpr const char* kAdd = "POST /api/metric-platform/metric-tree/add";
constexpr const char* kGetTree = "GET /api/metric-platform/metric-tree/t1";
// The time dimension is padded with blanks on purpose. The comparison built from it is expected to
// hold the trimmed "fd_date" and "日期".
constexpr const char* kRootMetric =
    R"({"success":true,"data":{"id":"m1","name":"销售额","timeDim":{"fdId":" fd_date ","name":" 日期 "}}})";
// Root holds td1 and td1 holds td2. One names itself with dirId and the other with id, so a lookup
// has to accept both members and descend more than one level.
constexpr const char* kTreeDirTree =
    R"({"data":{"id":"root","contents":[{"dirId":"td1","contents":[{"id":"td2"}]}]}})";
constexpr const char* kPlatformDirTree = R"({"data":{"id":"proot","contents":[{"id":"pd1"}]}})";

// The default time comparison for 日期 / fd_date on the given day.
json defaultComparison(const std::string& day) {
  // Expected value for the root metric above. Only the date varies, and it has to be the local
  // calendar day of the clock, which is 2024-06-01 in Shanghai.
  return parsed(R"({"advType":"COMPARATIVE","advValue":{"advType":"COMPARATIVE",)"
                R"("dateFdId":"fd_date","dateFdName":"日期","granularity":"DAY","mode":"NORMAL",)"
                R"("offset":1,"offsetType":"DAY","valueType":"RAWDATA",)"
                R"("window":{"period":[")" + day + R"("],"withMacro":false}}})");
}

std::string writeTemp(const std::string& content) {
  // A modifiable array and not a string literal, because mkstemp writes the unique ending over the
  // six X characters.
  char name[] = "/tmp/metric_tree_test_XXXXXX";
  int fd = ::mkstemp(name);
  // EXPECT is used because ASSERT returns without a value and so does not compile in a function
  // that returns a string.
  EXPECT_GE(fd, 0);
  ::close(fd);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before its name is handed out.
  std::ofstream(name, std::ios::binary) << content;
  return name;
}

// Runs the commands with a fixed clock, a fixed time zone and a scripted transport. Results land
// in out and warnings in err, while the requests can be read from fake->calls.
class MetricTreeTest : public ::testing::Test {
 protected:
  // Together with the Shanghai zone this clock puts the local day one after the UTC day, so a date
  // taken in UTC would show up as 2024-05-31.
  void SetUp() override { env.now = [] { return kEvening; }; }
  void TearDown() override {
    for (const auto& f : files) ::unlink(f.c_str());
  }
  // Remembers each file it writes so that TearDown removes them all, also after a failed
  // assertion.
  std::string file(const std::string& content) {
    files.push_back(writeTemp(content));
    return files.back();
  }

  // Declared first, so the zone is set before the other members are built and put back after they
  // are gone.
  ScopedTZ tz{"Asia/Shanghai"};
  std::shared_ptr<FakeRequester> fake = std::make_shared<FakeRequester>();
  apiClient api{fake};
  // Counts how often a command asks for a client. Zero shows that an input error or an offline dry
  // run was settled before any connection was needed.
  int clientsMade = 0;
  std::ostringstream out, err;
  std::istringstream in;
  // The environment points at the fixture's own streams, and the client factory captures the
  // fixture, so neither may be used after the test object is gone.
  CommandEnv env{.in = &in,
                 .out = &out,
                 .err = &err,
                 .client = [this]() -> Result<std::shared_ptr<apiClient>> {
                   ++clientsMade;
                   // Each command gets its own copy of the client, yet its requests still arrive
                   // in the one fake, where the test reads them.
                   return std::make_shared<apiClient>(api);
                 }};
  std::vector<std::string> files;
};

// A name of nullopt means the argument was not given, while an empty text means it was given
// empty. The two differ below: an empty name already conflicts with --file.
MetricTreeCreateOptions createOpts(std::optional<std::string> name, std::string metricID,
                                   std::string parentDirID, std::string configFile = "",
                                   std::string file = "", bool dryRun = false) {
  MetricTreeCreateOptions o;
  o.name = std::move(name);
  o.metricID = std::move(metricID);
  o.parentDirID = std::move(parentDirID);
  o.configFile = std::move(configFile);
  o.file = std::move(file);
  o.dryRun = dryRun;
  return o;
}

// ---- create bodies ---------------------------------------------------------

TEST_F(MetricTreeTest, CreateBodyInputs) {
  // The path cannot be opened, so each row that reports the conflict also shows that reading was
  // not tried. The last row has no conflict and gets the open error.
  const std::string missing = "/nonexistent/tree.json";
  const char* exclusive = "--file 不能与 name、--metric-id、--parent-dir-id 或 --config-file 同时使用";
  struct Case {
    MetricTreeCreateOptions opts;
    const char* error;
  };
  // --file excludes everything else, decided before the file is read.
  const Case cases[] = {
      {createOpts("t", "", "", "", missing), exclusive},
      {createOpts("", "", "", "", missing), exclusive},
      {createOpts(std::nullopt, "m1", "", "", missing), exclusive},
      {createOpts(std::nullopt, "", "d1", "", missing), exclusive},
      {createOpts(std::nullopt, "", "", "c.json", missing), exclusive},
      {createOpts(std::nullopt, "m1", "d1"), "请指定指标树名称，或使用 --file 提供完整 JSON"},
      {createOpts(std::nullopt, "", "", "", missing),
       "读取 JSON 文件失败: open /nonexistent/tree.json: no such file or directory"},
  };
  for (const auto& c : cases) {
    auto got = buildMetricTreeCreateBody(c.opts);
    ASSERT_FALSE(got.has_value()) << c.error;
    EXPECT_EQ(got.error().message(), c.error);
  }

  // Every flag is trimmed, and a config path of blanks counts as none, so the body has no config
  // member at all instead of an empty one.
  auto flags = buildMetricTreeCreateBody(createOpts(" 销售树 ", " m1 ", " d1 ", " \t "));
  ASSERT_TRUE(flags.has_value());
  EXPECT_EQ(jsonx::compact(*flags), R"({"metricId":"m1","name":"销售树","parentDirId":"d1"})");

  const std::string whole = file(R"({"name":"x","metricId":"m1","parentDirId":"d1","extra":[1]})");
  // A metric id made of blanks does not count as given and so does not clash with the file. The
  // file's own members pass through, including one the command does not know.
  auto fromFile = buildMetricTreeCreateBody(createOpts(std::nullopt, " ", "", "", whole));
  ASSERT_TRUE(fromFile.has_value());
  EXPECT_EQ(jsonx::compact(*fromFile),
            R"({"extra":[1],"metricId":"m1","name":"x","parentDirId":"d1"})");
}

TEST_F(MetricTreeTest, ConfigFileBareOrWrapped) {
  struct Case {
    std::string content;
    const char* config;
  };
  // Only an object under "config" is treated as a wrapper, and then its neighbours such as b are
  // dropped. If config is a text, the whole file is the configuration. A file holding null becomes
  // an empty object.
  const Case cases[] = {
      {R"({"config":{"a":1},"b":2})", R"({"a":1})"},
      {R"({"config":"text","b":2})", R"({"b":2,"config":"text"})"},
      {R"({"nodeNum":5})", R"({"nodeNum":5})"},
      {"null", "{}"},
  };
  for (const auto& c : cases) {
    auto got = readMetricTreeConfigFile(file(c.content));
    ASSERT_TRUE(got.has_value()) << c.content;
    EXPECT_EQ(jsonx::compact(*got), c.config);
  }
  auto blank = readMetricTreeConfigFile("  ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), "请通过 --file 或 --config-file 指定指标树配置 JSON");
  // An array is valid JSON but no configuration, and it is reported as a parse failure.
  auto notObject = readMetricTreeConfigFile(file("[1]"));
  ASSERT_FALSE(notObject.has_value());
  EXPECT_THAT(notObject.error().message(), HasSubstr("解析 JSON 失败: "));
}

TEST(ValidateMetricTreeCreateBody, RequiredMembersInOrder) {
  struct Case {
    const char* body;
    const char* error;  // empty: valid
  };
  // The first problem found is reported, so a body lacking everything complains about metricId.
  // Numbers are accepted as ids, and blank or null counts as missing. The characters / ? # are
  // refused because they would change the meaning of a path built from the id.
  const Case cases[] = {
      {R"({"metricId":"m1","name":"t","parentDirId":"d1"})", ""},
      {R"({"metricId":5,"name":"t","parentDirId":7})", ""},
      {R"({})", "指标树创建请求缺少必填字段 metricId"},
      {R"({"metricId":" ","name":"","parentDirId":""})", "指标树创建请求缺少必填字段 metricId"},
      {R"({"metricId":"m1","name":null,"parentDirId":""})", "指标树创建请求缺少必填字段 name"},
      {R"({"metricId":"m1","name":"t"})", "指标树创建请求缺少必填字段 parentDirId"},
      {R"({"metricId":"m/1","name":"t","parentDirId":"d?1"})", "metricId 不能包含 / ? #"},
      {R"({"metricId":"m1","name":"t","parentDirId":"d#1"})", "parentDirId 不能包含 / ? #"},
  };
  for (const auto& c : cases) {
    auto st = validateMetricTreeCreateBody(parsed(c.body));
    if (*c.error == '\0') {
      EXPECT_TRUE(st.has_value()) << c.body;
    } else {
      ASSERT_FALSE(st.has_value()) << c.body;
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

// ---- configuration checks --------------------------------------------------

TEST(NormalizeMetricTreeConfig, RejectsInOrder) {
  struct Case {
    const char* config;
    const char* error;
  };
  // Each row breaks one rule while the earlier ones hold or while a later one is broken too, which
  // fixes the order: dimension content, its orderBy, metric content, then the nodes by index from
  // zero. "valuedesc" and "Relation" show that values are compared by exact case.
  const Case cases[] = {
      {R"({})", "config.dimensionDecompositionContent 必须是 JSON 对象"},
      {R"({"dimensionDecompositionContent":[],"metricDecompositionContent":[]})",
       "config.dimensionDecompositionContent 必须是 JSON 对象"},
      {R"({"dimensionDecompositionContent":{"orderBy":"valuedesc"}})",
       "dimensionDecompositionContent.orderBy 只支持 valueAsc、valueDesc、contributionAsc、"
       "contributionDesc"},
      {R"({"dimensionDecompositionContent":{"orderBy":"valueAsc"}})",
       "config.metricDecompositionContent 必须是 JSON 对象"},
      {R"({"dimensionDecompositionContent":{},"metricDecompositionContent":null})",
       "config.metricDecompositionContent 必须是 JSON 对象"},
      {R"({"dimensionDecompositionContent":{},"metricDecompositionContent":{"metricRelationTree":{}}})",
       "metricDecompositionContent.metricRelationTree 必须是数组"},
      {R"({"dimensionDecompositionContent":{},"metricDecompositionContent":{"metricRelationTree":[{"metricId":"a"},"x"]}})",
       "metricRelationTree[1] 必须是 JSON 对象"},
      {R"({"dimensionDecompositionContent":{},"metricDecompositionContent":{"metricRelationTree":[{"metricId":" "}]}})",
       "metricRelationTree[0].metricId 不能为空"},
      {R"({"dimensionDecompositionContent":{},"metricDecompositionContent":{"metricRelationTree":[{"metricId":"a"},{"metricId":"b","decomposeMode":"Relation"}]}})",
       "metricRelationTree[1].decomposeMode 只支持 calculation 或 relation"},
  };
  for (const auto& c : cases) {
    // A modifiable copy is needed because the check normalizes the configuration it is given.
    json config = parsed(c.config);
    auto st = normalizeMetricTreeConfig(config);
    ASSERT_FALSE(st.has_value()) << c.config;
    EXPECT_EQ(st.error().message(), c.error);
  }
}

TEST(NormalizeMetricTreeConfig, NormalizesInPlace) {
  struct Case {
    const char* config;
    const char* want;
  };
  // A numeric 7 becomes ["7"], a blank dimensionId stays as it is, and a level that is not an
  // object passes unchanged. Presence of the key decides, not its content: with dimensionIds null
  // the z is dropped and the null stays. A null metricRelationTree is accepted, although {} in its
  // place is refused.
  const Case cases[] = {
      // Drill-down levels: dimensionId folds into dimensionIds, an existing list wins.
      {R"({"dimensionDecompositionContent":{"orderBy":"contributionDesc","drillDownLevels":[
          {"dimensionId":"x"},{"dimensionId":"x","dimensionIds":["y"]},{"dimensionId":" "},
          {"dimensionId":7},"odd",{"dimensionIds":null,"dimensionId":"z"}]},
         "metricDecompositionContent":{}})",
       R"({"dimensionDecompositionContent":{"drillDownLevels":[{"dimensionIds":["x"]},)"
       R"({"dimensionIds":["y"]},{"dimensionId":" "},{"dimensionIds":["7"]},"odd",)"
       R"({"dimensionIds":null}],"orderBy":"contributionDesc"},"metricDecompositionContent":{}})"},
      // Relation nodes: an empty mode becomes calculation; relation stays.
      {R"({"dimensionDecompositionContent":{"drillDownLevels":"n/a"},"metricDecompositionContent":{"metricRelationTree":[
          {"metricId":"a"},{"metricId":"b","decomposeMode":""},{"metricId":"c","decomposeMode":"relation"},
          {"metricId":"d","decomposeMode":null}]}})",
       R"({"dimensionDecompositionContent":{"drillDownLevels":"n/a"},"metricDecompositionContent":{)"
       R"("metricRelationTree":[{"decomposeMode":"calculation","metricId":"a"},)"
       R"({"decomposeMode":"calculation","metricId":"b"},{"decomposeMode":"relation","metricId":"c"},)"
       R"({"decomposeMode":"calculation","metricId":"d"}]}})"},
      {R"({"dimensionDecompositionContent":{},"metricDecompositionContent":{"metricRelationTree":null}})",
       R"({"dimensionDecompositionContent":{},"metricDecompositionContent":{"metricRelationTree":null}})"},
  };
  for (const auto& c : cases) {
    json config = parsed(c.config);
    auto st = normalizeMetricTreeConfig(config);
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_EQ(jsonx::compact(config), c.want);
  }
}

TEST(NormalizeMetricTreeBody, ConfigKinds) {
  // Absent and null both mean that no configuration was sent, so there is nothing to check.
  json absent = parsed(R"({"name":"t"})");
  EXPECT_TRUE(normalizeMetricTreeBody(absent).has_value());
  json null = parsed(R"({"config":null})");
  EXPECT_TRUE(normalizeMetricTreeBody(null).has_value());
  // A text holding "{}" is refused like an array or a number; it is not parsed a second time.
  for (const char* bad : {R"({"config":[]})", R"({"config":"{}"})", R"({"config":1})"}) {
    json body = parsed(bad);
    auto st = normalizeMetricTreeBody(body);
    ASSERT_FALSE(st.has_value()) << bad;
    EXPECT_EQ(st.error().message(), "config 必须是 JSON 对象");
  }
  // An empty object does count as a configuration and has to pass the full checks, unlike null.
  json invalid = parsed(R"({"config":{}})");
  auto st = normalizeMetricTreeBody(invalid);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "config.dimensionDecompositionContent 必须是 JSON 对象");
}

// ---- time comparison -------------------------------------------------------

TEST(MetricTreeLocalDate, FollowsTZ) {
  struct Case {
    const char* tz;
    const char* date;
  };
  // 20:30 UTC is 04:30 on June 1st in Shanghai at +8, 13:30 on May 31st in Los Angeles at -7 in
  // summer, and 10:30 on June 1st in Kiritimati at +14.
  const Case cases[] = {
      {"UTC", "2024-05-31"},
      {"Asia/Shanghai", "2024-06-01"},
      {"America/Los_Angeles", "2024-05-31"},
      {"Pacific/Kiritimati", "2024-06-01"},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so the earlier zone is back before the next row sets its
    // own.
    ScopedTZ tz(c.tz);
    EXPECT_EQ(metricTreeLocalDate(kEvening), c.date) << c.tz;
  }
}

TEST(ApplyDefaultTimeComparison, ReplacesOnlyMissingSettings) {
  // This suite does not use the fixture, so it has to fix the zone itself or the expected date
  // would depend on the machine.
  ScopedTZ tz("Asia/Shanghai");
  // The function under test expects the metric itself, so the response envelope is removed first,
  // as the command flow has to do.
  const json root = unwrapAPIResponse(parsed(kRootMetric));
  const json replaced = defaultComparison("2024-06-01");
  struct Case {
    const char* config;
    json want;
  };
  // A setting that is absent, null, empty or not an object is replaced, and then both switches are
  // forced to true, even over false or "no". If the setting is kept, only an absent switch is
  // filled in, so a given null stays null.
  const Case cases[] = {
      {R"({})", json{{"comparisonEnabled", true},
                     {"contributionCalcEnabled", true},
                     {"timeComparisonSetting", replaced}}},
      {R"({"timeComparisonSetting":null,"comparisonEnabled":false,"contributionCalcEnabled":"no"})",
       json{{"comparisonEnabled", true},
            {"contributionCalcEnabled", true},
            {"timeComparisonSetting", replaced}}},
      {R"({"timeComparisonSetting":{},"comparisonEnabled":false})",
       json{{"comparisonEnabled", true},
            {"contributionCalcEnabled", true},
            {"timeComparisonSetting", replaced}}},
      {R"({"timeComparisonSetting":"DAY"})", json{{"comparisonEnabled", true},
                                                  {"contributionCalcEnabled", true},
                                                  {"timeComparisonSetting", replaced}}},
      // A configured comparison stays, and so do switches that were given.
      {R"({"timeComparisonSetting":{"advType":"X"},"comparisonEnabled":false})",
       parsed(R"({"timeComparisonSetting":{"advType":"X"},"comparisonEnabled":false,)"
              R"("contributionCalcEnabled":true})")},
      {R"({"timeComparisonSetting":{"a":1},"comparisonEnabled":null,"contributionCalcEnabled":false})",
       parsed(R"({"timeComparisonSetting":{"a":1},"comparisonEnabled":null,)"
              R"("contributionCalcEnabled":false})")},
  };
  for (const auto& c : cases) {
    json config = parsed(c.config);
    auto st = applyMetricTreeDefaultTimeComparison(config, root, kEvening);
    ASSERT_TRUE(st.has_value()) << c.config;
    EXPECT_EQ(config, c.want) << c.config;
  }
}

TEST(ApplyDefaultTimeComparison, NeedsATimeDimension) {
  struct Case {
    const char* root;
    const char* error;
  };
  // Starts with a blank because it is appended directly to the metric's label.
  const char* tail = " 没有时间维度，无法创建指标树；请先为指标配置时间维度后再创建";
  // The label is the trimmed name, or the id if the name is blank or absent. A time dimension
  // needs a filled fdId: a name alone is not enough, and a plain text in its place does not count.
  const Case cases[] = {
      {R"({"id":"m1","name":" 销售额 "})", "根指标 销售额"},
      {R"({"id":"m1","name":" ","timeDim":null})", "根指标 m1"},
      {R"({"id":"m1","timeDim":{"fdId":"  ","name":"日期"}})", "根指标 m1"},
      {R"({"id":"m1","name":"n","timeDim":"fd_date"})", "根指标 n"},
  };
  for (const auto& c : cases) {
    json config = json::object();
    auto st = applyMetricTreeDefaultTimeComparison(config, parsed(c.root), kEvening);
    ASSERT_FALSE(st.has_value()) << c.root;
    EXPECT_EQ(st.error().message(), std::string(c.error) + tail);
    // A failure leaves the configuration as it was, with no switches or partial setting written
    // into it.
    EXPECT_EQ(config, json::object());
  }
  // If the detail has no name and no id, the id passed in is used, trimmed from " m9 ".
  EXPECT_EQ(metricTreeMissingTimeDimError(" m9 ", json::object()).message(),
            std::string("根指标 m9") + tail);
}

TEST(DefaultMetricTreeConfig, Shape) {
  // The root metric is the single node of the relation tree and has no parent. The time comparison
  // is null here, which counts as missing, so the default step fills it in once the root metric
  // has been read.
  EXPECT_EQ(jsonx::compact(defaultMetricTreeConfig("m1")),
            R"({"comparisonEnabled":true,"contributionCalcEnabled":true,)"
            R"("dimensionDecompositionContent":{"decomposableDimensionIds":[],"drillDownLevels":[],)"
            R"("multipleDimensionEnabled":false,"multipleDimensionList":[],"nodeNum":5,)"
            R"("orderBy":"valueDesc"},"metricDecompositionContent":{"metricRelationTree":[)"
            R"({"decomposeMode":"calculation","metricId":"m1","operation":"","parentId":null}]},)"
            R"("reportDisplaySetting":{"conclusionSetting":null},"timeComparisonSetting":null})");
}

TEST_F(MetricTreeTest, RootMetricReads) {
  struct Case {
    Result<std::string> answer;
    const char* error;
  };
  // Three different failures: the request, the parsing, and a reply that reports a refusal. The
  // refusal must be noticed before timeDim is looked for, as the reply has none.
  const Case cases[] = {
      {fail("exit status 1"), "获取根指标详情失败: exit status 1"},
      {std::string("<html>"), "解析根指标详情响应失败: invalid character '<' looking for beginning of value"},
      // A failed detail read is reported as such, not as a missing time dimension.
      {std::string(R"({"success":false,"error":{"message":"指标不存在"}})"), "获取根指标详情失败: 指标不存在"},
  };
  for (const auto& c : cases) {
    fake->on(kGetMetric, c.answer);
    json config = json::object();
    auto st = prepareMetricTreeConfigForMetric(api, "m1", config, kEvening);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.error);
  }

  struct TreeCase {
    Result<std::string> answer;
    const char* error;  // empty: root metric m1
  };
  // Both envelopes work and the id is trimmed. The last row has a usable metricId next to a failed
  // result and must still fail. As that reply has no message of its own, the error quotes its
  // result and the whole response.
  const TreeCase treeCases[] = {
      {std::string(R"({"data":{"metricId":" m1 "}})"), ""},
      {std::string(R"({"response":{"metricId":"m1"}})"), ""},
      {fail("timeout"), "获取指标树详情失败: timeout"},
      {std::string("{"), "解析指标树详情响应失败: unexpected end of JSON input"},
      {std::string(R"({"data":{"name":"t"}})"), "指标树详情缺少根指标 ID，无法校验时间维度"},
      {std::string(R"({"result":"error","data":{"metricId":"m1"}})"),
       R"(获取指标树详情失败: 服务端返回 result="error"; 响应: {"result":"error","data":{"metricId":"m1"}})"},
  };
  for (const auto& c : treeCases) {
    fake->on(kGetTree, c.answer);
    auto got = getMetricTreeRootMetricID(api, "t1");
    if (*c.error == '\0') {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, "m1");
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// ---- directories -----------------------------------------------------------

TEST_F(MetricTreeTest, ParentDirectoryCheck) {
  // No directory given means nothing to check, so not even the tree is fetched.
  EXPECT_TRUE(validateMetricTreeParentDir(api, "").has_value());
  EXPECT_TRUE(fake->calls.empty());

  struct Case {
    Result<std::string> treeDirs;
    Result<std::string> platformDirs;
    const char* dir;
    const char* error;  // empty: passes
  };
  // Tells the user that the id exists in the other tree, which is more helpful than a plain "not
  // found".
  const char* platformMsg =
      "parent-dir-id=pd1 属于 METRIC_PLATFORM（指标目录）目录树，不属于 METRIC_TREE（指标树）目录树；"
      "指标树目录请从 METRIC_TREE 树获取（zururirodo fetch GET "
      "/api/directory/METRIC_TREE/authorized-tree）";
  auto silent = [](std::string id) {
    return "parent-dir-id=" + id +
           " 未在 METRIC_TREE 目录树中找到；服务端对无效目录不报错而是静默落到根目录，请先确认目录 id";
  };
  // Named variables keep the texts alive: the table stores the pointers from c_str(), which would
  // dangle if they came from temporaries.
  const std::string silentX = silent("x"), silentPd1 = silent("pd1");
  // The metric-tree directories decide alone. A hit such as td2 ends the check, and the failing
  // second route of that row does no harm. Only a miss reads the other tree, and if that read
  // fails or is refused, the general message is used instead.
  const Case cases[] = {
      {std::string(kTreeDirTree), fail("unused"), "td2", ""},
      {std::string(kTreeDirTree), std::string(kPlatformDirTree), "pd1", platformMsg},
      {std::string(kTreeDirTree), std::string(kPlatformDirTree), "x", silentX.c_str()},
      // The METRIC_PLATFORM read only sharpens the message.
      {std::string(kTreeDirTree), fail("exit status 1"), "pd1", silentPd1.c_str()},
      {std::string(kTreeDirTree), std::string(R"({"success":false,"data":{"id":"pd1"}})"), "pd1",
       silentPd1.c_str()},
      {fail("exit status 1"), std::string(kPlatformDirTree), "td1",
       "目录校验失败: 无法获取 METRIC_TREE 目录树: exit status 1"},
      {std::string("oops"), std::string(kPlatformDirTree), "td1",
       "目录校验失败: 无法获取 METRIC_TREE 目录树: invalid character 'o' looking for beginning of "
       "value"},
      // A failed tree read never confirms a directory, whatever its body holds.
      {std::string(R"({"success":false,"error":{"message":"无权限"},"data":{"id":"td1"}})"),
       std::string(kPlatformDirTree), "td1",
       "目录校验失败: 无法获取 METRIC_TREE 目录树: 目录树请求失败: 无权限"},
  };
  for (const auto& c : cases) {
    // Both routes are replaced on every pass, so no row sees an answer left by the one before.
    fake->on(kTreeDirs, c.treeDirs);
    fake->on(kPlatformDirs, c.platformDirs);
    auto st = validateMetricTreeParentDir(api, c.dir);
    if (*c.error == '\0') {
      EXPECT_TRUE(st.has_value()) << c.dir << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value()) << c.dir;
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

TEST_F(MetricTreeTest, ReadBackAfterWrite) {
  struct Case {
    Result<std::string> detail;
    const char* error;    // empty: no error
    const char* warning;  // what standard error shows
  };
  // Only a parent that was really read and differs from td1 is an error. When the parent cannot be
  // learned, the write has still happened, so the command goes on with a warning that carries the
  // operation's name.
  const Case cases[] = {
      {std::string(R"({"data":{"parentDirId":"td1"}})"), "", ""},
      {std::string(R"({"data":{"parentDirId":"root"}})"),
       "移动指标树后回读发现指标树 t1 实际父目录为 root，与请求的 td1 不一致（服务端可能静默纠正了无效目录）",
       ""},
      {fail("exit status 1"), "",
       "警告 [移动指标树.readback_unverified]: 无法回读指标树 t1 确认父目录: exit status 1\n"},
      {std::string("not json"), "",
       "警告 [移动指标树.readback_unverified]: 指标树 t1 响应无法解析，未确认父目录\n"},
      {std::string(R"({"data":{"parentDirId":" "}})"), "",
       "警告 [移动指标树.readback_unverified]: 指标树 t1 详情未携带 parentDirId，未确认父目录\n"},
      // A failed read-back is unverified, not a mismatch.
      {std::string(R"({"success":false,"error":{"message":"忙"},"data":{"parentDirId":"root"}})"), "",
       "警告 [移动指标树.readback_unverified]: 无法回读指标树 t1 确认父目录: 回读指标树失败: 忙\n"},
  };
  for (const auto& c : cases) {
    fake->on(kGetTree, c.detail);
    // The stream is shared by all rows, so it is emptied to let each one compare its own warning
    // exactly.
    err.str("");
    auto st = verifyMetricTreeParentAfterWrite(api, err, "移动指标树", "t1", "td1");
    if (*c.error == '\0') {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(), c.error);
    }
    EXPECT_EQ(err.str(), c.warning);
  }
  fake->calls.clear();
  // Without a tree id or without a requested parent there is nothing to compare, so no request is
  // made.
  EXPECT_TRUE(verifyMetricTreeParentAfterWrite(api, err, "x", "", "td1").has_value());
  EXPECT_TRUE(verifyMetricTreeParentAfterWrite(api, err, "x", "t1", "").has_value());
  EXPECT_TRUE(fake->calls.empty());
}

TEST(ExtractCreatedResourceID, FirstNonEmptyInPayload) {
  // The order is a priority: the first name with a usable value wins, whatever the order of
  // members in the response.
  const std::vector<std::string_view> names = {"mtId", "metricTreeId", "treeId", "id"};
  struct Case {
    const char* response;
    const char* id;
  };
  // Blank and null values are passed over, and a number is returned as text, so treeId 12 gives
  // "12" before id is tried. Inside an envelope the outer id is ignored. If data is a text and not
  // an object, the outer members are searched instead.
  const Case cases[] = {
      {R"({"data":{"mtId":"a","id":"b"}})", "a"},
      {R"({"data":{"mtId":" ","metricTreeId":null,"treeId":12,"id":"b"}})", "12"},
      {R"({"response":{"id":"r"},"id":"top"})", "r"},
      {R"({"data":"t9","id":"top"})", "top"},
      {R"({"data":{}})", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extractCreatedResourceID(parsed(c.response), names), c.id) << c.response;
  }
}

// ---- create ----------------------------------------------------------------

TEST_F(MetricTreeTest, CreateDryRunReadsTheRootMetricOnly) {
  fake->on(kGetMetric, kRootMetric);
  // The last argument asks for a dry run. It still needs the root metric, since the printed body
  // has to contain the real time comparison.
  auto st = metricTreeCreateRun(createOpts("销售树", "m1", "td1", "", "", true), env);
  ASSERT_TRUE(st.has_value()) << st.error().message();
  // The parent directory is not checked in a dry run: td1 is printed as given and the directory
  // tree is not fetched.
  EXPECT_THAT(fake->calls, ElementsAre(kGetMetric));
  // Without a config file the default configuration is used, and the null comparison in it is
  // replaced with the one for the local day.
  json config = defaultMetricTreeConfig("m1");
  config["timeComparisonSetting"] = defaultComparison("2024-06-01");
  const json want = {
      {"dryRun", true},
      {"steps", json::array({json{{"method", "GET"}, {"path", "/api/metric-platform/metrics/m1"}},
                             json{{"method", "POST"}, {"path", "/api/metric-platform/metric-tree/add"}}})},
      {"body", {{"name", "销售树"}, {"metricId", "m1"}, {"parentDirId", "td1"}, {"config", config}}},
  };
  // Compares parsed values, so spacing and key order in the printed plan do not matter; the final
  // newline is checked separately.
  EXPECT_EQ(parsed(out.str()), want);
  EXPECT_EQ(out.str().back(), '\n');
}

TEST_F(MetricTreeTest, CreateWritesAndReadsBack) {
  fake->on(kGetMetric, kRootMetric);
  fake->on(kTreeDirs, kTreeDirTree);
  fake->on(kAdd, R"({"success":true,"data":{"mtId":"t1","name":"销售树"}})");
  fake->on(kGetTree, R"({"data":{"parentDirId":"td2"}})");
  // A given configuration keeps its own comparison; raw JSON texts and big
  // integers inside it go out untouched.
  const std::string config = file(
      R"({"config":{"dimensionDecompositionContent":{"z":1,"a":2},"metricDecompositionContent":{},)"
      R"("timeComparisonSetting":{"advType":"X"},"formula":"{\"b\":1, \"a\":2}",)"
      R"("big":9007199254740993}})");
  auto st = metricTreeCreateRun(createOpts("销售树", "m1", "td2", config), env);
  ASSERT_TRUE(st.has_value()) << st.error().message();
  // The order matters: the metric and the directory are checked before anything is written, and
  // the read-back follows the write. Both switches are absent from the file and appear in the body
  // as true. td2 is found at once, so the other directory tree is not read.
  EXPECT_THAT(
      fake->calls,
      ElementsAre(kGetMetric, kTreeDirs,
                  std::string(kAdd) +
                      R"( {"config":{"big":9007199254740993,"comparisonEnabled":true,)"
                      R"("contributionCalcEnabled":true,"dimensionDecompositionContent":{"a":2,"z":1},)"
                      R"("formula":"{\"b\":1, \"a\":2}","metricDecompositionContent":{},)"
                      R"("timeComparisonSetting":{"advType":"X"}},"metricId":"m1","name":"销售树",)"
                      R"("parentDirId":"td2"})",
                  kGetTree));
  // Prints the payload without its envelope. The mtId in it is also the id used for the read-back
  // request.
  EXPECT_EQ(out.str(), "{\n  \"mtId\": \"t1\",\n  \"name\": \"销售树\"\n}\n");
  EXPECT_EQ(err.str(), "");
}

TEST_F(MetricTreeTest, CreateStops) {
  struct Case {
    std::string name;
    std::map<std::string, Result<std::string>> routes;
    MetricTreeCreateOptions opts;
    const char* error;
    // Entries are compared as prefixes, so "POST" stands for the add request with any body.
    std::vector<std::string> calls;
  };
  const std::string noTimeDim = R"({"data":{"id":"m1","name":"销售额","timeDim":{}}})";
  // The rows stop one step later each time, from the metric read to the read-back, and the
  // expected calls show that no later request follows a failure.
  const std::vector<Case> cases = {
      {"no time dimension",
       {{kGetMetric, noTimeDim}},
       createOpts("t", "m1", "td1"),
       "根指标 销售额 没有时间维度，无法创建指标树；请先为指标配置时间维度后再创建",
       {kGetMetric}},
      {"metric directory as parent",
       {{kGetMetric, std::string(kRootMetric)},
        {kTreeDirs, std::string(kTreeDirTree)},
        {kPlatformDirs, std::string(kPlatformDirTree)}},
       createOpts("t", "m1", "pd1"),
       "parent-dir-id=pd1 属于 METRIC_PLATFORM（指标目录）目录树，不属于 METRIC_TREE（指标树）目录树；"
       "指标树目录请从 METRIC_TREE 树获取（zururirodo fetch GET "
       "/api/directory/METRIC_TREE/authorized-tree）",
       {kGetMetric, kTreeDirs, kPlatformDirs}},
      {"rejected create",
       {{kGetMetric, std::string(kRootMetric)},
        {kTreeDirs, std::string(kTreeDirTree)},
        {kAdd, std::string(R"({"success":false,"error":{"message":"名称重复"}})")}},
       createOpts("t", "m1", "td1"),
       "创建指标树失败: 名称重复",
       {kGetMetric, kTreeDirs, "POST"}},
      {"failed create",
       {{kGetMetric, std::string(kRootMetric)},
        {kTreeDirs, std::string(kTreeDirTree)},
        {kAdd, fail("exit status 1")}},
       createOpts("t", "m1", "td1"),
       "创建指标树失败: exit status 1",
       {kGetMetric, kTreeDirs, "POST"}},
      {"read-back mismatch",
       {{kGetMetric, std::string(kRootMetric)},
        {kTreeDirs, std::string(kTreeDirTree)},
        {kAdd, std::string(R"({"data":{"id":"t1"}})")},
        {kGetTree, std::string(R"({"data":{"parentDirId":"root"}})")}},
       createOpts("t", "m1", "td1"),
       "创建指标树后回读发现指标树 t1 实际父目录为 root，与请求的 td1 不一致（服务端可能静默纠正了无效目录）",
       {kGetMetric, kTreeDirs, "POST", kGetTree}},
  };
  for (const auto& c : cases) {
    // Clears the old routes, so that a request the row does not expect meets an error instead of
    // an earlier row's answer.
    fake->routes.clear();
    fake->calls.clear();
    out.str("");
    for (const auto& [k, v] : c.routes) fake->on(k, v);
    auto st = metricTreeCreateRun(c.opts, env);
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_EQ(st.error().message(), c.error) << c.name;
    // The sizes must match before the loop below indexes both lists by the same position.
    ASSERT_EQ(fake->calls.size(), c.calls.size()) << c.name;
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_TRUE(fake->calls[i].starts_with(c.calls[i])) << c.name << ": " << fake->calls[i];
    }
    // Nothing is printed on failure, even in the last row, where the tree was created but ended up
    // in another directory.
    EXPECT_EQ(out.str(), "") << c.name;
  }
}

TEST_F(MetricTreeTest, CreateInputErrorsComeBeforeTheClient) {
  // The orderBy value is wrong and the metric content is missing too; the wrong value is reported,
  // as it is checked first.
  const std::string badConfig = file(R"({"dimensionDecompositionContent":{"orderBy":"x"}})");
  struct Case {
    MetricTreeCreateOptions opts;
    const char* error;
  };
  const Case cases[] = {
      {createOpts(std::nullopt, "m1", "td1"), "请指定指标树名称，或使用 --file 提供完整 JSON"},
      {createOpts("t", "", "td1"), "指标树创建请求缺少必填字段 metricId"},
      {createOpts("t", "m1", " "), "指标树创建请求缺少必填字段 parentDirId"},
      {createOpts("t", "m1", "td1", badConfig),
       "dimensionDecompositionContent.orderBy 只支持 valueAsc、valueDesc、contributionAsc、"
       "contributionDesc"},
  };
  for (const auto& c : cases) {
    auto st = metricTreeCreateRun(c.opts, env);
    ASSERT_FALSE(st.has_value()) << c.error;
    EXPECT_EQ(st.error().message(), c.error);
  }
  // No client was asked for, so invalid input is reported even where no connection could be set
  // up.
  EXPECT_EQ(clientsMade, 0);
}

// ---- get, rename, move, update-config --------------------------------------

TEST_F(MetricTreeTest, GetAndRename) {
  fake->on(kGetTree, R"({"success":true,"data":{"id":"t1","name":"树"}})");
  // The blanks around the id are trimmed before the path is built; otherwise the request would
  // miss the registered route.
  ASSERT_TRUE(metricTreeGetRun({.id = " t1 "}, env).has_value());
  EXPECT_EQ(out.str(), "{\n  \"id\": \"t1\",\n  \"name\": \"树\"\n}\n");

  // A slash would add a segment to the path and address something else, so the id is refused and
  // no client is made.
  auto bad = metricTreeGetRun({.id = "a/b"}, env);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "metric_tree_id 不能包含 / ? #");

  out.str("");
  // The plan can be built from the arguments alone, so this dry run needs no client. The name is
  // trimmed in it, as in a real request.
  ASSERT_TRUE(metricTreeRenameRun({.id = "t1", .name = " 新名 ", .dryRun = true}, env).has_value());
  EXPECT_EQ(jsonx::compact(parsed(out.str())),
            R"({"body":{"name":"新名"},"dryRun":true,"method":"POST",)"
            R"("path":"/api/metric-platform/metric-tree/t1/rename"})");

  // Blanks are trimmed first, so a name made up of them is refused as empty before a client is
  // requested.
  auto empty = metricTreeRenameRun({.id = "t1", .name = "  ", .dryRun = false}, env);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "指标树名称不能为空");
  EXPECT_EQ(clientsMade, 1);  // the get only

  fake->calls.clear();
  fake->on("POST /api/metric-platform/metric-tree/t1/rename", R"({"data":{"ok":true}})");
  out.str("");
  ASSERT_TRUE(metricTreeRenameRun({.id = "t1", .name = "新名", .dryRun = false}, env).has_value());
  // Renaming leaves the directory alone, so the write is the only request: no directory check
  // before it and no read-back after it.
  EXPECT_THAT(fake->calls,
              ElementsAre(R"(POST /api/metric-platform/metric-tree/t1/rename {"name":"新名"})"));
}

TEST_F(MetricTreeTest, Move) {
  // A move without a target has no meaning, so a blank parent is an error here, although the
  // shared directory check lets an empty one pass.
  auto noParent = metricTreeMoveRun({.id = "t1", .parentDirID = " ", .dryRun = false}, env);
  ASSERT_FALSE(noParent.has_value());
  EXPECT_EQ(noParent.error().message(), "parent_dir_id 不能为空");

  // Unlike the dry run of create, this one makes no request, because its body depends only on the
  // arguments.
  ASSERT_TRUE(
      metricTreeMoveRun({.id = " t1 ", .parentDirID = " td1 ", .dryRun = true}, env).has_value());
  EXPECT_EQ(jsonx::compact(parsed(out.str())),
            R"({"body":{"newParentDirId":"td1"},"dryRun":true,"method":"POST",)"
            R"("path":"/api/metric-platform/metric-tree/t1/move"})");
  EXPECT_EQ(clientsMade, 0);
  EXPECT_TRUE(fake->calls.empty());

  const std::string moveKey = "POST /api/metric-platform/metric-tree/t1/move";
  fake->on(kTreeDirs, kTreeDirTree);
  fake->on(moveKey, R"({"success":true,"data":{"moved":true}})");
  // The server accepts the move but the tree is found under root, the silent correction that the
  // read-back exists to detect.
  fake->on(kGetTree, R"({"data":{"parentDirId":"root"}})");
  out.str("");
  auto mismatch = metricTreeMoveRun({.id = "t1", .parentDirID = "td1", .dryRun = false}, env);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message(),
            "移动指标树后回读发现指标树 t1 实际父目录为 root，与请求的 td1 不一致（服务端可能静默纠正了无效目录）");
  EXPECT_THAT(fake->calls,
              ElementsAre(kTreeDirs, moveKey + R"( {"newParentDirId":"td1"})", kGetTree));
  // The mismatch is an error, so the server's success payload must not be printed as if the move
  // had worked.
  EXPECT_EQ(out.str(), "");

  // A read-back that cannot be made only warns; the move's result is printed.
  fake->on(kGetTree, fail("exit status 1"));
  ASSERT_TRUE(
      metricTreeMoveRun({.id = "t1", .parentDirID = "td1", .dryRun = false}, env).has_value());
  EXPECT_EQ(out.str(), "{\n  \"moved\": true\n}\n");
  EXPECT_EQ(err.str(),
            "警告 [移动指标树.readback_unverified]: 无法回读指标树 t1 确认父目录: exit status 1\n");

  fake->calls.clear();
  // A refusal inside the reply counts as a failed move. The read-back is skipped, since nothing
  // was written.
  fake->on(moveKey, R"({"success":false,"error":{"message":"无权限"}})");
  auto rejected = metricTreeMoveRun({.id = "t1", .parentDirID = "td1", .dryRun = false}, env);
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().message(), "移动指标树失败: 无权限");
  EXPECT_THAT(fake->calls, ElementsAre(kTreeDirs, moveKey + R"( {"newParentDirId":"td1"})"));
}

TEST_F(MetricTreeTest, UpdateConfig) {
  const std::string updateKey = "POST /api/metric-platform/metric-tree/t1/update-config";
  // Needs every normalization at once: a single dimensionId, a node without decomposeMode, and no
  // comparison or switches.
  const std::string cfg = file(
      R"({"config":{"dimensionDecompositionContent":{"drillDownLevels":[{"dimensionId":"d"}]},)"
      R"("metricDecompositionContent":{"metricRelationTree":[{"metricId":"m1"}]}}})");
  // The command is given a tree id only. It learns the root metric m1 from this detail and then
  // reads that metric for its time dimension.
  fake->on(kGetTree, R"({"data":{"metricId":"m1","parentDirId":"td1"}})");
  fake->on(kGetMetric, kRootMetric);

  // The dry run makes both reads, because the body it prints contains the comparison derived from
  // the root metric. Only the write is left out.
  ASSERT_TRUE(
      metricTreeUpdateConfigRun({.id = "t1", .file = cfg, .dryRun = true}, env).has_value());
  // The expected form after normalizing: dimensionId has moved into a list, the node's mode is
  // filled in, and both switches are on because the file gave none.
  json config = parsed(
      R"({"dimensionDecompositionContent":{"drillDownLevels":[{"dimensionIds":["d"]}]},)"
      R"("metricDecompositionContent":{"metricRelationTree":[{"decomposeMode":"calculation","metricId":"m1"}]},)"
      R"("comparisonEnabled":true,"contributionCalcEnabled":true})");
  config["timeComparisonSetting"] = defaultComparison("2024-06-01");
  const json plan = {
      {"dryRun", true},
      {"steps", json::array({json{{"method", "GET"}, {"path", "/api/metric-platform/metric-tree/t1"}},
                             json{{"method", "GET"}, {"path", "/api/metric-platform/metrics/m1"}},
                             json{{"method", "POST"},
                                  {"path", "/api/metric-platform/metric-tree/t1/update-config"}}})},
      {"body", {{"config", config}}},
  };
  EXPECT_EQ(parsed(out.str()), plan);
  EXPECT_THAT(fake->calls, ElementsAre(kGetTree, kGetMetric));

  fake->calls.clear();
  out.str("");
  fake->on(updateKey, R"({"success":true,"data":{"id":"t1"}})");
  ASSERT_TRUE(
      metricTreeUpdateConfigRun({.id = "t1", .file = cfg, .dryRun = false}, env).has_value());
  ASSERT_EQ(fake->calls.size(), 3u);
  // The body sent is the same configuration that the dry run printed, so the plan can be relied on
  // as a preview.
  EXPECT_EQ(fake->calls[2], updateKey + " " + jsonx::compact(json{{"config", config}}));
  EXPECT_EQ(out.str(), "{\n  \"id\": \"t1\"\n}\n");

  // The root metric lost its time dimension: nothing is written.
  fake->calls.clear();
  // Replaces the earlier answer, so the tree still points to m1 while the metric no longer has a
  // timeDim.
  fake->on(kGetMetric, R"({"data":{"id":"m1","name":"销售额"}})");
  auto lost = metricTreeUpdateConfigRun({.id = "t1", .file = cfg, .dryRun = false}, env);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().message(),
            "根指标 销售额 没有时间维度，无法创建指标树；请先为指标配置时间维度后再创建");
  EXPECT_THAT(fake->calls, ElementsAre(kGetTree, kGetMetric));

  // Earlier steps have already made clients, so the count is compared with its value at this point
  // and not with zero.
  const int before = clientsMade;
  auto noFile = metricTreeUpdateConfigRun({.id = "t1", .file = " ", .dryRun = false}, env);
  ASSERT_FALSE(noFile.has_value());
  EXPECT_EQ(noFile.error().message(), "请通过 --file 或 --config-file 指定指标树配置 JSON");
  // The file is valid here, so the blank id is the only fault. Both faults are found before a
  // client is requested.
  auto badID = metricTreeUpdateConfigRun({.id = " ", .file = cfg, .dryRun = false}, env);
  ASSERT_FALSE(badID.has_value());
  EXPECT_EQ(badID.error().message(), "metric_tree_id 不能为空");
  EXPECT_EQ(clientsMade, before);
}

}  // namespace
}  // namespace zururirodo::commands
