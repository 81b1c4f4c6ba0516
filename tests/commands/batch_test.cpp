// batch online/offline: the draft-to-update conversion, the ID input, each
// item's stages over a scripted transport, and the printed report.
#include "commands/internal/batch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
using Strings = std::vector<std::string>;

// Parse errors are recorded with EXPECT, because ASSERT needs a void function. The test then goes
// on with a null value, and the text is printed with the failure.
json J(std::string_view text) {
  auto v = jsonx::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json();
}

// Prefix shared by the expected paths: the draft read appends "/m1?fromDraft=true", typed requests
// append for example "/atomic-metrics/m1", and offline appends "/a/offline".
const std::string kMetrics = "/api/metric-platform/metrics";

// A private folder for input files, removed with its contents.
class TempFolder {
 public:
  // mkdtemp replaces the trailing XXXXXX in place, so it needs a mutable buffer of our own. path_
  // is set only once the folder exists.
  TempFolder() {
    std::string tmpl = ::testing::TempDir() + "zr-batch-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  // The error_code overload reports filesystem errors through ec instead of throwing, which a
  // destructor must not do. The result is ignored: failed cleanup does not fail the test.
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  // The stream is a temporary, destroyed at the end of its statement, so the content is flushed
  // and closed before the path is returned and read by the code under test. Binary mode keeps the
  // bytes as given.
  std::string write(std::string_view name, std::string_view content) const {
    const std::string p = file(name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::string path_;
};

// ---- metricDraftToUpdatePayload ------------------------------------------------------------

TEST(MetricDraftToUpdatePayload, Table) {
  // The type is passed apart from the draft's own subType, and the two can differ: one case pairs
  // "COMPOSITE" with a draft saying "composite", which stays as written in the body. The last
  // three cases show that the type argument does not stand in for a missing subType.
  struct Case {
    const char* name;
    const char* type;
    std::string draft;
    std::string want;  // compact body, or "error: <message>"
  };
  // Expected bodies have their keys sorted, whatever the order in the draft. In the applicableDims
  // case, f1 comes from fdId, f2 from id, f3 from id because fdId is blank, and f4 from trimmed
  // text; "", 7, null and the object without an ID are dropped, and the nested f9 is not
  // collected. Numeric IDs become text: 12 gives "12", but 1000000 gives "1e+06".
  const Case cases[] = {
      {"publish forced on, draft-only keys dropped", "COMPOSITE",
       R"({"subType":"COMPOSITE","publish":false,"id":"m1","status":"DRAFT","dsInfo":{"id":"d"},)"
       R"("fdInfos":[{"fdId":"f"}],"baseMetric":{"id":"b"},"creator":"u","statisticsData":{},)"
       R"("dirPath":"/a","projectName":"p","hasDraft":true,"uniformResourceType":"METRIC",)"
       R"("publicDimensionMap":{"f":{"id":"pd"}},"formula":"[a]+[b]"})",
       R"({"formula":"[a]+[b]","publish":true,"subType":"COMPOSITE"})"},
      {"owner object: uId before id", "COMPOSITE",
       R"({"subType":"COMPOSITE","businessOwner":{"uId":"u1","id":"x","name":"张三"}})",
       R"({"businessOwner":"u1","publish":true,"subType":"COMPOSITE"})"},
      {"owner object: id when uId blank", "COMPOSITE",
       R"({"subType":"COMPOSITE","businessOwner":{"uId":" ","id":" x "}})",
       R"({"businessOwner":"x","publish":true,"subType":"COMPOSITE"})"},
      {"owner object without either: empty text", "COMPOSITE",
       R"({"subType":"COMPOSITE","businessOwner":{"name":"张三"}})",
       R"({"businessOwner":"","publish":true,"subType":"COMPOSITE"})"},
      {"owner text untouched", "COMPOSITE", R"({"subType":"COMPOSITE","businessOwner":" u2 "})",
       R"({"businessOwner":" u2 ","publish":true,"subType":"COMPOSITE"})"},
      {"timeDim object to its field ID", "COMPOSITE",
       R"({"subType":"COMPOSITE","timeDim":{"fdId":" t1 ","name":"日期"}})",
       R"({"publish":true,"subType":"COMPOSITE","timeDim":"t1"})"},
      {"timeDim numeric field ID as text", "COMPOSITE",
       R"({"subType":"COMPOSITE","timeDim":{"fdId":1000000}})",
       R"({"publish":true,"subType":"COMPOSITE","timeDim":"1e+06"})"},
      {"timeDim object without fdId", "COMPOSITE", R"({"subType":"COMPOSITE","timeDim":{}})",
       R"({"publish":true,"subType":"COMPOSITE","timeDim":""})"},
      {"applicableDims to field IDs", "COMPOSITE",
       R"({"subType":"COMPOSITE","applicableDims":[{"fdId":"f1","subs":[{"fdId":"f9"}]},)"
       R"({"id":"f2"},{"fdId":"","id":"f3"}," f4 ","",7,null,{"name":"x"}]})",
       R"({"applicableDims":["f1","f2","f3","f4"],"publish":true,"subType":"COMPOSITE"})"},
      {"applicableDims not a list untouched", "COMPOSITE",
       R"({"subType":"COMPOSITE","applicableDims":{"fdId":"f1"}})",
       R"({"applicableDims":{"fdId":"f1"},"publish":true,"subType":"COMPOSITE"})"},
      {"atomic: dataset, field and public dimensions", "ATOMIC",
       R"({"subType":"ATOMIC","dsInfo":{"dsId":"ds1","id":"x"},"fdInfos":[{"id":"f7"},{"fdId":"f8"}],)"
       R"("publicDimensionMap":{"f2":{"publicDimensionId":"pd2"},"f1":{"id":"pd1"},)"
       R"(" ":{"id":"pd0"},"f3":{"name":"none"},"f4":"pd4"}})",
       R"({"applicableDimMappings":[{"fdId":"f1","publicDimensionId":"pd1"},)"
       R"({"fdId":"f2","publicDimensionId":"pd2"}],"dsId":"ds1","fdId":"f7","publish":true,)"
       R"("subType":"ATOMIC"})"},
      {"atomic: dataset id fallback, formula keeps fdId away", "ATOMIC",
       R"({"subType":"ATOMIC","dsInfo":{"id":"ds2"},"formulaField":{"expr":"a+b"},)"
       R"("fdInfos":[{"fdId":"f7"}],"publicDimensionMap":{}})",
       R"({"dsId":"ds2","formulaField":{"expr":"a+b"},"publish":true,"subType":"ATOMIC"})"},
      {"atomic: null formula, fdInfos without IDs", "ATOMIC",
       R"({"subType":"ATOMIC","formulaField":null,"fdInfos":[{"name":"x"}],"fdId":"keep"})",
       R"({"fdId":"keep","formulaField":null,"publish":true,"subType":"ATOMIC"})"},
      {"derived: base metric ID", "DERIVED",
       R"({"subType":"DERIVED","baseMetric":{"id":12,"name":"GMV"},"dsInfo":{"id":"d"}})",
       R"({"baseMetricId":"12","publish":true,"subType":"DERIVED"})"},
      {"composite gets no dataset or field", "COMPOSITE",
       R"({"subType":"composite","dsInfo":{"id":"d"},"fdInfos":[{"fdId":"f"}]})",
       R"({"publish":true,"subType":"composite"})"},
      {"integer literals kept digit for digit", "COMPOSITE",
       R"({"subType":"COMPOSITE","version":12345678901234567890,"ratio":0.1})",
       R"({"publish":true,"ratio":0.1,"subType":"COMPOSITE","version":12345678901234567890})"},
      {"no subType", "ATOMIC", R"({"name":"x","dsInfo":{"id":"d"}})",
       "error: 指标草稿缺少 subType"},
      {"blank subType", "ATOMIC", R"({"subType":"  "})", "error: 指标草稿缺少 subType"},
      {"null subType", "ATOMIC", R"({"subType":null})", "error: 指标草稿缺少 subType"},
  };
  for (const Case& c : cases) {
    // The draft is kept in a variable so that it can be compared with a fresh parse after the
    // conversion, which must not change its input.
    const json draft = J(c.draft);
    auto body = metricDraftToUpdatePayload(draft, c.type);
    // A want text starting with "error: " selects the failure branch; that prefix is 7 characters
    // long, hence substr(7) below.
    if (std::string_view(c.want).starts_with("error: ")) {
      ASSERT_FALSE(body.has_value()) << c.name;
      EXPECT_EQ(body.error().message(), c.want.substr(7)) << c.name;
      continue;
    }
    // This has to be an ASSERT, since the next line dereferences the body. It also ends the whole
    // test, so later cases do not run after such a failure.
    ASSERT_TRUE(body.has_value()) << c.name << ": " << body.error().message();
    EXPECT_EQ(jsonx::compact(*body), c.want) << c.name;
    EXPECT_EQ(jsonx::compact(draft), jsonx::compact(J(c.draft))) << c.name << ": draft changed";
  }
}

// A field's ID is its trimmed fdId, or its id when fdId is null: {"fdId":" a ","id":"x"} gives "a"
// and {"fdId":null,"id":2} gives "2". Plain text counts as an ID, and an object with neither key
// adds nothing. An object or null in place of the list gives an empty result.
TEST(MetricFieldIDs, ListsOnly) {
  EXPECT_EQ(metricFieldIDs(J(R"([{"fdId":" a ","id":"x"},{"fdId":null,"id":2},"b",{"subs":[]}])")),
            (Strings{"a", "2", "b"}));
  EXPECT_TRUE(metricFieldIDs(J(R"({"fdId":"a"})")).empty());
  EXPECT_TRUE(metricFieldIDs(J("null")).empty());
}

TEST(MetricPublicDimensionMappings, KeyOrderAndPresence) {
  // Keys in ascending byte order; the key itself is kept untrimmed.
  const json map = J(R"({"b ":{"id":"2"},"a":{"id":"","publicDimensionId":"1"},"\u00e9":{"id":"3"}})");
  // The first part is the list of mappings. The second tells whether there is one at all, which
  // lets a caller leave the key out of a body, as the atomic case with an empty publicDimensionMap
  // expects.
  auto [mappings, any] = metricPublicDimensionMappings(&map);
  EXPECT_TRUE(any);
  // "b " comes after "a" although it is first in the input, and "é" comes last because its first
  // UTF-8 byte is above the ASCII letters. For "a" the blank id is passed over and
  // publicDimensionId supplies "1".
  EXPECT_EQ(jsonx::compact(mappings),
            R"([{"fdId":"a","publicDimensionId":"1"},{"fdId":"b ","publicDimensionId":"2"},)"
            R"({"fdId":"é","publicDimensionId":"3"}])");
  // None of these yields a mapping: an empty object, values that are not objects, an entry whose
  // id is blank, and an entry that is text rather than an object.
  for (const char* none : {"{}", "[]", "null", R"({"a":{"id":" "}})", R"({"a":"p"})"}) {
    const json v = J(none);
    EXPECT_FALSE(metricPublicDimensionMappings(&v).second) << none;
  }
  // A null pointer stands for a draft without the map and must be accepted like an empty one.
  EXPECT_FALSE(metricPublicDimensionMappings(nullptr).second);
}

// ---- ID input ------------------------------------------------------------------------------

TEST(DecodeMetricBatchInput, RecordRules) {
  // An empty error means that decoding must succeed, so an empty want is then a real expectation:
  // the record was read and holds no IDs.
  struct Case {
    const char* name;
    std::string text;
    Strings want;
    std::string error;
  };
  // Keys match "ids" with case folded, even for U+017F, the long s written here as C5 BF. Among
  // matching keys the last in the text wins, across spellings: ids=[a], IDS=[b], ids=[c] gives c,
  // and a later null clears the list. A wrong type is not forgiven by a good value after it. Only
  // the top level counts, so the nested "other" record is ignored.
  const Case cases[] = {
      {"plain", R"({"ids":["a","b"],"other":{"ids":["x"]}})", {"a", "b"}, ""},
      {"key case ignored", R"({"IDs":["a"]})", {"a"}, ""},
      {"key folded Unicode-wide", "{\"id\xC5\xBF\":[\"a\"]}", {"a"}, ""},
      {"escaped key", R"({"\u0069ds":["a"]})", {"a"}, ""},
      {"last of differently spelled keys wins", R"({"ids":["a"],"IDS":["b"],"ids":["c"]})",
       {"c"}, ""},
      {"last duplicate wins", R"({"ids":["a"],"ids":["b"]})", {"b"}, ""},
      {"null ids after a list clears it", R"({"ids":["a"],"Ids":null})", {}, ""},
      {"null file is an empty record", " null ", {}, ""},
      {"no ids key", R"({"metrics":["a"]})", {}, ""},
      {"null element reads as empty", R"({"ids":["a",null]})", {"a", ""}, ""},
      {"byte order mark", "\xEF\xBB\xBF{\"ids\":[\"a\"]}", {"a"}, ""},
      {"brackets inside texts", R"({"x":"}]\"{","ids":["a]"]})", {"a]"}, ""},
      {"a list", R"(["a"])", {}, "json: cannot unmarshal array into an object"},
      {"a text", R"("a")", {}, "json: cannot unmarshal string into an object"},
      {"ids a text", R"({"ids":"a"})", {}, "json: cannot unmarshal string into field ids of type []string"},
      {"non-text ID", R"({"ids":["a",1]})", {}, "json: cannot unmarshal number into field ids of type string"},
      {"wrong type before a good one", R"({"ids":{},"IDS":["a"]})", {},
       "json: cannot unmarshal object into field ids of type []string"},
      {"not JSON", R"({"ids":["a"])", {}, "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    auto ids = decodeMetricBatchInput(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(ids.has_value()) << c.name;
      EXPECT_EQ(ids.error().message(), c.error) << c.name;
      continue;
    }
    // The message is streamed only on failure, so error() is not called on a result that holds
    // IDs.
    ASSERT_TRUE(ids.has_value()) << c.name << ": " << ids.error().message();
    EXPECT_EQ(*ids, c.want) << c.name;
  }
}

TEST(ReadMetricBatchIDs, EntriesAndFiles) {
  // Declared before the paths that point into it. The folder has to last until the final case has
  // been read, and its destructor removes the files when the test ends, also after a failed
  // ASSERT.
  TempFolder dir;
  // Trimming comes before removing duplicates: " m2 ", m1, m2, m3, m1 becomes m2, m1, m3, each ID
  // at its first position.
  const std::string good = dir.write("ids.json", R"({"ids":[" m2 ","m1","m2","m3","m1"]})");
  const std::string empty = dir.write("empty.json", R"({"ids":[]})");
  const std::string blankID = dir.write("blank.json", R"({"ids":["m1"," "]})");
  const std::string badID = dir.write("bad.json", R"({"ids":["m1","m/2"]})");
  const std::string list = dir.write("list.json", R"(["m1"])");
  // file() only builds the path and creates nothing, which is what the unreadable-file case needs.
  // The path is also part of the expected message.
  const std::string missing = dir.file("missing.json");

  struct Case {
    const char* name;
    Strings entries;
    std::string file;
    Strings want;
    std::string error;
  };
  // Entries and a file exclude each other, but a file path of blanks counts as no file, so {"a"}
  // with "  " still gives a. An empty ids list in a file is reported like no input at all. One
  // blank or unfit ID refuses the whole input, even when a good one precedes it.
  const Case cases[] = {
      {"entries trimmed, first occurrence kept", {" b", "a", "b ", "c", "a"}, "", {"b", "a", "c"}, ""},
      {"file de-duplicated", {}, good, {"m2", "m1", "m3"}, ""},
      {"file path trimmed", {}, "  " + good + " ", {"m2", "m1", "m3"}, ""},
      {"blank file path counts as none", {"a"}, "  ", {"a"}, ""},
      {"both", {"a"}, good, {}, "--id 与 --file 只能指定一种"},
      {"neither", {}, "", {}, "请至少通过 --id 或 --file 指定一个指标 ID"},
      {"empty ids list", {}, empty, {}, "请至少通过 --id 或 --file 指定一个指标 ID"},
      {"blank entry", {"a", "  "}, "", {}, "指标 ID 不能为空"},
      {"blank ID in the file", {}, blankID, {}, "指标 ID 不能为空"},
      {"ID unfit for a path", {"a?b"}, "", {}, "metric_id 不能包含 / ? #"},
      {"file ID unfit for a path", {}, badID, {}, "metric_id 不能包含 / ? #"},
      {"unreadable file", {}, missing, {},
       "读取批量指标文件失败: open " + missing + ": no such file or directory"},
      {"file of the wrong shape", {}, list, {},
       "解析批量指标文件失败: json: cannot unmarshal array into an object"},
  };
  for (const Case& c : cases) {
    // The file path is passed untrimmed on purpose; reading must trim it itself, as the case with
    // spaces around the path checks.
    auto ids = readMetricBatchIDs(c.entries, c.file);
    if (!c.error.empty()) {
      ASSERT_FALSE(ids.has_value()) << c.name;
      EXPECT_EQ(ids.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(ids.has_value()) << c.name << ": " << ids.error().message();
    EXPECT_EQ(*ids, c.want) << c.name;
  }
}

// ---- items over a scripted transport -----------------------------------------------------

constexpr const char* kAtomicDraft =
    R"({"success":true,"data":{"id":"m1","subType":" atomic ","name":"销售额","desc":"订单金额合计",)"
    R"("status":"DRAFT","businessOwner":{"uId":"u1","id":"9"},"timeDim":{"fdId":"t1"},)"
    R"("applicableDims":[{"fdId":"f1","name":"城市"}],"dsInfo":{"id":"ds1"},)"
    R"("fdInfos":[{"fdId":"f7"}],"publicDimensionMap":{"f1":{"id":"pd1"}}}})";
// What kAtomicDraft must turn into, compared byte for byte. businessOwner takes uId "u1" over id
// "9", timeDim and applicableDims shrink to field IDs, dsInfo becomes dsId "ds1", and the first
// fdInfos entry becomes fdId "f7". subType keeps its spaces and lower case here, while the printed
// item shows "ATOMIC".
constexpr const char* kAtomicBody =
    R"({"applicableDimMappings":[{"fdId":"f1","publicDimensionId":"pd1"}],"applicableDims":["f1"],)"
    R"("businessOwner":"u1","desc":"订单金额合计","dsId":"ds1","fdId":"f7","name":"销售额",)"
    R"("publish":true,"subType":" atomic ","timeDim":"t1"})";

// Builds a draft answer that passes the definition check, which refuses a draft without desc.
// extra is pasted in after desc, so it must begin with a comma: draftOf("ATOMIC", ",\"x\":1") ends
// in "desc":"口径","x":1}}. The doubled braces are fmt's escape for literal ones. There is no
// success key, and the answer must still count as good.
std::string draftOf(std::string_view type, std::string_view extra = "") {
  return fmt::format(R"({{"data":{{"subType":"{}","name":"指标","desc":"口径"{}}}}})", type, extra);
}

struct Route {
  std::string method, path, response;
};

class BatchItems : public ::testing::Test {
 protected:
  std::shared_ptr<FakeRequester> fake = std::make_shared<FakeRequester>();
  // Holds the same requester as fake, so answers set on fake reach the code under test. A test
  // that replaces fake must assign api.client as well, or the requests go to the old one.
  apiClient api{fake};

  void routes(const std::vector<Route>& rs) {
    for (const Route& r : rs) fake->respond(r.method, r.path, r.response);
  }
  // Flattens the recorded calls to "METHOD path" in the order they were made, so one comparison
  // catches missing, extra and reordered requests.
  Strings sent() const {
    Strings out;
    for (const auto& c : fake->calls) out.push_back(c.method + " " + c.path);
    return out;
  }
  // A write failure becomes the word "unwritable" and shows up as a mismatch, where value() would
  // break off the test.
  static std::string printed(const metricBatchItemResult& item) {
    return jsonx::write(metricBatchItemJSON(item)).value_or("unwritable");
  }
};

// The full atomic run: draft read, save-precheck, impact check, update. The impact answer lists an
// affected metric but says hasChanged is false, and that must not block, even without confirm.
TEST_F(BatchItems, AtomicSucceedsWithOneBodyForEveryCheck) {
  routes({{"GET", kMetrics + "/m1?fromDraft=true", kAtomicDraft},
          {"POST", kMetrics + "/atomic-metrics/m1/save-precheck",
           R"({"success":true,"data":{"conflictMetrics":[],"duplicateName":false}})"},
          {"POST", kMetrics + "/atomic-metrics/m1/validate-update-impact",
           R"({"success":true,"data":{"hasChanged":false,"affectedMetrics":[{"id":"x"}]}})"},
          {"POST", kMetrics + "/atomic-metrics/m1", R"({"success":true,"data":{"id":"m1"}})"}});
  // The two flags are dry run and confirm, in that order.
  auto item = runMetricBatchOnlineItem(api, "m1", false, false);
  EXPECT_EQ(printed(item),
            R"({"id":"m1","subType":"ATOMIC","status":"succeeded","stage":"update",)"
            R"("message":"上线请求已被服务端接受；若启用了审批，最终状态以服务端审批结果为准"})");
  EXPECT_EQ(sent(), (Strings{"GET " + kMetrics + "/m1?fromDraft=true",
                             "POST " + kMetrics + "/atomic-metrics/m1/save-precheck",
                             "POST " + kMetrics + "/atomic-metrics/m1/validate-update-impact",
                             "POST " + kMetrics + "/atomic-metrics/m1"}));
  // An ASSERT, since the indexes below would run past the end if fewer calls had been made.
  ASSERT_EQ(fake->calls.size(), 4u);
  EXPECT_EQ(fake->calls[0].body, "");
  // Both checks and the update must carry the same body; otherwise the server would have checked
  // something other than what is then saved.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(fake->calls[i].body, kAtomicBody) << i;
}

TEST_F(BatchItems, StagesOfFailureAndBlock) {
  // want is the printed text, so it also fixes which fields are left out: subType is missing when
  // the draft gave none, and detail appears only on blocked items.
  struct Case {
    const char* name;
    std::vector<Route> routes;
    bool confirm;
    std::string want;  // the printed item
    Strings sent;      // paths after the draft read
  };
  const std::string draft = kMetrics + "/m1?fromDraft=true";
  const std::string precheck = kMetrics + "/atomic-metrics/m1/save-precheck";
  const std::string impact = kMetrics + "/atomic-metrics/m1/validate-update-impact";
  const std::string update = kMetrics + "/atomic-metrics/m1";
  // A conflict list that is not empty blocks at the precheck. Its data object is copied into the
  // item's detail.
  const std::string conflict = R"({"success":true,"data":{"conflictMetrics":[{"id":"m9"}]}})";
  // With hasChanged true and an affected card, the impact check blocks and its data becomes the
  // detail.
  const std::string affected =
      R"({"data":{"affectedCards":[{"id":"c1"}],"hasChanged":true},"success":true})";
  // An answer without data counts as a pass for both checks and as acceptance by the update.
  const std::string ok = R"({"success":true})";
  const Case cases[] = {
      {"draft envelope failed",
       {{"GET", draft, R"({"success":false,"message":"x"})"}},
       false,
       R"({"id":"m1","status":"failed","stage":"get-draft","message":"获取指标草稿 m1失败: )"
       R"(服务端返回 success=false; 响应: {\"success\":false,\"message\":\"x\"}"})",
       {}},
      {"draft error message",
       {{"GET", draft, R"({"error":{"message":"指标不存在"}})"}},
       false,
       R"({"id":"m1","status":"failed","stage":"get-draft","message":"获取指标草稿 m1失败: 指标不存在"})",
       {}},
      {"draft answer without a draft",
       {{"GET", draft, R"({"success":true,"data":null})"}},
       false,
       R"({"id":"m1","status":"failed","stage":"get-draft",)"
       R"("message":"获取指标草稿 m1失败: 指标草稿不存在或响应为空"})",
       {}},
      {"empty draft",
       {{"GET", draft, R"({"success":true,"data":{}})"}},
       true,
       R"({"id":"m1","status":"failed","stage":"get-draft",)"
       R"("message":"获取指标草稿 m1失败: 指标草稿不存在或响应为空"})",
       {}},
      {"unsupported type",
       {{"GET", draft, draftOf("shortcut")}},
       false,
       R"({"id":"m1","subType":"SHORTCUT","status":"failed","stage":"prepare-payload",)"
       R"("message":"不支持上线的指标类型: SHORTCUT"})",
       {}},
      {"draft without type",
       {{"GET", draft, R"({"data":{"name":"指标","desc":"口径"}})"}},
       false,
       R"({"id":"m1","status":"failed","stage":"prepare-payload","message":"指标草稿缺少 subType"})",
       {}},
      {"definition check",
       {{"GET", draft, R"({"data":{"subType":"COMPOSITE","name":"指标"}})"}},
       false,
       R"({"id":"m1","subType":"COMPOSITE","status":"failed","stage":"prepare-payload",)"
       R"("message":"业务口径 desc 不能为空"})",
       {}},
      {"filter field outside the applicable dimensions",
       {{"GET", draft,
         draftOf("ATOMIC",
                 R"(,"applicableDims":[{"fdId":"f1"}],"filter":{"type":"condition","value":)"
                 R"({"fdId":"f9","filterType":"EQ","filterValue":["a"],"dsId":"ds1","name":"n",)"
                 R"("fdType":"STRING","metaType":"DIM"}})")}},
       false,
       R"({"id":"m1","subType":"ATOMIC","status":"failed","stage":"prepare-payload",)"
       R"("message":"filter 引用了 applicableDims 中不存在的 fdId: f9"})",
       {}},
      {"precheck conflict blocks",
       {{"GET", draft, draftOf("ATOMIC")}, {"POST", precheck, conflict}},
       false,
       R"({"id":"m1","subType":"ATOMIC","status":"blocked","stage":"save-precheck",)"
       R"("message":"指标保存前校验发现口径冲突；确认继续请追加 --confirm",)"
       R"("detail":{"conflictMetrics":[{"id":"m9"}]}})",
       {precheck}},
      {"precheck envelope failure is no pass",
       {{"GET", draft, draftOf("ATOMIC")},
        {"POST", precheck, R"({"result":"error","data":{}})"}},
       true,
       R"({"id":"m1","subType":"ATOMIC","status":"failed","stage":"save-precheck",)"
       R"("message":"指标保存前校验失败: 服务端返回 result=\"error\"; 响应: {\"result\":\"error\",\"data\":{}}"})",
       {precheck}},
      {"precheck unreadable",
       {{"GET", draft, draftOf("ATOMIC")}, {"POST", precheck, "<html>"}},
       false,
       R"({"id":"m1","subType":"ATOMIC","status":"failed","stage":"save-precheck",)"
       R"("message":"指标保存前校验: 无法解析服务端响应: invalid character '\u003c' looking for )"
       R"(beginning of value; 原始响应: \u003chtml\u003e"})",
       {precheck}},
      {"confirm goes past a conflict and an impact",
       {{"GET", draft, draftOf("ATOMIC")},
        {"POST", precheck, conflict},
        {"POST", impact, affected},
        {"POST", update, ok}},
       true,
       R"({"id":"m1","subType":"ATOMIC","status":"succeeded","stage":"update",)"
       R"("message":"上线请求已被服务端接受；若启用了审批，最终状态以服务端审批结果为准"})",
       {precheck, impact, update}},
      {"impact blocks",
       {{"GET", draft, draftOf("ATOMIC")}, {"POST", precheck, ok}, {"POST", impact, affected}},
       false,
       R"({"id":"m1","subType":"ATOMIC","status":"blocked","stage":"validate-update-impact",)"
       R"("message":"上线会影响下游指标或卡片；确认继续请追加 --confirm",)"
       R"("detail":{"affectedCards":[{"id":"c1"}],"hasChanged":true}})",
       {precheck, impact}},
      {"impact envelope failure is no pass",
       {{"GET", draft, draftOf("ATOMIC")},
        {"POST", precheck, ok},
        {"POST", impact, R"({"success":false})"}},
       true,
       R"({"id":"m1","subType":"ATOMIC","status":"failed","stage":"validate-update-impact",)"
       R"("message":"编辑影响校验失败: 服务端返回 success=false; 响应: {\"success\":false}"})",
       {precheck, impact}},
      {"update refused",
       {{"GET", draft, draftOf("ATOMIC")},
        {"POST", precheck, ok},
        {"POST", impact, ok},
        {"POST", update, R"({"error":{"message":"审批中"}})"}},
       false,
       R"({"id":"m1","subType":"ATOMIC","status":"failed","stage":"update",)"
       R"("message":"上线指标 m1失败: 审批中"})",
       {precheck, impact, update}},
  };
  for (const Case& c : cases) {
    // A fresh requester for each case keeps recorded calls and canned answers from leaking into
    // the next one. The api must then be pointed at it.
    fake = std::make_shared<FakeRequester>();
    api.client = fake;
    routes(c.routes);
    auto item = runMetricBatchOnlineItem(api, "m1", false, c.confirm);
    EXPECT_EQ(printed(item), c.want) << c.name;
    // Each case starts with the draft read, so the table lists only the POST paths after it.
    Strings want{"GET " + draft};
    for (const std::string& p : c.sent) want.push_back("POST " + p);
    EXPECT_EQ(sent(), want) << c.name;
  }
}

// A transport error keeps its own message, without the "…失败:" lead that failed envelopes get. A
// derived metric has no save-precheck, so the impact check is its first POST.
TEST_F(BatchItems, TransportFailureKeepsTheStage) {
  fake->respond("GET", kMetrics + "/m1?fromDraft=true", draftOf("DERIVED"));
  fake->failWith("POST", kMetrics + "/derived-metrics/m1/validate-update-impact",
                 Error("CLI fetch 失败: 连接超时"));
  auto item = runMetricBatchOnlineItem(api, "m1", false, false);
  EXPECT_EQ(item.status, "failed");
  EXPECT_EQ(item.stage, "validate-update-impact");
  EXPECT_EQ(item.message, "CLI fetch 失败: 连接超时");
  EXPECT_EQ(item.subType, "DERIVED");

  // Now the draft read itself fails. The type is never learned, so the printed item has no
  // subType.
  fake->failWith("GET", kMetrics + "/m1?fromDraft=true", Error("exit status 1"));
  item = runMetricBatchOnlineItem(api, "m1", false, false);
  EXPECT_EQ(printed(item), R"({"id":"m1","status":"failed","stage":"get-draft","message":"exit status 1"})");
}

// A dry run has to read the draft, because the type decides which steps are planned. The ID
// contains a space so that the escaped request path and the path shown in the plan can be told
// apart.
TEST_F(BatchItems, DryRunReadsButNeverWrites) {
  struct Case {
    const char* type;
    Strings steps;
  };
  // Atomic metrics plan four steps; the other two types plan three, having no save-precheck.
  const Case cases[] = {
      {"ATOMIC",
       {"GET " + kMetrics + "/m 1?fromDraft=true",
        "POST " + kMetrics + "/atomic-metrics/m 1/save-precheck",
        "POST " + kMetrics + "/atomic-metrics/m 1/validate-update-impact",
        "POST " + kMetrics + "/atomic-metrics/m 1"}},
      {"COMPOSITE",
       {"GET " + kMetrics + "/m 1?fromDraft=true",
        "POST " + kMetrics + "/composite-metrics/m 1/validate-update-impact",
        "POST " + kMetrics + "/composite-metrics/m 1"}},
      {"DERIVED",
       {"GET " + kMetrics + "/m 1?fromDraft=true",
        "POST " + kMetrics + "/derived-metrics/m 1/validate-update-impact",
        "POST " + kMetrics + "/derived-metrics/m 1"}},
  };
  for (const Case& c : cases) {
    fake = std::make_shared<FakeRequester>();
    api.client = fake;
    // The real request escapes the ID; the planned steps show it as given.
    fake->respond("GET", kMetrics + "/m%201?fromDraft=true", draftOf(c.type));
    auto item = runMetricBatchOnlineItem(api, "m 1", true, false);
    EXPECT_EQ(item.status, "planned") << c.type;
    EXPECT_EQ(item.stage, "plan") << c.type;
    Strings steps;
    for (const auto& s : item.steps) steps.push_back(s.method + " " + s.path);
    EXPECT_EQ(steps, c.steps) << c.type;
    // The draft read is the only request sent; the planned POST steps must not appear here.
    EXPECT_EQ(sent(), (Strings{"GET " + kMetrics + "/m%201?fromDraft=true"})) << c.type;
  }
}

TEST_F(BatchItems, BusinessAttributesAreChecked) {
  // One character over the limit of 50, so the check must refuse it.
  const std::string tooLong(51, 'x');
  fake->respond("GET", kMetrics + "/m1?fromDraft=true",
                draftOf("COMPOSITE", R"(,"bizAttrs":[{"id":"a1","values":[")" + tooLong + "\"]}]"));
  fake->respond("GET", "/api/metric-attr-config",
                R"({"data":[{"id":"a1","name":"口径说明","valueType":"TEXT"}]})");
  // The check also runs in a dry run. It fetches the attribute settings with a second GET and
  // matches them on id "a1", which is where the name in the message comes from.
  auto item = runMetricBatchOnlineItem(api, "m1", true, false);
  EXPECT_EQ(item.status, "failed");
  EXPECT_EQ(item.stage, "prepare-payload");
  EXPECT_EQ(item.message, "指标业务属性 口径说明 不能超过 50 个字符");
  EXPECT_EQ(sent(), (Strings{"GET " + kMetrics + "/m1?fromDraft=true", "GET /api/metric-attr-config"}));
}

// ---- whole runs ----------------------------------------------------------------------------

TEST_F(BatchItems, OnlineCountsAndKeepsGoing) {
  // One item for each outcome: a passes, since empty impact data does not block; b has an
  // unsupported type; c is blocked because affectedMetrics has an entry and no hasChanged says
  // otherwise; d has no route.
  routes({{"GET", kMetrics + "/a?fromDraft=true", draftOf("COMPOSITE")},
          {"POST", kMetrics + "/composite-metrics/a/validate-update-impact", R"({"data":{}})"},
          {"POST", kMetrics + "/composite-metrics/a", R"({"success":true})"},
          {"GET", kMetrics + "/b?fromDraft=true", draftOf("SHORTCUT")},
          {"GET", kMetrics + "/c?fromDraft=true", draftOf("DERIVED")},
          {"POST", kMetrics + "/derived-metrics/c/validate-update-impact",
           R"({"data":{"affectedMetrics":["x"]}})"}});
  // Requests without a route now fail, so the draft read for d ends in a failed item.
  fake->fallback = fail("no route");
  auto result = runMetricBatchOnline(api, {"a", "b", "c", "d"}, false, false);
  // The counts add up to the number requested: 1 succeeded, 2 failed, 1 blocked, 0 planned.
  EXPECT_EQ(result.requested, 4u);
  EXPECT_EQ(result.succeeded, 1u);
  EXPECT_EQ(result.failed, 2u);
  EXPECT_EQ(result.blocked, 1u);
  EXPECT_EQ(result.planned, 0u);
  Strings order;
  // Items stay in input order, and the failures of b and c do not stop the ones after them.
  for (const auto& item : result.items) order.push_back(item.id + ":" + item.status);
  EXPECT_EQ(order, (Strings{"a:succeeded", "b:failed", "c:blocked", "d:failed"}));
}

TEST_F(BatchItems, Offline) {
  fake->respond("POST", kMetrics + "/a/offline", R"({"success":true})");
  fake->respond("POST", kMetrics + "/b/offline", R"({"success":false})");
  fake->failWith("POST", kMetrics + "/c/offline", Error("exit status 2"));
  // The client is passed as a pointer because a dry run works without one, as the second part of
  // this test shows.
  auto result = runMetricBatchOffline(&api, {"a", "b", "c"}, false);
  EXPECT_EQ(jsonx::write(metricBatchResultJSON(result)).value(),
            R"({"schemaVersion":"1.0","operation":"offline","dryRun":false,"requested":3,)"
            R"("succeeded":1,"failed":2,"blocked":0,"planned":0,"items":[)"
            R"({"id":"a","status":"succeeded","stage":"offline"},)"
            R"({"id":"b","status":"failed","stage":"offline","message":"下线指标 b失败: )"
            R"(服务端返回 success=false; 响应: {\"success\":false}"},)"
            R"({"id":"c","status":"failed","stage":"offline","message":"exit status 2"}]})");
  EXPECT_EQ(sent(), (Strings{"POST " + kMetrics + "/a/offline", "POST " + kMetrics + "/b/offline",
                             "POST " + kMetrics + "/c/offline"}));
  // The paths above are recorded one by one even when sent together, so only the batch size proves
  // that there was a single batch.
  EXPECT_EQ(fake->batchSizes, std::vector<std::size_t>{3}) << "all requests in one batch";

  // The offline plan sends nothing, so a null client is fine. The ID goes into the planned path as
  // given: "a/x" yields …/metrics/a/x/offline.
  auto planned = runMetricBatchOffline(nullptr, {"a/x"}, true);
  EXPECT_EQ(jsonx::write(metricBatchResultJSON(planned)).value(),
            R"({"schemaVersion":"1.0","operation":"offline","dryRun":true,"requested":1,)"
            R"("succeeded":0,"failed":0,"blocked":0,"planned":1,"items":[{"id":"a/x",)"
            R"("status":"planned","stage":"offline","steps":[{"method":"POST",)"
            R"("path":"/api/metric-platform/metrics/a/x/offline"}]}]})");

  // Without a client a real run reports the failure on the item instead of dereferencing null.
  auto noClient = runMetricBatchOffline(nullptr, {"a"}, false);
  EXPECT_EQ(noClient.failed, 1u);
  EXPECT_EQ(noClient.items.at(0).message, "CLI 客户端未初始化");
}

// A transport whose batch run broke off after `answered` requests.
class BrokenBatchRequester : public FakeRequester {
 public:
  // Must not exceed the number of requests in the batch, since it is added to the begin iterator.
  std::size_t answered = 0;
  // Passes only the first `answered` requests to the base class, so only those are recorded, then
  // fills up to one answer per request in the same order. The filler's false marks a request that
  // got no answer, as opposed to one answered with an error.
  std::vector<batchAnswer> DoBatch(const std::vector<platformRequest>& requests) override {
    std::vector<batchAnswer> answers = FakeRequester::DoBatch(
        std::vector<platformRequest>(requests.begin(), requests.begin() + answered));
    while (answers.size() < requests.size()) {
      answers.push_back({fail("CLI fetch --batch 失败: signal: killed"), false});
    }
    return answers;
  }
};

TEST(BatchOffline, ItemsWithoutAnAnswerAreInAnUnknownState) {
  auto broken = std::make_shared<BrokenBatchRequester>();
  // Of the five IDs, "c?" is refused beforehand, which leaves a batch of a, b, d, e. The first two
  // are answered and d and e are not. Only b has a route; a succeeds on the requester's default
  // answer.
  broken->answered = 2;
  broken->respond("POST", kMetrics + "/b/offline", R"({"success":false})");
  apiClient api{broken};
  // An ID that cannot be a path segment never reaches the batch.
  auto result = runMetricBatchOffline(&api, {"a", "b", "c?", "d", "e"}, false);
  EXPECT_EQ(result.succeeded, 1u);
  // The four failures are b refused by the server, c? refused locally, and d and e left without an
  // answer.
  EXPECT_EQ(result.failed, 4u);
  Strings items;
  // The refused "c?" must keep its place between b and d, although it was not in the batch whose
  // answers are matched to the items.
  for (const auto& item : result.items) {
    items.push_back(item.id + ":" + item.status + ":" + item.stage + ":" + item.message);
  }
  // An item without an answer may or may not have been taken offline, so its message has to say
  // that its state is unknown. The failure of b is a real answer and gets no such text.
  const std::string unknown =
      ":failed:offline:CLI fetch --batch 失败: signal: killed；未收到该指标的下线结果，"
      "其在平台上的状态未知，可对其重新执行 batch offline";
  EXPECT_EQ(items, (Strings{"a:succeeded:offline:",
                            "b:failed:offline:下线指标 b失败: 服务端返回 success=false; 响应: "
                            "{\"success\":false}",
                            "c?:failed:offline:metric_id 不能包含 / ? #", "d" + unknown,
                            "e" + unknown}));
  // Two, not four, because the base class saw only the answered part of the batch.
  EXPECT_EQ(broken->batchSizes, std::vector<std::size_t>{2});
}

TEST(MetricBatchReport, PrintedForm) {
  metricBatchResult result = newMetricBatchResult("online", false, 2);
  metricBatchItemResult blocked;
  blocked.id = "m<1>";
  blocked.subType = "ATOMIC";
  blocked.status = "blocked";
  blocked.stage = "save-precheck";
  blocked.message = "m";
  // Keys are out of order here and must come out sorted at both levels, while the report's own
  // fields keep their fixed order.
  blocked.detail = J(R"({"z":1,"a":{"y":2,"b":[3]}})");
  appendMetricBatchItem(result, blocked);
  // Starts as a copy of the blocked item with detail, and steps are added. The printed failed
  // entry must show neither of them: it keeps id, subType and stage, and takes its message from
  // the error.
  metricBatchItemResult failed = blocked;
  failed.steps = {{"GET", "/x"}};
  appendMetricBatchItem(result, failedMetricBatchItem(failed, Error("boom")));

  std::ostringstream out;
  ASSERT_TRUE(printJSONValue(out, metricBatchResultJSON(result)).has_value());
  // Compared as a whole, so the two-space indent and the final newline are part of the expected
  // form. The counters come from appending the items, one blocked and one failed.
  EXPECT_EQ(out.str(), R"({
  "schemaVersion": "1.0",
  "operation": "online",
  "dryRun": false,
  "requested": 2,
  "succeeded": 0,
  "failed": 1,
  "blocked": 1,
  "planned": 0,
  "items": [
    {
      "id": "m\u003c1\u003e",
      "subType": "ATOMIC",
      "status": "blocked",
      "stage": "save-precheck",
      "message": "m",
      "detail": {
        "a": {
          "b": [
            3
          ],
          "y": 2
        },
        "z": 1
      }
    },
    {
      "id": "m\u003c1\u003e",
      "subType": "ATOMIC",
      "status": "failed",
      "stage": "save-precheck",
      "message": "boom"
    }
  ]
}
)");
}

// ---- commands ------------------------------------------------------------------------------

class BatchCommand : public ::testing::Test {
 protected:
  std::shared_ptr<FakeRequester> fake = std::make_shared<FakeRequester>();
  std::ostringstream out;
  int clientsMade = 0;
  // The callback counts its calls, so tests can tell whether a command asked for a client. It
  // captures this and is declared after the members it uses.
  CommandEnv env{.out = &out, .client = [this]() -> Result<std::shared_ptr<apiClient>> {
                    ++clientsMade;
                    return std::make_shared<apiClient>(fake);
                  }};
};

TEST_F(BatchCommand, InputErrorsComeBeforeTheClientAndTheReport) {
  // The first ID is good, but the blank second one must stop the command before anything is done
  // for the first.
  auto st = batchOnlineRun({.ids = {"a", " "}}, env);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "指标 ID 不能为空");
  st = batchOfflineRun({.ids = {"a"}, .file = "x.json"}, env);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "--id 与 --file 只能指定一种");
  // Bad input must leave no trace: no client made, nothing printed, no request sent.
  EXPECT_EQ(clientsMade, 0);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(fake->calls.empty());

  // This replacement does not count its calls; from here on the test is about a client that cannot
  // be made.
  env.client = []() -> Result<std::shared_ptr<apiClient>> {
    return fail("初始化 CLI 客户端失败: 未找到 vuzozir");
  };
  // An online dry run reads drafts, so it needs the client too and fails with the factory's own
  // message, with no report printed.
  st = batchOnlineRun({.ids = {"a"}, .dryRun = true}, env);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "初始化 CLI 客户端失败: 未找到 vuzozir");
  EXPECT_EQ(out.str(), "");
}

TEST_F(BatchCommand, ExitStatusFollowsTheReport) {
  // The draft and the impact answer are the only routes. The update has none, so the confirmed run
  // below succeeds on the requester's default answer.
  fake->respond("GET", kMetrics + "/a?fromDraft=true", draftOf("COMPOSITE"));
  fake->respond("POST", kMetrics + "/composite-metrics/a/validate-update-impact",
                R"({"data":{"affectedMetrics":["x"]}})");

  // Blocked fails online, after the whole report.
  auto st = batchOnlineRun({.ids = {"a"}}, env);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "批量指标操作未全部成功");
  // The command returns an error, yet the report must be there in full: the blocked count here and
  // the closing brackets below.
  EXPECT_THAT(out.str(), ::testing::HasSubstr("\"blocked\": 1,"));
  EXPECT_THAT(out.str(), ::testing::EndsWith("]\n}\n"));

  // Confirmed, it goes through.
  out.str("");
  // The same impact answer blocked the run above; confirm alone makes the difference.
  EXPECT_TRUE(batchOnlineRun({.ids = {"a"}, .confirm = true}, env).has_value());
  EXPECT_THAT(out.str(), ::testing::HasSubstr("\"succeeded\": 1,"));

  // Offline succeeds on the fallback answer; the dry run needs no client.
  out.str("");
  // Reset because the online runs above already made clients.
  clientsMade = 0;
  EXPECT_TRUE(batchOfflineRun({.ids = {"a", "a"}}, env).has_value());
  EXPECT_EQ(clientsMade, 1);
  EXPECT_TRUE(batchOfflineRun({.ids = {"a"}, .dryRun = true}, env).has_value());
  // Still 1 from the run before, which shows that the offline dry run did not ask for a client.
  EXPECT_EQ(clientsMade, 1);

  // An envelope with result "fail" counts as a refusal, so an item failed by the server gives the
  // same error status as a blocked one.
  fake->respond("POST", kMetrics + "/a/offline", R"({"result":"fail"})");
  // Emptied so that the count checked below can only come from this run.
  out.str("");
  st = batchOfflineRun({.ids = {"a"}}, env);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "批量指标操作未全部成功");
  EXPECT_THAT(out.str(), ::testing::HasSubstr("\"failed\": 1,"));
}

}  // namespace
}  // namespace zururirodo::commands
