// Query accelerations: bodies from files and quick flags, the filter check,
// detail-to-body conversion, priorities, and the four commands.
#include "commands/internal/accelerate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/fake_requester.h"
#include "jsonx/jsonx.h"

namespace zururirodo::commands {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Strings = std::vector<std::string>;

// A condition that carries its own field metadata, as accelerations need.
json fullCondition(std::string_view fdId, std::string_view type) {
  // "not" is true so that the tests can see the negation folded into the operator: "gt" has to
  // come out as "LE" with "not" false. The last four keys are the metadata that validation
  // otherwise reports as missing.
  return json{{"type", "condition"},
              {"not", true},
              {"value",
               {{"fdId", fdId},
                {"filterType", type},
                {"filterValue", {"1"}},
                {"dsId", "ds1"},
                {"name", "省份"},
                {"fdType", "STRING"},
                {"metaType", "DIM"}}}};
}

// A file that exists as long as the object does. A test must keep the object alive until the code
// under test has read the path. It should not be copied, because each copy would remove the same
// file.
class TempFile {
 public:
  explicit TempFile(std::string_view content) {
    // The counter keeps the names apart when one test holds several files at once, as the priority
    // test does with three.
    path_ = (std::filesystem::temp_directory_path() /
             ("zr-acc-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              std::to_string(counter++) + ".json"))
                .string();
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the constructor returns. Binary mode keeps line ends as given.
    std::ofstream(path_, std::ios::binary) << content;
  }
  // If the file is already gone, remove() just returns false, so cleaning up does not fail on
  // that.
  ~TempFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  // Shared by all objects of the class, so each new file gets the next number.
  static inline int counter = 0;
  std::string path_;
};

// The shared state of the command tests: the recording requester, a count of clients made, and the
// two streams. GoogleTest builds a new one for each TEST_F, so nothing is carried from one test to
// the next.
class Accelerate : public ::testing::Test {
 protected:
  // Gives the commands a way to obtain a client and counts each use. A count of 0 proves that a
  // command stopped, or finished a dry run, without even asking for a client.
  ClientFactory factory() {
    return [this]() -> Result<std::shared_ptr<apiClient>> {
      ++clientsMade;
      // fake is read when the factory is called, not when it is made, so a test may replace it
      // first. Client and test share the same object, which is how the test sees the recorded
      // calls.
      return std::make_shared<apiClient>(fake);
    };
  }
  // Turns each recorded request into one line, "METHOD path body". A request without a body gets
  // no trailing blank, so a GET can be compared as just "GET /path".
  Strings calls() const {
    Strings out;
    for (const auto& c : fake->calls) {
      out.push_back(c.method + " " + c.path + (c.body.empty() ? "" : " " + c.body));
    }
    return out;
  }
  std::shared_ptr<FakeRequester> fake = std::make_shared<FakeRequester>();
  int clientsMade = 0;
  std::istringstream in;
  std::ostringstream out;
};

// ---- bodies ----------------------------------------------------------------------

TEST(AccelerateDims, SplitAtCommasAndEnumerationCommas) {
  struct Case {
    Strings in, want;
  };
  // The ASCII comma, the full-width comma and the enumeration comma all separate. Pieces are
  // trimmed and empty ones dropped, but repeats stay: the second case ends in a second "a". Order
  // is kept across the inputs.
  const Case cases[] = {
      {{"省份,城市", "渠道、门店"}, {"省份", "城市", "渠道", "门店"}},
      {{" a ，b,,、 c", "a"}, {"a", "b", "c", "a"}},
      {{"", " ", "、,，"}, {}},
      {{"单个"}, {"单个"}},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeAccelerateDims(c.in), c.want);
}

TEST(AccelerateFilterFlag, JSONTextFileOrNothing) {
  AccelerateBodyOptions o;
  // Three outcomes must stay apart: an error, no filter given, and a filter given. The last one
  // includes an explicit JSON null, which is a value here and not an absence.
  auto none = readAccelerateFilterFlag(o);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  o.filterJSON = "  null ";
  auto null = readAccelerateFilterFlag(o);
  ASSERT_TRUE(null && null->has_value());
  EXPECT_TRUE((*null)->is_null());

  TempFile file(R"({"type":"condition"})");
  // filterJSON still holds the null text from above, so now both sources are set, and that is
  // refused.
  o.filterFile = file.path();
  auto both = readAccelerateFilterFlag(o);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message(), "--filter-json 与 --filter-file 只能指定一个");

  // A blank text counts as not given, so there is no conflict any more and the file is used.
  o.filterJSON = " ";
  auto fromFile = readAccelerateFilterFlag(o);
  ASSERT_TRUE(fromFile && fromFile->has_value());
  // The first star unwraps the result and the second the optional inside it.
  EXPECT_EQ(**fromFile, parsed(R"({"type":"condition"})"));

  o.filterFile = file.path() + ".missing";
  auto missing = readAccelerateFilterFlag(o);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), StartsWith("读取筛选条件 JSON 文件失败: open "));

  // The file has to be cleared first, or the conflict error would hide the parse error this step
  // is after.
  o.filterFile.clear();
  o.filterJSON = "{bad";
  auto bad = readAccelerateFilterFlag(o);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), StartsWith("解析筛选条件 JSON 失败: invalid character"));
}

TEST(AccelerateBody, QuickFlagsOverrideFileKeysOnlyWhenSet) {
  TempFile file(R"({"dsId":"fileDs","applicableDims":["文件维度"],"extra":{"k":1}})");
  AccelerateBodyOptions o;
  o.file = file.path();
  o.fdID = " fd1 ";
  // An empty dimension and a blank time dimension count as not set: the list from the file
  // survives and no timeDim key appears. The fdID above is set, and is trimmed to "fd1".
  o.dims = {""};
  o.timeDim = "  ";
  std::istringstream in;
  // The last argument tells whether an empty result is an error: true is the rule for create and
  // false the rule for edit.
  auto body = readAccelerateMutationBody(o, in, true);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, parsed(R"({"dsId":"fileDs","fdId":"fd1","applicableDims":["文件维度"],
                             "extra":{"k":1}})"));

  // The options are reused with real values this time, so the flag now replaces the list from the
  // file as a whole and does not add to it.
  o.dims = {"省份,城市"};
  o.filterJSON = "null";
  body = readAccelerateMutationBody(o, in, true);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["applicableDims"], parsed(R"(["省份","城市"])"));
  // Checked before the next line because operator[] on a non-const json adds a missing key as
  // null, which would make the null check pass by itself.
  ASSERT_TRUE(body->contains("filter"));
  EXPECT_TRUE((*body)["filter"].is_null());
}

TEST(AccelerateBody, CreateNeedsSomethingEditDoesNot) {
  AccelerateBodyOptions o;
  std::istringstream in;
  auto body = readAccelerateMutationBody(o, in, true);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message(),
            "请通过 --file、--stdin 或 --ds-id/--fd-id/--aggr-type/--filter-json 等参数指定查询加速配置");
  TempFile empty("{}");
  o.file = empty.path();
  // A file holding an empty object is no better than no file at all: with the create rule it is
  // still refused.
  EXPECT_FALSE(readAccelerateMutationBody(o, in, true));
  // For an edit an empty patch is fine, because the current detail can supply the rest.
  auto patch = readAccelerateMutationBody(o, in, false);
  ASSERT_TRUE(patch);
  EXPECT_EQ(*patch, json::object());
}

TEST(AccelerateBody, ValidationOrderDefaultsAndFilterNormalization) {
  struct Case {
    std::string body, err;
  };
  // The checks run in a fixed order, dsId, fdId, aggrType and then filter, and the first failure
  // is the one reported. Blank text and null count as missing. The last case has a condition
  // without its metadata, and the message names each key that is absent.
  const Case cases[] = {
      {R"({})", "dsId 不能为空"},
      {R"({"dsId":" ","fdId":"f","aggrType":"SUM"})", "dsId 不能为空"},
      {R"({"dsId":"d","aggrType":"SUM"})", "fdId 不能为空"},
      {R"({"dsId":"d","fdId":"f","aggrType":null})", "aggrType 不能为空"},
      {R"({"dsId":"d","fdId":"f","aggrType":"SUM","filter":"x"})",
       "filter 必须是合法 WebFilterData 对象或 null: filter 必须是 WebFilterData 对象"},
      {R"({"dsId":"d","fdId":"f","aggrType":"SUM",
           "filter":{"type":"condition","value":{"fdId":"f1","filterType":"EQ","filterValue":[1]}}})",
       "filter 必须是合法 WebFilterData 对象或 null: filter.value 缺少 Web 回显所需字段元数据: dsId, "
       "name, fdType, metaType；请提供完整 applicableDims 或条件字段信息"},
  };
  for (const Case& c : cases) {
    // A local copy of the case's JSON is needed, since validation works on the object it is given
    // and may change it.
    json body = parsed(c.body);
    auto st = validateAccelerateQueryBody(body);
    ASSERT_FALSE(st) << c.body;
    EXPECT_EQ(st.error().message(), c.err);
  }

  // A numeric fdId passes as non-empty. Validation also fills in the body in place: the missing
  // applicableDims becomes an empty list, and "not greater than" is rewritten as less than or
  // equal.
  json body = {{"dsId", "d"}, {"fdId", 3}, {"aggrType", "SUM"}, {"filter", fullCondition("f1", "gt")}};
  ASSERT_TRUE(validateAccelerateQueryBody(body));
  EXPECT_EQ(body["applicableDims"], json::array());
  EXPECT_EQ(body["filter"]["value"]["filterType"], "LE");
  EXPECT_EQ(body["filter"]["not"], false);

  // A null filter is accepted without being normalized, and dimensions that were given are left as
  // they are.
  json nullFilter = parsed(R"({"dsId":"d","fdId":"f","aggrType":"SUM","filter":null,
                               "applicableDims":["a"]})");
  ASSERT_TRUE(validateAccelerateQueryBody(nullFilter));
  EXPECT_EQ(nullFilter["applicableDims"], parsed(R"(["a"])"));
}

TEST(AccelerateDetail, ToPayload) {
  struct Case {
    std::string detail, want;
  };
  // For the data set, dsInfo.id wins over dsInfo.dsId, and that wins over the outer dsId. The
  // field is the first entry with a non-empty fdId, here "fd2". Dimensions use their name or else
  // their fdId, and entries with neither are dropped. A null filter is kept and unknown keys are
  // not. Values of the wrong type are passed over, as the last case shows.
  const Case cases[] = {
      {R"({"dsInfo":{"id":"ds1","dsId":"ds2"},"dsId":"ds3",
           "fdInfos":[{"fdId":""},"x",{"fdId":"fd2"},{"fdId":"fd3"}],"aggrType":" SUM ",
           "applicableDims":[{"name":"省份","fdId":"p"},{"name":"","fdId":"c"}," 渠道 ",3,{}],
           "timeDim":{"name":"","fdId":"dt"},"filter":null,"other":1})",
       R"({"dsId":"ds1","fdId":"fd2","aggrType":"SUM","applicableDims":["省份","c","渠道"],
           "timeDim":"dt","filter":null})"},
      {R"({"dsInfo":{"dsId":"ds2"},"timeDim":{"name":"日期"}})",
       R"({"dsId":"ds2","applicableDims":[],"timeDim":"日期"})"},
      {R"({"dsInfo":"ds?","dsId":"ds3","fdInfos":{"fdId":"no"},"applicableDims":"no"})",
       R"({"dsId":"ds3","applicableDims":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    EXPECT_EQ(metricAccelerateDetailToPayload(parsed(c.detail)), parsed(c.want));
  }
}

// ---- priorities ------------------------------------------------------------------

TEST(AcceleratePriorityMap, NumbersAndDecimalTexts) {
  // JSON numbers are cut towards zero, so 2.9 becomes 2 and -0.5 becomes 0. Texts are trimmed and
  // may carry a sign. The last entry is the largest signed 64-bit value and must survive exactly.
  auto ok = parseAcceleratePriorityMap(
      parsed(R"({"a":1,"b":"2","c":2.9,"d":" -3 ","e":-0.5,"f":"+4","g":9223372036854775807})"));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, (AcceleratePriorities{{"a", 1}, {"b", 2}, {"c", 2}, {"d", -3}, {"e", 0},
                                       {"f", 4}, {"g", 9223372036854775807}}));

  struct Case {
    std::string value, err;
  };
  // A text is stricter than a number: "1.5" is refused although 2.9 as a number is cut. Values
  // beyond the signed 64-bit range are errors and not wrapped, whether written as a number or as
  // text. The message names the key at fault.
  const Case cases[] = {
      {"[1]", "acceleratePriorities 必须是对象"},
      {"null", "acceleratePriorities 必须是对象"},
      {R"({"a":1,"x":"x"})", "acceleratePriorities.x 必须是整数"},
      {R"({"t":true})", "acceleratePriorities.t 必须是整数"},
      {R"({"n":null})", "acceleratePriorities.n 必须是整数"},
      {R"({"f":"1.5"})", "acceleratePriorities.f 必须是整数"},
      {R"({"u":"1_000"})", "acceleratePriorities.u 必须是整数"},
      {R"({"big":1e300})", "acceleratePriorities.big 必须是整数"},
      {R"({"big":18446744073709551615})", "acceleratePriorities.big 必须是整数"},
      {R"({"big":"9223372036854775808"})", "acceleratePriorities.big 必须是整数"},
  };
  for (const Case& c : cases) {
    auto r = parseAcceleratePriorityMap(parsed(c.value));
    ASSERT_FALSE(r) << c.value;
    EXPECT_EQ(r.error().message(), c.err);
  }
}

TEST(AcceleratePriorities, FileThenFlagsOverIt) {
  // Three file shapes: the map under its wrapper key, the map by itself, and a wrapper key that
  // holds null.
  TempFile wrapped(R"({"acceleratePriorities":{"a1":1,"a2":"2"}})");
  TempFile bare(R"({"a1":1})");
  TempFile nullWrapper(R"({"acceleratePriorities":null,"a9":9})");
  std::istringstream in;
  AcceleratePriorityOptions o;
  o.file = wrapped.path();
  // The file is read first and the flags are laid over it, so a1 changes from 1 to 3, a2 keeps the
  // file's value, and a3 is added. Blanks around the name and the number are ignored.
  o.priorities = {"a1=3", " a3 = -1 "};
  auto r = readAcceleratePriorities(o, in);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (AcceleratePriorities{{"a1", 3}, {"a2", 2}, {"a3", -1}}));

  o.priorities.clear();
  o.file = bare.path();
  r = readAcceleratePriorities(o, in);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (AcceleratePriorities{{"a1", 1}}));
  // A null wrapper is not unwrapped. The whole object is then read as the map itself, in which the
  // key "acceleratePriorities" has a value that is no integer. Hence the doubled name in the
  // message.
  o.file = nullWrapper.path();
  r = readAcceleratePriorities(o, in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "acceleratePriorities.acceleratePriorities 必须是整数");

  struct Case {
    std::string entry, err;
  };
  // The entry is split at its first equals sign, so "a1=1=2" has the value "1=2", which is then
  // refused as a number. A missing sign and an empty name each have their own message.
  const Case cases[] = {
      {"a1", "--priority 格式应为 acc_id=数字"},
      {" =1", "--priority 中 acc_id 不能为空"},
      {"a1=x", "--priority a1 的值必须是整数: strconv.Atoi: parsing \"x\": invalid syntax"},
      {"a1= ", "--priority a1 的值必须是整数: strconv.Atoi: parsing \"\": invalid syntax"},
      {"a1=1=2", "--priority a1 的值必须是整数: strconv.Atoi: parsing \"1=2\": invalid syntax"},
      {"a1=99999999999999999999",
       "--priority a1 的值必须是整数: strconv.Atoi: parsing \"99999999999999999999\": value out of range"},
  };
  // Without this the file left over from above would fail first.
  o.file.clear();
  for (const Case& c : cases) {
    // The valid entry in front shows that one bad entry fails the whole call and no partial map is
    // returned.
    o.priorities = {"ok=1", c.entry};
    auto bad = readAcceleratePriorities(o, in);
    ASSERT_FALSE(bad) << c.entry;
    EXPECT_EQ(bad.error().message(), c.err);
  }
}

// ---- commands ----------------------------------------------------------------------

// The accelerate flags as these tests set them, and each command's run
// function called with the options record its command line would give.
struct AccelerateFlags : AccelerateBodyOptions {
  bool dryRun = false;
  bool replace = false;
  bool confirm = false;
  std::vector<std::string> priorities;
};

// The environment only stores the addresses of the two streams, so they must outlive the run. The
// client factory is moved in, because this is its last use.
CommandEnv envOf(std::istream& in, std::ostream& out, ClientFactory client) {
  return CommandEnv{.in = &in, .out = &out, .client = std::move(client)};
}

// f is passed as the body although it has more fields: only its AccelerateBodyOptions part is
// taken, and the dry-run switch is handed over separately.
Status runAccelerateCreate(const AccelerateFlags& f, std::string_view id, std::istream& in,
                           std::ostream& out, ClientFactory client) {
  CommandEnv env = envOf(in, out, std::move(client));
  return accelerateCreateRun({.metricID = std::string(id), .body = f, .dryRun = f.dryRun}, env);
}
// Like the create helper, but it also passes on replace, which decides whether the current detail
// is read first.
Status runAccelerateEdit(const AccelerateFlags& f, std::string_view id, std::istream& in,
                         std::ostream& out, ClientFactory client) {
  CommandEnv env = envOf(in, out, std::move(client));
  return accelerateEditRun(
      {.id = std::string(id), .body = f, .replace = f.replace, .dryRun = f.dryRun}, env);
}
Status runAccelerateDelete(const AccelerateFlags& f, std::string_view id, std::ostream& out,
                           ClientFactory client) {
  // Delete takes no body, so the helper supplies an empty input itself, as the environment needs
  // one.
  std::istringstream in;
  CommandEnv env = envOf(in, out, std::move(client));
  return accelerateDeleteRun({.id = std::string(id), .confirm = f.confirm, .dryRun = f.dryRun},
                             env);
}
// Only the file and the stdin switch come from the body part of f. The other quick flags have no
// meaning for this command and are not passed on.
Status runAcceleratePriority(const AccelerateFlags& f, std::string_view id, std::istream& in,
                             std::ostream& out, ClientFactory client) {
  CommandEnv env = envOf(in, out, std::move(client));
  return acceleratePriorityRun({.metricID = std::string(id),
                                .file = f.file,
                                .stdinBody = f.stdinBody,
                                .priorities = f.priorities,
                                .dryRun = f.dryRun},
                               env);
}

TEST_F(Accelerate, CreateSendsTheCheckedBody) {
  // The id is given as " m 1 ". The outer blanks are trimmed, and the inner one is encoded in the
  // path as %20.
  fake->respond("POST", "/api/metric-platform/metrics/m%201/accelerate-queries/add",
                R"({"success":true,"data":{"id":"acc1"}})");
  AccelerateFlags o;
  o.dsID = "ds1";
  o.fdID = "fd1";
  o.aggrType = "SUM";
  o.dims = {"省份,城市"};
  // --set adds a key that no quick flag of this test has set, and it ends up in the body beside
  // the others.
  o.set = {"timeDim=日期"};
  ASSERT_TRUE(runAccelerateCreate(o, " m 1 ", in, out, factory()));
  // The keys are in alphabetical order because nlohmann::json sorts its objects. No filter was
  // given, so there is no filter key, not even a null one.
  EXPECT_THAT(calls(),
              ElementsAre("POST /api/metric-platform/metrics/m%201/accelerate-queries/add "
                          R"({"aggrType":"SUM","applicableDims":["省份","城市"],"dsId":"ds1",)"
                          R"("fdId":"fd1","timeDim":"日期"})"));
  // The output is the content of "data", without the envelope that came with it.
  EXPECT_EQ(out.str(), "{\n  \"id\": \"acc1\"\n}\n");
}

TEST_F(Accelerate, CreateChecksStopBeforeAnyRequest) {
  struct Case {
    std::string arg;
    AccelerateFlags opts;
    std::string err;
  };
  // --set by itself does not count as a configuration: it can change a body, but create wants a
  // file, stdin or a quick flag as the start.
  AccelerateFlags setOnly;
  setOnly.set = {"dsId=d1"};
  AccelerateFlags missingAggr;
  missingAggr.dsID = "d";
  missingAggr.fdID = "f";
  // Copies the options that lack aggrType, so this case has two faults. The expected message shows
  // that a malformed --set is noticed before the body is validated.
  AccelerateFlags badSet = missingAggr;
  badSet.set = {"aggrType"};
  // A complete set of options, so in the cases that use it only the id can be wrong.
  AccelerateFlags ok = missingAggr;
  ok.aggrType = "SUM";
  const Case cases[] = {
      {" ", ok, "metric_id 不能为空"},
      {"a/b", ok, "metric_id 不能包含 / ? #"},
      {"m1", setOnly,
       "请通过 --file、--stdin 或 --ds-id/--fd-id/--aggr-type/--filter-json 等参数指定查询加速配置"},
      {"m1", missingAggr, "aggrType 不能为空"},
      {"m1", badSet, "--set 格式错误，应为 key=value: \"aggrType\""},
  };
  for (const Case& c : cases) {
    auto st = runAccelerateCreate(c.opts, c.arg, in, out, factory());
    ASSERT_FALSE(st) << c.err;
    EXPECT_EQ(st.error().message(), c.err);
  }
  // Checked once after the loop, and the count is never reset, so it covers all cases: none of
  // them asked for a client.
  EXPECT_EQ(clientsMade, 0);
  EXPECT_EQ(out.str(), "");
}

TEST_F(Accelerate, CreateDryRunShowsNormalizedFilterAndNullFilter) {
  AccelerateFlags o;
  o.dsID = "d";
  o.fdID = "f";
  o.aggrType = "SUM";
  // The condition carries "not": true, so the operator "in" must be shown as "NI". This proves
  // that a dry run prints the checked body and not the raw input.
  o.filterJSON = jsonx::compact(fullCondition("f1", "in"));
  o.dryRun = true;
  ASSERT_TRUE(runAccelerateCreate(o, "m1", in, out, factory()));
  json printed = parsed(out.str());
  EXPECT_EQ(printed["path"], "/api/metric-platform/metrics/m1/accelerate-queries/add");
  EXPECT_EQ(printed["method"], "POST");
  EXPECT_EQ(printed["dryRun"], true);
  EXPECT_EQ(printed["body"]["filter"]["value"]["filterType"], "NI");
  // A dry run of create needs nothing from the server, so no client is made.
  EXPECT_EQ(clientsMade, 0);

  // The stream must be emptied, since two JSON documents one after the other would not parse.
  out.str("");
  o.filterJSON = "null";
  ASSERT_TRUE(runAccelerateCreate(o, "m1", in, out, factory()));
  printed = parsed(out.str());
  // The key has to be proved present first. Reading a missing key from a non-const json would
  // create it as null, and the next check would pass for the wrong reason.
  ASSERT_TRUE(printed["body"].contains("filter"));
  EXPECT_TRUE(printed["body"]["filter"].is_null());
}

TEST_F(Accelerate, EditMergesPatchIntoDetailAndNullDropsFilter) {
  // The detail comes in the server's shape, with nested objects. It is converted to the flat body
  // before the flags are applied to it.
  fake->respond("GET", "/api/metric-platform/metrics/acc1",
                R"({"data":{"dsInfo":{"id":"ds1"},"fdInfos":[{"fdId":"fd1"}],"aggrType":"SUM",
                   "applicableDims":[{"name":"省份"}],"timeDim":{"fdId":"dt"},
                   "filter":{"type":"condition","value":{"fdId":"f"}}}})");
  fake->respond("POST", "/api/metric-platform/metrics/accelerate-queries/acc1/update",
                R"({"result":"ok","data":{"updated":true}})");
  AccelerateFlags o;
  o.aggrType = "AVG";
  // In an edit that merges, null means remove: the filter of the detail disappears from the body.
  // In a create, null is sent as a value.
  o.filterJSON = "null";
  o.set = {"timeDim=日期"};
  ASSERT_TRUE(runAccelerateEdit(o, " acc1 ", in, out, factory()));
  // The order matters, as the update is built from what the GET returned. aggrType and timeDim
  // come from the options, the other keys from the detail.
  EXPECT_THAT(calls(),
              ElementsAre("GET /api/metric-platform/metrics/acc1",
                          "POST /api/metric-platform/metrics/accelerate-queries/acc1/update "
                          R"({"aggrType":"AVG","applicableDims":["省份"],"dsId":"ds1",)"
                          R"("fdId":"fd1","timeDim":"日期"})"));
  EXPECT_EQ(out.str(), "{\n  \"updated\": true\n}\n");
}

TEST_F(Accelerate, EditDryRunStillReadsDetail) {
  // This answer is wrapped in "response" and not in "data", and it must be understood as well.
  fake->respond("GET", "/api/metric-platform/metrics/acc1",
                R"({"response":{"dsId":"ds1","fdInfos":[{"fdId":"fd1"}],"aggrType":"SUM"}})");
  AccelerateFlags o;
  o.dryRun = true;
  ASSERT_TRUE(runAccelerateEdit(o, "acc1", in, out, factory()));
  // Unlike the create dry run, this one does make a request, because the merged body can't be
  // shown without the current detail. The POST is only printed.
  EXPECT_THAT(calls(), ElementsAre("GET /api/metric-platform/metrics/acc1"));
  EXPECT_EQ(parsed(out.str()),
            parsed(R"({"body":{"aggrType":"SUM","applicableDims":[],"dsId":"ds1","fdId":"fd1"},
                      "dryRun":true,"method":"POST",
                      "path":"/api/metric-platform/metrics/accelerate-queries/acc1/update"})"));
}

TEST_F(Accelerate, EditFailedDetailReadWritesNothing) {
  struct Case {
    Result<std::string> answer;
    std::string err;
  };
  const Case cases[] = {
      {std::unexpected(Error("boom")), "获取查询加速详情失败: boom"},
      {std::string("<html>"), "解析查询加速详情响应失败: invalid character '<' looking for beginning of value"},
      {std::string(R"({"success":false,"error":{"message":"无权限"}})"), "获取查询加速详情失败: 无权限"},
      // A successful answer without the acceleration: the flags alone would
      // otherwise make a complete-looking update.
      {std::string(R"({"success":true,"data":null})"), "获取查询加速详情失败: 查询加速不存在或响应为空"},
      {std::string(R"({"success":true,"data":{}})"), "获取查询加速详情失败: 查询加速不存在或响应为空"},
      {std::string("null"), "获取查询加速详情失败: 查询加速不存在或响应为空"},
  };
  for (const Case& c : cases) {
    // Each case gets a new requester, so the call count at the end starts from zero. The factory
    // picks it up because it reads the member when called.
    fake = std::make_shared<FakeRequester>();
    // A case holds either an answer or a transport error, and the requester is set up to match.
    if (c.answer) {
      fake->respond("GET", "/api/metric-platform/metrics/acc1", *c.answer);
    } else {
      fake->failWith("GET", "/api/metric-platform/metrics/acc1", c.answer.error());
    }
    AccelerateFlags o;
    // These options would pass validation without any detail, so only the check on the answer can
    // stop the update.
    o.dsID = "d";
    o.fdID = "f";
    o.aggrType = "SUM";
    auto st = runAccelerateEdit(o, "acc1", in, out, factory());
    ASSERT_FALSE(st) << c.err;
    EXPECT_EQ(st.error().message(), c.err);
    // Exactly one call, the read: a failed or empty detail must not be followed by a write.
    EXPECT_EQ(fake->calls.size(), 1u);
  }
}

TEST_F(Accelerate, EditReplaceSendsThePatchAlone) {
  TempFile file(R"({"dsId":"d","fdId":"f","aggrType":"SUM","x":1})");
  AccelerateFlags o;
  o.file = file.path();
  // With replace there is no GET at all. Keys unknown to the command, such as "x", are passed on,
  // and validation still adds the empty applicableDims.
  o.replace = true;
  ASSERT_TRUE(runAccelerateEdit(o, "acc1", in, out, factory()));
  EXPECT_THAT(calls(), ElementsAre("POST /api/metric-platform/metrics/accelerate-queries/acc1/update "
                                   R"({"aggrType":"SUM","applicableDims":[],"dsId":"d","fdId":"f","x":1})"));

  // With --replace nothing fills missing keys.
  fake->calls.clear();
  // The file was the source of dsId and fdId. With it cleared, aggrType is all that is left, and
  // the missing dsId stops the command before it sends anything.
  o.file.clear();
  o.aggrType = "SUM";
  auto st = runAccelerateEdit(o, "acc1", in, out, factory());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "dsId 不能为空");
  EXPECT_THAT(fake->calls, IsEmpty());
}

TEST_F(Accelerate, DeleteNeedsConfirmAndDryRunSendsNothing) {
  AccelerateFlags o;
  // Without confirm the command succeeds and only prints how to go on. Scripts must therefore look
  // at "deleted" and not only at the status.
  ASSERT_TRUE(runAccelerateDelete(o, "a1", out, factory()));
  EXPECT_EQ(out.str(), "{\n  \"deleted\": false,\n  \"message\": \"确认删除请重新执行并追加 --confirm\"\n}\n");

  out.str("");
  o.confirm = true;
  // With both switches set, the dry run wins: the planned step is printed and nothing is sent.
  o.dryRun = true;
  ASSERT_TRUE(runAccelerateDelete(o, " a1 ", out, factory()));
  EXPECT_EQ(parsed(out.str()),
            parsed(R"({"confirm":true,"dryRun":true,"steps":[{"method":"POST",
                      "path":"/api/metric-platform/metrics/accelerate-queries/a1/delete"}]})"));
  // Covers both runs above, since the count has not been reset between them.
  EXPECT_EQ(clientsMade, 0);

  out.str("");
  o.dryRun = false;
  // The request itself goes through, but the answer says success is false, and the command has to
  // turn that into an error.
  fake->respond("POST", "/api/metric-platform/metrics/accelerate-queries/a1/delete",
                R"({"success":false})");
  auto st = runAccelerateDelete(o, "a1", out, factory());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), StartsWith("删除指标查询加速失败: 服务端返回 success=false"));
  EXPECT_THAT(calls(), ElementsAre("POST /api/metric-platform/metrics/accelerate-queries/a1/delete"));
}

TEST_F(Accelerate, PriorityBodyAndChecks) {
  AccelerateFlags o;
  // No flag, no file and no stdin: an empty set of priorities is refused and not sent as an empty
  // map.
  auto st = runAcceleratePriority(o, "m1", in, out, factory());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "请通过 --priority、--file 或 --stdin 指定 acceleratePriorities");

  // The order of the flags does not matter, as the map is sorted by id and a1 comes first in the
  // body.
  o.priorities = {"a2=2", "a1=1"};
  o.dryRun = true;
  ASSERT_TRUE(runAcceleratePriority(o, "m1", in, out, factory()));
  EXPECT_EQ(parsed(out.str()),
            parsed(R"({"body":{"acceleratePriorities":{"a1":1,"a2":2}},"dryRun":true,
                      "method":"POST","path":"/api/metric-platform/metrics/m1/accelerate-priority"})"));
  EXPECT_EQ(clientsMade, 0);

  out.str("");
  o.dryRun = false;
  // The priorities from the flags are still set, so this run merges them with the stdin body. The
  // text "7" is sent as the number 7.
  std::istringstream stdinBody(R"({"acceleratePriorities":{"a3":"7"}})");
  o.stdinBody = true;
  ASSERT_TRUE(runAcceleratePriority(o, "m1", stdinBody, out, factory()));
  EXPECT_THAT(calls(), ElementsAre("POST /api/metric-platform/metrics/m1/accelerate-priority "
                                   R"({"acceleratePriorities":{"a1":1,"a2":2,"a3":7}})"));
  // No answer was registered for this path. The command still reports success, using its own small
  // object.
  EXPECT_EQ(out.str(), "{\n  \"success\": true\n}\n");
}

}  // namespace
}  // namespace zururirodo::commands
