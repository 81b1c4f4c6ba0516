// template normalize / explain-error, command layer: paths and the refusal
// to overwrite the customer's file, resolver maps and the platform reads
// behind them, and the JSON results.
#include "commands/internal/template_normalize.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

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

using metrictemplate::Diagnostic;
using metrictemplate::Report;
using nlohmann::json;
using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Turns an outcome into text so that one EXPECT_EQ covers success and failure. A success gives "",
// so a table row whose expected message is empty states that the call must succeed.
std::string messageOf(const Status& st) { return st ? "" : st.error().message(); }
template <class T>
std::string messageOf(const Result<T>& r) {
  return r ? "" : r.error().message();
}

// ---- paths ---------------------------------------------------------------------

TEST(MetricTemplateNormalizePaths, FlagRulesAndDefaults) {
  // Rows are filled by position, so the field order here must match the tables below. The first
  // six values after the label are the arguments in call order, and the last three are the
  // expectations.
  struct Case {
    std::string what;
    bool checkOnly;
    bool outputGiven;
    std::string output, out, report, input;
    std::string wantOut, wantReport, wantError;
  };
  // Traced example: "dir/metrics.xlsx" loses its extension, gains ".standard_metrics.xlsx", and
  // the report path is then built from that output path by swapping ".xlsx" for ".report.json".
  // With --out " out/std.xlsx " the path is trimmed first and the report becomes
  // "out/std.report.json". A dot counts as an extension only in the last path segment, so
  // "v1.2/metrics" stays whole. A name that is nothing but an extension gets the stem
  // "standard_metrics".
  const std::vector<Case> cases = {
      {"defaults next to the input", false, false, "json-v1", "", "", "dir/metrics.xlsx",
       "dir/metrics.standard_metrics.xlsx", "dir/metrics.standard_metrics.report.json", ""},
      {"input trimmed", false, false, "json-v1", "", "", "  metrics.csv \t",
       "metrics.standard_metrics.xlsx", "metrics.standard_metrics.report.json", ""},
      {"report follows --out", false, false, "json-v1", " out/std.xlsx ", "", "m.xlsx",
       "out/std.xlsx", "out/std.report.json", ""},
      {"both given", false, false, "json-v1", "o.xlsx", " r.json ", "m.xlsx", "o.xlsx", "r.json",
       ""},
      {"input that is only an extension", false, false, "json-v1", "", "", ".xlsx",
       "standard_metrics.standard_metrics.xlsx", "standard_metrics.standard_metrics.report.json",
       ""},
      {"only an extension inside a folder", false, false, "json-v1", "", "", "in/.xlsx",
       "in/standard_metrics.standard_metrics.xlsx",
       "in/standard_metrics.standard_metrics.report.json", ""},
      {"no extension", false, false, "json-v1", "", "", "metrics", "metrics.standard_metrics.xlsx",
       "metrics.standard_metrics.report.json", ""},
      {"dot in a folder name only", false, false, "json-v1", "", "", "v1.2/metrics",
       "v1.2/metrics.standard_metrics.xlsx", "v1.2/metrics.standard_metrics.report.json", ""},
      {"check-only keeps blank paths", true, false, "json-v1", "", "", "m.xlsx", "", "", ""},
      {"check-only keeps given paths", true, true, "json-v1", " o.xlsx", "", "m.xlsx", "o.xlsx", "",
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
    auto got = metricTemplateNormalizePaths(c.checkOnly, c.outputGiven, c.output, c.out, c.report,
                                            c.input);
    // The message is compared before the value is touched. A refused row holds no paths, so the
    // loop has to move on before dereferencing got.
    EXPECT_EQ(messageOf(got), c.wantError);
    if (!got) continue;
    EXPECT_EQ(got->OutputPath, c.wantOut);
    EXPECT_EQ(got->ReportPath, c.wantReport);
  }
}

// Runs in a fresh folder holding the customer file a.xlsx, so relative
// paths can be compared the way a user types them.
class SameFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "zr-tplpaths-XXXXXX";
    // mkdtemp writes the unique name over the six X characters in the buffer it is given, so tmpl
    // must be a writable string and is copied to dir_ only after the call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The working directory belongs to the whole process, so the old one is saved before the
    // switch. TearDown needs it to put later tests back where they started.
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    std::filesystem::create_directory("sub");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file. The content is therefore on disk before the links are made and before a test reads it.
    std::ofstream("a.xlsx") << kContent;
    // Both links reach the bytes of a.xlsx under a name that shares nothing with it. Comparing
    // path text cannot detect them, so the rows using these names require a check of file
    // identity.
    std::filesystem::create_hard_link("a.xlsx", "hard.xlsx");
    std::filesystem::create_symlink("a.xlsx", "soft.xlsx");
    std::ofstream("other.xlsx") << "other";
  }
  void TearDown() override {
    // The process leaves the folder before the folder is deleted. Otherwise the working directory
    // would point at a removed path and later relative paths would fail.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  // Reads the whole file into a string. A file that cannot be opened gives "", which differs from
  // kContent, so a deleted input fails the comparison just as an overwritten one does.
  static std::string contentOf(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // This is plain text and not a real workbook, which is enough because the tests here compare
  // paths and bytes and do not parse the file.
  static constexpr const char* kContent = "PK customer workbook";
  std::string dir_;
  std::filesystem::path old_;
};

// Each row passes through metricTemplateNormalizePaths with check-only off, since that is the mode
// in which the paths will be written to.
TEST_F(SameFileTest, RefusesPathsThatOverwriteTheInputOrEachOther) {
  const std::string outSame =
      "输出路径 %s 与输入文件是同一个文件，写入会覆盖原始文件；请用 --out 指定其他路径";
  const std::string reportSame =
      "报告路径 %s 与输入文件是同一个文件，写入会覆盖原始文件；请用 --report 指定其他路径";
  // The pattern is taken by value, so outSame and reportSame stay reusable. The caller passes the
  // quotes as part of q, and the path appears as the user typed it: "./a.xlsx" is reported as
  // "./a.xlsx", not as "a.xlsx".
  auto fill = [](std::string pattern, const std::string& q) {
    return pattern.replace(pattern.find("%s"), 2, q);
  };
  struct Case {
    std::string what, input, out, report, want;
  };
  // Two rows mark the limits of the rule. "x.out" and "./x.out" do not exist yet, so their
  // equality has to come from the normalized paths and not from the files. The existing other.xlsx
  // may be replaced, because the refusal protects the input and keeps output and report apart, and
  // does not guard every existing file.
  const std::vector<Case> cases = {
      {"same spelling", "a.xlsx", "a.xlsx", "", fill(outSame, "\"a.xlsx\"")},
      {"./ prefix", "a.xlsx", "./a.xlsx", "", fill(outSame, "\"./a.xlsx\"")},
      {"through a folder and back", "./a.xlsx", "sub/../a.xlsx", "",
       fill(outSame, "\"sub/../a.xlsx\"")},
      {"absolute vs relative", "a.xlsx", dir_ + "/a.xlsx", "",
       fill(outSame, "\"" + dir_ + "/a.xlsx\"")},
      {"hard link", "a.xlsx", "hard.xlsx", "", fill(outSame, "\"hard.xlsx\"")},
      {"symbolic link", "a.xlsx", "soft.xlsx", "", fill(outSame, "\"soft.xlsx\"")},
      {"report on the input", "a.xlsx", "o.xlsx", "./a.xlsx", fill(reportSame, "\"./a.xlsx\"")},
      {"report on a hard link of the input", "a.xlsx", "o.xlsx", "hard.xlsx",
       fill(reportSame, "\"hard.xlsx\"")},
      {"output equals report, neither exists", "a.xlsx", "x.out", "./x.out",
       "输出路径 \"x.out\" 与报告路径 \"./x.out\" 是同一个文件；请用 --out 和 --report "
       "指定不同的路径"},
      {"distinct new files", "a.xlsx", "x.xlsx", "x.json", ""},
      {"replacing an unrelated file is allowed", "a.xlsx", "other.xlsx", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = metricTemplateNormalizePaths(false, false, "json-v1", c.out, c.report, c.input);
    EXPECT_EQ(messageOf(got), c.want);
    // Checked for allowed rows as well as refused ones: working out the paths must not modify the
    // input, whatever the answer is.
    EXPECT_EQ(contentOf("a.xlsx"), kContent);
  }
  // x.out was named as both output and report above, so its absence shows that checking the paths
  // did not create the file.
  EXPECT_FALSE(std::filesystem::exists("x.out"));
}

// The added ".standard_metrics" suffix keeps the default output apart from a.xlsx. The second call
// names the input as the output, which the previous test shows being refused when check-only is
// off.
TEST_F(SameFileTest, DefaultPathsNeverCollideAndCheckOnlyWritesNothing) {
  auto defaults = metricTemplateNormalizePaths(false, false, "json-v1", "", "", "a.xlsx");
  ASSERT_TRUE(defaults.has_value()) << messageOf(defaults);
  EXPECT_EQ(defaults->OutputPath, "a.standard_metrics.xlsx");
  // Nothing is written in a check-only run, so its paths are not refused.
  auto check = metricTemplateNormalizePaths(true, false, "json-v1", "a.xlsx", "", "a.xlsx");
  EXPECT_TRUE(check.has_value()) << messageOf(check);
}

// ---- keys ----------------------------------------------------------------------------

TEST(NormalizeMetricTemplateKey, Table) {
  // The key form lowers case and drops ASCII whitespace, hyphens, underscores, slashes, colons and
  // brackets, including full-width ones. "  Ad-Analysis (新) " becomes "adanalysis新". Lowering is
  // not limited to ASCII, as "ÄRGER" shows. The ideographic space is trimmed at the ends only. A
  // name made of punctuation alone yields "", which callers have to treat as having no key.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Ad-Analysis (新) ", "adanalysis新"},
      {"【广告】分析：A_B[1]/x\\y", "广告分析ab1xy"},
      {"（财务）：收入", "财务收入"},
      {"\u3000销售\u3000明细\u3000", "销售\u3000明细"},  // inner ideographic space stays
      {"Tab\tLine\nCR\r", "tablinecr"},
      {"ÄRGER", "ärger"},
      {"()-_", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizeMetricTemplateKey(in), want) << in;
}

TEST(NormalizeMetricTemplatePath, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"财务 > 收入、成本", "财务/收入/成本"},
      {"财务/收入/成本", "财务/收入/成本"},
      {"根目录 › Ad Analysis，投放", "根目录/adanalysis/投放"},
      {"a\\b,c", "a/b/c"},
      {"/a/ /b/", "a/b"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizeMetricTemplatePath(in), want) << in;
}

// ---- resolveIDs ------------------------------------------------------------------------

TEST(ResolveIDs, OneSeveralNone) {
  struct Case {
    std::string kind, name;
    std::vector<std::string> ids;
    std::string wantID, wantMessage;
  };
  // IDs are trimmed, blanks dropped and repeats merged before they are counted. {" p1 ", "p1", ""}
  // therefore leaves one candidate and resolves, while {" "} leaves none. {"d1", "d2", "d1"}
  // leaves two, so no ID is chosen and the message lists both. The not-found wording depends on
  // the kind: topics and directories mention default creation, datasets do not. Quotes inside a
  // name are escaped.
  const std::vector<Case> cases = {
      {"指标主题", "经营", {"p1"}, "p1", ""},
      {"指标主题", "经营", {" p1 ", "p1", ""}, "p1", ""},
      {"数据集", "销售", {"d1", "d2", "d1"}, "", "数据集 \"销售\" 命中多个候选，需确认 ID: d1,d2"},
      {"指标主题",
       "经营",
       {},
       "",
       "指标主题 \"经营\" 未找到，需确认；若确认使用该名称，创建计划将默认新建该指标主题"},
      {"指标目录",
       "p1|a/b",
       {" "},
       "",
       "指标目录 \"p1|a/b\" "
       "未找到，需确认；若确认使用该路径，创建计划将默认在目标主题下新建该目录"},
      {"数据集", "say \"hi\"", {}, "", "数据集 \"say \\\"hi\\\"\" 未找到，需确认"},
  };
  for (const auto& c : cases) {
    // ID and Message are both compared in each row, so a resolved name must carry no message and
    // an unresolved one must carry no ID.
    auto got = resolveIDs(c.kind, c.name, c.ids);
    EXPECT_EQ(got.ID, c.wantID) << c.name;
    EXPECT_EQ(got.Message, c.wantMessage) << c.name;
  }
}

// ---- projects ----------------------------------------------------------------------------

std::vector<json> projectsOf(std::string_view text) {
  // The elements are copied into the vector, so the result does not depend on the parsed document,
  // which is gone once the loop ends.
  std::vector<json> out;
  for (const json& p : parsed(text)) out.push_back(p);
  return out;
}

// The list is shared by the two tests below, so changing an entry affects both. p1 and p2 share a
// name, the name of p6 is contained in that of p3, one entry has no ID and p5 has no name.
const std::vector<json> kProjects = projectsOf(R"([
  {"id":"p1","name":"经营指标"},
  {"id":"p2","name":"经营指标"},
  {"id":"p3","name":"广告投放分析"},
  {"id":"p4","name":"Sales Core"},
  {"id":"","name":"无ID主题"},
  {"id":"p5","name":""},
  {"id":"p6","name":"广告投放"}
])");

// The second argument holds the names the template refers to. Names and key forms of the projects
// are indexed first, and a referenced name that neither finds is then tried as a part of the
// project names. The outcome is stored under the name as it was written, even when nothing
// matched.
TEST(IndexMetricTemplateProjects, ExactKeyedAndContainedNames) {
  auto map = indexMetricTemplateProjects(
      kProjects, {"经营指标", "sales-core", "投放分析", "广告", "不存在", "()"});
  // A missing key is reported and answered with an empty ResolveResult, so the end iterator is not
  // dereferenced and the remaining expectations still run.
  auto at = [&](const std::string& key) {
    auto it = map.find(key);
    EXPECT_NE(it, map.end()) << key;
    return it == map.end() ? ResolveResult{} : it->second;
  };
  // Two projects share a name: both IDs listed, joined by a comma.
  EXPECT_EQ(at("经营指标").Message, "指标主题 \"经营指标\" 命中多个候选，需确认 ID: p1,p2");
  EXPECT_EQ(at("Sales Core").ID, "p4");
  EXPECT_EQ(at("salescore").ID, "p4");       // the key form of the name
  // The reader of this map has to try the key form too: "sales-core" gives "salescore", which is
  // already present from the project "Sales Core".
  EXPECT_FALSE(map.contains("sales-core"));  // found through its key, so not added
  // Contained in exactly one project's name key.
  EXPECT_EQ(at("投放分析").ID, "p3");
  // Contained in two: 广告投放分析 and 广告投放.
  EXPECT_EQ(at("广告").Message, "指标主题 \"广告\" 命中多个候选，需确认 ID: p3,p6");
  EXPECT_EQ(at("不存在").Message,
            "指标主题 \"不存在\" 未找到，需确认；若确认使用该名称，创建计划将默认新建该指标主题");
  // A name whose key is empty is not "contained" in every project.
  EXPECT_EQ(at("()").ID, "");
  EXPECT_THAT(at("()").Message, StartsWith("指标主题 \"()\" 未找到"));
  // A project without an ID offers nothing to resolve to, so its name must not appear in the map
  // at all.
  EXPECT_FALSE(map.contains("无ID主题"));
}

TEST(MetricTemplateProjectIDs, Choice) {
  // A given project ID is trimmed and wins over the names. p9 is not in the project list, so the
  // ID is taken as it is and not looked up.
  EXPECT_THAT(metricTemplateProjectIDs(kProjects, {"经营指标"}, " p9 "), ElementsAre("p9"));
  // Names match through their key form, and a name shared by two projects brings both. The result
  // follows the project list and not the order of the names: "salescore" comes first in the
  // request, yet p4 comes last.
  EXPECT_THAT(metricTemplateProjectIDs(kProjects, {"salescore", "经营指标"}, ""),
              ElementsAre("p1", "p2", "p4"));
  // With no names, every project with an ID is taken, including the nameless p5; the entry with
  // the blank ID is left out.
  EXPECT_THAT(metricTemplateProjectIDs(kProjects, {}, ""),
              ElementsAre("p1", "p2", "p3", "p4", "p5", "p6"));
  // Names that match nothing give an empty list. Falling back to all projects, as for an empty
  // name list, would read trees the template did not refer to.
  EXPECT_THAT(metricTemplateProjectIDs(kProjects, {"不存在"}, ""), IsEmpty());
}

// ---- directories ---------------------------------------------------------------------------

TEST(IndexMetricTemplateDirs, KeysOfRootAndChildren) {
  // The tree mixes the shapes the indexer has to accept: id/name next to dirId/dirName, a
  // non-object entry inside contents, and a directory without an ID. The last two must leave no
  // key in the map.
  const json root = parsed(R"({"id":"d0","name":"根目录","contents":[
      {"id":"d1","name":"广告分析","contents":[{"id":"d2","name":"Ad Report"}]},
      {"dirId":"d3","dirName":"投放","contents":[{"id":"d4","name":"广告分析"}, "skip me"]},
      {"name":"无ID目录"}
  ]})");
  auto map = indexMetricTemplateDirs("p1", root);
  std::map<std::string, std::string> got;
  // Each result is flattened to its ID, or to its message with a prefix when there is no ID.
  // Comparing complete maps then catches surplus keys as well as missing ones.
  for (const auto& [k, v] : map) got[k] = v.ID.empty() ? "msg: " + v.Message : v.ID;
  // Keys start with the project ID and "|". What follows is the full path as written, the
  // normalized path, or the bare directory name; an empty remainder stands for the root. So d2 is
  // reachable through four keys. A full path still tells d1 and d4 apart, while their shared bare
  // name is ambiguous.
  const std::map<std::string, std::string> want = {
      {"p1|", "d0"},
      {"p1|根目录", "d0"},
      {"p1|根目录/广告分析", "d1"},
      {"p1|根目录/广告分析/Ad Report", "d2"},
      {"p1|根目录/广告分析/adreport", "d2"},
      {"p1|Ad Report", "d2"},
      {"p1|adreport", "d2"},
      {"p1|根目录/投放", "d3"},
      {"p1|投放", "d3"},
      {"p1|根目录/投放/广告分析", "d4"},
      // The same name in two places needs the user's choice.
      {"p1|广告分析", "msg: 指标目录 \"p1|广告分析\" 命中多个候选，需确认 ID: d1,d4"},
  };
  EXPECT_EQ(got, want);
}

// Without an ID the root gets no "p2|" key, and without a name it adds no path segment. The child
// is therefore found under "p2|a", and an incomplete root does not stop its children from being
// indexed.
TEST(IndexMetricTemplateDirs, RootWithoutIDOrName) {
  auto map = indexMetricTemplateDirs("p2", parsed(R"({"contents":[{"id":"d1","name":"a"}]})"));
  EXPECT_FALSE(map.contains("p2|"));
  ASSERT_TRUE(map.contains("p2|a"));
  EXPECT_EQ(map.at("p2|a").ID, "d1");
}

// ---- datasets ---------------------------------------------------------------------------

std::string searchPath(std::string_view name) {
  // The tests compare requested paths as whole strings, so the order of the query parameters
  // matters. They stand in alphabetical order, and the name has to be escaped because it may hold
  // non-ASCII characters.
  return "/api/directory/DATA_SET/search?dirType=DATA_SET&limit=20&nameLike=" + queryEscape(name) +
         "&offset=0&orderBy=fileType&permissionType=ALL&resourceOnly=true&searchCategory=ALL";
}
std::string treePath(std::string_view project) {
  return "/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=" + queryEscape(project);
}
constexpr const char* kProjectsPath = "/api/metric-platform/projects";

TEST(CollectNameIDMaps, DepthFirstObjectsBeforeMembers) {
  // json objects iterate in key order, so member "a" is visited before "b" although the text has
  // them the other way round. An object is reported before its members, which gives r, z, x, y.
  // Members "c" and "d" are skipped because a hit needs both a name and an ID that are not empty.
  const json root = parsed(R"({"name":"r","id":"r0","b":[{"name":"x","dsId":"x1"},
      {"inner":{"name":"y","resourceId":"y1"}}],"a":{"name":"z","id":"z1"},
      "c":{"name":"","id":"no"},"d":{"name":"n","id":""}})");
  std::vector<std::string> names;
  // The hits are pointers and not copies, so root has to stay alive while they are read.
  for (const json* hit : collectNameIDMaps(root)) names.push_back(stringValue(field(*hit, "name")));
  EXPECT_THAT(names, ElementsAre("r", "z", "x", "y"));
}

TEST(ResolveMetricTemplateDataset, CandidatesFromTheSearchAnswer) {
  struct Case {
    std::string what, name, response, wantID, wantMessage;
  };
  // The search may return names that merely contain the wanted one, so hits are filtered by key
  // form: "销售明细" keeps ds1 and drops "销售明细汇总". Hits are found at differing depths and under
  // different wrapper names, and the ID may come from id, resourceId or dsId. The same ID twice
  // counts as one candidate, and two different IDs leave the choice to the user.
  const std::vector<Case> cases = {
      {"nested hit by id", "销售明细",
       R"({"success":true,"data":{"list":[{"name":"销售明细","id":"ds1"},
          {"name":"销售明细汇总","id":"ds9"}]}})",
       "ds1", ""},
      {"resourceId and key match", "销售-明细",
       R"({"data":{"items":[{"name":"销售明细","resourceId":"ds2","children":[]}]}})", "ds2", ""},
      {"dsId inside a response object", "orders",
       R"({"response":{"rows":[{"name":"Orders","dsId":"ds3"}]}})", "ds3", ""},
      {"the same dataset twice", "a", R"({"data":[{"name":"a","id":"d1"},{"name":"a","id":"d1"}]})",
       "d1", ""},
      {"several", "a", R"({"data":[{"name":"a","id":"d1"},{"name":"A","resourceId":"d2"}]})", "",
       "数据集 \"a\" 命中多个候选，需确认 ID: d1,d2"},
      {"none", "销售", R"({"data":[]})", "", "数据集 \"销售\" 未找到，需确认"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fake for each row keeps an answer registered for one name from serving another row.
    auto fake = strictFakeRequester();
    fake->respond("GET", searchPath(c.name), c.response);
    apiClient api{fake};
    auto got = resolveMetricTemplateDataset(api, c.name);
    // An unknown or ambiguous name is still a successful result that carries a Message. Errors are
    // kept for searches that could not be completed.
    ASSERT_TRUE(got.has_value()) << messageOf(got);
    EXPECT_EQ(got->ID, c.wantID);
    EXPECT_EQ(got->Message, c.wantMessage);
  }
}

// ---- buildMetricTemplateResolvers: which requests for which flags ---------------------------

constexpr const char* kProjectList = R"({"success":true,"data":[
  {"id":"p1","name":"经营指标"},{"id":"p2","name":"广告投放分析"},{"id":"p3","name":"其他"}]})";
constexpr const char* kTreeP1 =
    R"({"data":{"id":"r1","name":"根目录","contents":[{"id":"d1","name":"广告分析"}]}})";

// Holds the default answers for the resolver and context tests. Some tests register another answer
// for a path already set here and rely on the later one taking effect. pX has a tree but is not in
// the project list, so it can be reached only through a given project ID.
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

// Keeps the calls in the order they were made, so comparing the result checks the sequence and
// number of requests as well as their targets.
std::vector<std::string> pathsOf(const FakeRequester& fake) {
  std::vector<std::string> out;
  for (const auto& c : fake.calls) out.push_back(c.method + " " + c.path);
  return out;
}

TEST(BuildMetricTemplateResolvers, RequestsPerFlagCombination) {
  // wantCalls is compared in order. wantLookups counts reads by kind, and a kind that was not read
  // must be missing from the map instead of being present with a zero.
  struct Case {
    std::string what;
    std::vector<std::string> projects, paths, datasets;
    std::string projectID, parentDirID, dsID;
    std::vector<std::string> wantCalls;
    std::map<std::string, int> wantLookups;
  };
  const std::string list = std::string("GET ") + kProjectsPath;
  const std::string t1 = "GET " + treePath("p1"), t2 = "GET " + treePath("p2"),
                    t3 = "GET " + treePath("p3"), tX = "GET " + treePath("pX");
  const std::string s1 = "GET " + searchPath("订单"), s2 = "GET " + searchPath("销售");
  // The rules the rows pin down: without a project ID the list is read, then the trees of the
  // matching projects, or all trees when no names are given. With a project ID the list and its
  // single tree are read only if names or paths need them. A parent directory ID next to it
  // removes both reads, and a dataset ID removes the searches. Flags are trimmed, so " pX " reads
  // pX and " " counts as absent.
  const std::vector<Case> cases = {
      {"nothing given: list, named trees, searches",
       {"经营指标"},
       {"广告分析"},
       {"订单", "销售"},
       "",
       "",
       "",
       {list, t1, s1, s2},
       {{"metricProjects", 1}, {"metricDirectoryTree", 1}, {"datasetSearch", 2}}},
      {"no names listed: every project's tree",
       {},
       {"广告分析"},
       {},
       "",
       "",
       "",
       {list, t1, t2, t3},
       {{"metricProjects", 1}, {"metricDirectoryTree", 3}}},
      {"no references at all still lists projects without --project-id",
       {},
       {},
       {},
       "",
       "",
       "",
       {list, t1, t2, t3},
       {{"metricProjects", 1}, {"metricDirectoryTree", 3}}},
      {"name resolved by containment brings its tree",
       {"投放分析"},
       {"根"},
       {},
       "",
       "",
       "",
       {list, t2},
       {{"metricProjects", 1}, {"metricDirectoryTree", 1}}},
      {"--project-id with names: list plus that one tree",
       {"经营指标"},
       {},
       {},
       " pX ",
       "",
       "",
       {list, tX},
       {{"metricProjects", 1}, {"metricDirectoryTree", 1}}},
      {"--project-id without names or paths: nothing", {}, {}, {}, "pX", "", "", {}, {}},
      {"--project-id and --parent-dir-id: no list, no tree",
       {"经营指标"},
       {"广告分析"},
       {"销售"},
       "pX",
       "dX",
       "",
       {s2},
       {{"datasetSearch", 1}}},
      {"--ds-id: no dataset search", {}, {}, {"销售"}, "pX", "dX", "dsX", {}, {}},
      {"blank flags count as not given",
       {"经营指标"},
       {},
       {"销售"},
       " ",
       " ",
       " ",
       {list, t1, s2},
       {{"metricProjects", 1}, {"metricDirectoryTree", 1}, {"datasetSearch", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto fake = platform();
    apiClient api{fake};
    auto got = buildMetricTemplateResolvers(api, c.projects, c.paths, c.datasets, c.projectID,
                                            c.parentDirID, c.dsID);
    ASSERT_TRUE(got.has_value()) << messageOf(got);
    // The first row expects the project list before the trees, since the list supplies the project
    // IDs, and the searches last, in the order of the dataset names.
    EXPECT_EQ(pathsOf(*fake), c.wantCalls);
    EXPECT_EQ(got->RemoteLookups, c.wantLookups);
  }
}

TEST(BuildMetricTemplateResolvers, FilledMaps) {
  auto fake = platform();
  apiClient api{fake};
  // Follows one set of references through all three maps: the topic name gives p1, that ID selects
  // the tree to read, and the directory keys are then built with p1 and not with the topic name.
  auto got = buildMetricTemplateResolvers(api, {"经营指标"}, {"根目录/广告分析"}, {"销售", "订单"},
                                          "", "", "");
  ASSERT_TRUE(got.has_value()) << messageOf(got);
  EXPECT_EQ(got->Projects.at("经营指标").ID, "p1");
  EXPECT_EQ(got->Directories.at("p1|").ID, "r1");
  EXPECT_EQ(got->Directories.at("p1|根目录/广告分析").ID, "d1");
  EXPECT_EQ(got->Directories.at("p1|广告分析").ID, "d1");
  EXPECT_EQ(got->Datasets.at("销售").ID, "ds1");
  // A dataset that was searched for but not found keeps an entry with its message, so the build
  // succeeds and the reader of the map can tell the user what to confirm.
  EXPECT_EQ(got->Datasets.at("订单").Message, "数据集 \"订单\" 未找到，需确认");
}

TEST(BuildMetricTemplateResolvers, Failures) {
  struct Case {
    std::string what;
    std::string method, path;
    // Holds either the response body to serve or the error the request should end with, so one
    // table covers failed requests as well as unusable answers.
    Result<std::string> answer;
    std::string want;
  };
  // Tree and search reads are tested at three stages: the request fails, the body is not JSON, or
  // the server refuses. Each stage has its own wording and names the topic or dataset concerned. A
  // refusal without a message, such as {"result":"fail"}, is described by its result value and the
  // raw response.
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The defaults let the other reads succeed, so the row's replaced answer is the one that ends
    // the build.
    auto fake = platform();
    if (c.answer) {
      fake->respond(c.method, c.path, *c.answer);
    } else {
      fake->failWith(c.method, c.path, c.answer.error());
    }
    apiClient api{fake};
    // These references cause the project list, the p1 tree and one dataset search to be read, so
    // each path replaced in the table is actually requested.
    auto got = buildMetricTemplateResolvers(api, {"经营指标"}, {}, {"销售"}, "", "", "");
    EXPECT_EQ(messageOf(got), c.want);
  }
}

// ---- loadMetricTemplateContext ---------------------------------------------------------------

constexpr const char* kAttrPath = "/api/metric-attr-config";
// Contains exactly one attribute, which is the number the context test expects when attributes are
// loaded.
constexpr const char* kAttrConfig =
    R"({"success":true,"data":[{"id":"a1","name":"区域","valueType":"TEXT","required":true}]})";

// Gathers what a context load does to its collaborators: clients made, files scanned and requests
// sent. The factory and scanner keep a pointer to this object, so it must outlive both and must
// not be moved while they are in use.
struct ContextRig {
  std::shared_ptr<FakeRequester> fake = platform();
  int clientsMade = 0;
  std::vector<std::string> scanned;
  // One topic, no directory paths and one dataset. With the platform defaults this leads to the
  // project list, the p1 tree and one search, the calls expected wherever IDs are resolved.
  Result<metricTemplateReferences> scanAnswer =
      metricTemplateReferences{{"经营指标"}, {}, {"销售"}};
  // Records how many attributes the scanner received, which shows whether they were loaded before
  // the scan.
  std::vector<std::size_t> attrCounts;

  // Each call makes a new client on the same fake. The requests therefore end up in one list even
  // if several clients were made, and clientsMade tells the two situations apart.
  ClientFactory factory() {
    return [this]() -> Result<std::shared_ptr<apiClient>> {
      ++clientsMade;
      return std::make_shared<apiClient>(fake);
    };
  }
  // Returns scanAnswer as it stands when the scan runs, so a test can replace it after the rig is
  // built.
  metricTemplateReferenceScanner scanner() {
    return [this](const std::string& path, const std::vector<BizAttrConfig>& attrs) {
      scanned.push_back(path);
      attrCounts.push_back(attrs.size());
      return scanAnswer;
    };
  }
};

TEST(LoadMetricTemplateContext, SkipSwitches) {
  struct Case {
    std::string what;
    bool skipAttrs, skipResolve;
    std::vector<std::string> wantCalls;
    int wantClients;
    bool wantMaps;
  };
  const std::string attr = std::string("GET ") + kAttrPath;
  // The two switches work independently. The client is created only if at least one of the two
  // stages runs, and when both run they share it, hence one client and not two in the last row.
  const std::vector<Case> cases = {
      {"both skipped: no client, no scan", true, true, {}, 0, false},
      {"attributes only", false, true, {attr}, 1, false},
      {"resolution only",
       true,
       false,
       {std::string("GET ") + kProjectsPath, "GET " + treePath("p1"), "GET " + searchPath("销售")},
       1,
       true},
      {"everything, one client",
       false,
       false,
       {attr, std::string("GET ") + kProjectsPath, "GET " + treePath("p1"),
        "GET " + searchPath("销售")},
       1,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ContextRig rig;
    // Registered even for rows that skip the attributes, so an unwanted read would show up as an
    // extra entry in the list of calls.
    rig.fake->respond("GET", kAttrPath, kAttrConfig);
    // The blanks around the input path are deliberate: the scanner is expected to receive
    // "in.xlsx", so trimming must happen before the scan.
    metricTemplateContextOptions opts{.InputPath = " in.xlsx ",
                                      .ProjectID = "",
                                      .ParentDirID = "",
                                      .DatasetID = "",
                                      .SkipBizAttrs = c.skipAttrs,
                                      .SkipIDResolve = c.skipResolve};
    auto got = loadMetricTemplateContext(opts, rig.factory(), rig.scanner());
    ASSERT_TRUE(got.has_value()) << messageOf(got);
    EXPECT_EQ(pathsOf(*rig.fake), c.wantCalls);
    EXPECT_EQ(rig.clientsMade, c.wantClients);
    EXPECT_EQ(got->BizAttrs.size(), c.skipAttrs ? 0u : 1u);
    // Skipped resolution leaves the three maps without a value. That differs from an empty map,
    // which would mean that resolution ran and found nothing.
    EXPECT_EQ(got->Projects.has_value(), c.wantMaps);
    EXPECT_EQ(got->Directories.has_value(), c.wantMaps);
    EXPECT_EQ(got->Datasets.has_value(), c.wantMaps);
    if (c.wantMaps) {
      EXPECT_THAT(rig.scanned, ElementsAre("in.xlsx"));
      // A count of 1 shows that the attributes were read first and handed to the scanner; when
      // they are skipped the scan still runs, with an empty list.
      EXPECT_THAT(rig.attrCounts, ElementsAre(c.skipAttrs ? 0u : 1u));
      EXPECT_EQ(got->RemoteLookups.at("metricProjects"), 1);
    } else {
      EXPECT_THAT(rig.scanned, IsEmpty());
      EXPECT_THAT(got->RemoteLookups, IsEmpty());
    }
  }
}

TEST(LoadMetricTemplateContext, Failures) {
  const std::string refused = R"({"success":false,"error":{"message":"未登录"}})";
  struct Case {
    std::string what;
    // Prepares the failure on a new rig before loading starts. The row that captures refused by
    // reference is fine with that, because the string lives until the loop is done.
    std::function<void(ContextRig&)> arrange;
    bool skipAttrs;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"attribute request",
       [](ContextRig& r) { r.fake->failWith("GET", kAttrPath, Error("boom")); }, false,
       "读取指标业务属性配置失败: boom"},
      {"attribute answer not JSON",
       [](ContextRig& r) { r.fake->respond("GET", kAttrPath, "<html>"); }, false,
       "解析指标业务属性配置响应失败: invalid character '<' looking for beginning of value"},
      {"attribute read refused", [&](ContextRig& r) { r.fake->respond("GET", kAttrPath, refused); },
       false, "读取指标业务属性配置失败: 未登录"},
      {"client cannot be made",
       [](ContextRig& r) { r.fake->respond("GET", kAttrPath, kAttrConfig); }, true, ""},
      {"scan error passes through",
       [](ContextRig& r) { r.scanAnswer = std::unexpected(Error("未识别到表头行")); }, true,
       "未识别到表头行"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ContextRig rig;
    c.arrange(rig);
    ClientFactory factory = rig.factory();
    std::string want = c.want;
    // This failure lies in the factory and not in the rig, so the factory and the expected text
    // are replaced here. The row skips the attributes, which leaves ID resolution as the stage
    // that needs the client. The error is expected back without an added prefix.
    if (c.what == "client cannot be made") {
      factory = []() -> Result<std::shared_ptr<apiClient>> {
        return std::unexpected(Error("初始化 CLI 客户端失败: 未找到 vuzozir"));
      };
      want = "初始化 CLI 客户端失败: 未找到 vuzozir";
    }
    metricTemplateContextOptions opts;
    opts.InputPath = "in.xlsx";
    // SkipIDResolve keeps its default. The scan error row skips the attributes and still reaches
    // the scanner, so resolution has to be on by default.
    opts.SkipBizAttrs = c.skipAttrs;
    auto got = loadMetricTemplateContext(opts, factory, rig.scanner());
    EXPECT_EQ(messageOf(got), want);
    // No platform read after the failure.
    for (const auto& call : rig.fake->calls) EXPECT_NE(call.path, kProjectsPath);
  }
}

TEST(MetricTemplateNormalizeOptions, CarriesFlagsAndContext) {
  metricTemplateContext ctx;
  ctx.Projects = ResolverMap{{"a", ResolveResult{.ID = "p1", .Message = {}}}};
  ctx.RemoteLookups = {{"metricProjects", 1}};
  // The input path is trimmed here, whereas the project ID is passed on with its blanks. The
  // braces hold the output path and then the report path.
  auto o = metricTemplateNormalizeOptions(" in.xlsx ", {"o.xlsx", "r.json"}, " p1 ", "", "ds", true,
                                          ctx);
  EXPECT_EQ(o.InputPath, "in.xlsx");
  EXPECT_EQ(o.OutputPath, "o.xlsx");
  EXPECT_EQ(o.ReportPath, "r.json");
  EXPECT_EQ(o.ProjectID, " p1 ");  // as given
  EXPECT_EQ(o.DatasetID, "ds");
  EXPECT_TRUE(o.CheckOnly);
  // No argument supplies this value: the command layer switches the missing-column diagnostics on
  // itself.
  EXPECT_TRUE(o.MissingColumnDiagnostics);
  ASSERT_TRUE(o.Projects.has_value());
  EXPECT_EQ(o.Projects->at("a").ID, "p1");
  // The context had no directory map, and that absence must survive the copy instead of turning
  // into an empty map.
  EXPECT_FALSE(o.Directories.has_value());
  EXPECT_EQ(o.RemoteLookups.at("metricProjects"), 1);
}

// ---- results ------------------------------------------------------------------------------

Diagnostic diag(std::string code, std::string severity) {
  // Only code and severity vary, because the error count and the list of codes depend on them. The
  // other fields hold fixed filler.
  Diagnostic d;
  d.Code = std::move(code);
  d.Severity = std::move(severity);
  d.Sheet = "原子指标模板";
  d.Row = 2;
  d.Column = "名称";
  d.Message = "m";
  return d;
}

// A stand-in for the report's own JSON form: only what the results embed.
ordered_json reportJSONOf(const Report& r) {
  ordered_json j = ordered_json::object();
  j["inputPath"] = r.InputPath;
  j["errorRowCount"] = r.ErrorRowCount;
  // Leaves the key out when there are no diagnostics. The results built on this form then have to
  // supply an explicit null themselves, which the tests below check.
  if (!r.Diagnostics.empty()) {
    j["diagnostics"] = ordered_json::array();
    for (const auto& d : r.Diagnostics) {
      j["diagnostics"].push_back({{"code", d.Code}, {"severity", d.Severity}});
    }
  }
  return j;
}

TEST(MetricTemplateCheckResult, ErrorCountRule) {
  struct Case {
    std::string what;
    std::vector<Diagnostic> diags;
    int errorRows;
    int wantCount;
    std::vector<std::string> wantCodes;
  };
  // Error diagnostics and error rows are not added together: three error diagnostics with one
  // error row give 3, and no error diagnostics with four error rows give 4. Repeated codes count
  // each time but are listed once, in sorted order. Review items add to neither, and "Error" with
  // a capital is not taken as an error.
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
    EXPECT_EQ(metricTemplateErrorCount(r), c.wantCount);
    const ordered_json result = metricTemplateCheckResult(r, reportJSONOf(r));
    EXPECT_EQ(result["valid"], c.wantCount == 0);
    EXPECT_EQ(result["errorCodes"], ordered_json(c.wantCodes));
    EXPECT_TRUE(result["errorCodes"].is_array());
    // The result is const, so indexing cannot insert a missing key. The key must be present even
    // with no diagnostics, holding null.
    EXPECT_EQ(result["diagnostics"].is_null(), c.diags.empty());
  }
}

TEST(MetricTemplateCheckResult, PrintedFormAndExitError) {
  Report r;
  r.InputPath = "in.xlsx";
  r.Diagnostics = {diag("TEMPLATE_REQUIRED_VALUE", "error")};
  std::ostringstream out;
  // The JSON is written in full even though the call ends in an error, so a caller gets the
  // details along with the failing status.
  auto st = printMetricTemplateCheckResult(out, r, reportJSONOf(r));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "[TEMPLATE_VALIDATION_FAILED] 模板存在 1 个真实错误");
  // The error carries a typed payload next to its text, so code further up can recognise a
  // validation failure and read the count without parsing the message.
  const auto* payload = st.error().find<metricTemplateValidationError>();
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->Count, 1);
  // The exact text is compared, so indentation, the final line break and key order are part of the
  // contract. Top-level keys are alphabetical, while the summary keeps the order of the report's
  // own form.
  EXPECT_EQ(out.str(), R"({
  "command": "template.normalize.check",
  "diagnostics": [
    {
      "code": "TEMPLATE_REQUIRED_VALUE",
      "severity": "error"
    }
  ],
  "errorCodes": [
    "TEMPLATE_REQUIRED_VALUE"
  ],
  "schemaVersion": "1.1",
  "summary": {
    "inputPath": "in.xlsx",
    "errorRowCount": 0,
    "diagnostics": [
      {
        "code": "TEMPLATE_REQUIRED_VALUE",
        "severity": "error"
      }
    ]
  },
  "valid": false
}
)");

  // A report without findings prints null for diagnostics but an empty array for errorCodes, so
  // readers of the JSON have to handle the two differently.
  Report clean;
  std::ostringstream cleanOut;
  EXPECT_TRUE(printMetricTemplateCheckResult(cleanOut, clean, reportJSONOf(clean)).has_value());
  EXPECT_THAT(cleanOut.str(), HasSubstr("\"diagnostics\": null"));
  EXPECT_THAT(cleanOut.str(), HasSubstr("\"errorCodes\": []"));

  std::ostringstream broken;
  // A stream already marked bad makes the write fail. The report itself is valid, so the returned
  // error can come only from the output, and it must not be swallowed.
  broken.setstate(std::ios::badbit);
  EXPECT_FALSE(printMetricTemplateCheckResult(broken, clean, reportJSONOf(clean)).has_value());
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
  // Either count above zero selects the text that sends the workbook back for changes, and both
  // numbers are shown even if one is 0. A negative error count is treated like zero.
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
  // The report has no input path, yet the summary has one. The result must therefore embed the
  // summary it is given unchanged and not rebuild it from the report.
  const ordered_json summary = {{"inputPath", "in.xlsx"}};
  const ordered_json result = metricTemplateNormalizeResult(r, summary);
  std::vector<std::string> keys;
  // Iterating an ordered_json follows insertion order, so this comparison checks the order in
  // which the keys will be printed as well as their names.
  for (const auto& [k, v] : result.items()) keys.push_back(k);
  EXPECT_THAT(keys,
              ElementsAre("message", "nextStep", "normalized", "output", "report", "summary"));
  EXPECT_EQ(result["normalized"], true);
  EXPECT_EQ(result["output"], "o.xlsx");
  EXPECT_EQ(result["report"], "r.json");
  EXPECT_EQ(result["summary"], summary);
}

TEST(MetricTemplateExplain, FormatAndResult) {
  const std::string refused = "template explain-error 只支持 --json 或 -f json";
  // The first argument is the --json switch, which is enough by itself: true passes even with
  // "table". Otherwise the format must be json after trimming and ignoring case, and an empty
  // format is refused.
  EXPECT_EQ(messageOf(checkMetricTemplateExplainFormat(false, "json")), "");
  EXPECT_EQ(messageOf(checkMetricTemplateExplainFormat(false, " JSON ")), "");
  EXPECT_EQ(messageOf(checkMetricTemplateExplainFormat(true, "table")), "");
  EXPECT_EQ(messageOf(checkMetricTemplateExplainFormat(false, "table")), refused);
  EXPECT_EQ(messageOf(checkMetricTemplateExplainFormat(false, "")), refused);

  Report noDiagnostics;
  std::ostringstream out;
  ASSERT_TRUE(
      printJSONValue(out, metricTemplateExplainResult(noDiagnostics, reportJSONOf(noDiagnostics)))
          .has_value());
  // Unlike the check result, this form has no errorCodes and no summary, but it also writes
  // diagnostics as null when there are none.
  EXPECT_EQ(out.str(), R"({
  "command": "template.explain-error",
  "diagnostics": null,
  "schemaVersion": "1.1",
  "valid": true
}
)");
  Report errorRows;
  errorRows.ErrorRowCount = 2;
  // Validity follows the same rule as the error count: two error rows make the report invalid
  // although it has no diagnostics.
  EXPECT_EQ(metricTemplateExplainResult(errorRows, reportJSONOf(errorRows))["valid"], false);
  Report withError;
  withError.Diagnostics = {diag("TEMPLATE_INVALID_VALUE", "error")};
  const ordered_json explained = metricTemplateExplainResult(withError, reportJSONOf(withError));
  EXPECT_EQ(explained["valid"], false);
  EXPECT_EQ(explained["diagnostics"][0]["code"], "TEMPLATE_INVALID_VALUE");
}

// ---- report decoding ----------------------------------------------------------------------

TEST(DecodeMetricTemplateReport, KnownKeysAnyCase) {
  // Field names match in any case, at the top level and inside sheets and diagnostics. A null
  // leaves the field at its default, so ReportPath stays empty, and keys the report does not know,
  // such as "unknown", "extra" and "valid", are skipped with whatever they contain.
  auto r = decodeMetricTemplateReport(R"({
    "inputPath":"in.xlsx","OUTPUTPATH":"o.xlsx","reportPath":null,"headerRow":3,
    "ErrorRowCount":2,"needsReviewCount":1,"mappedColumns":{"指标名":"名称","Name":"名称"},
    "droppedColumns":["备注"],"requiredBizAttrs":["区域"],"remoteLookups":{"datasetSearch":2},
    "sheets":[{"NAME":"原子指标模板","outputRowCount":4,"errorrowcount":2}],
    "diagnostics":[{"Code":"TEMPLATE_REQUIRED_VALUE","severity":"error","sheet":"S","ROW":7,
      "column":"名称","message":"缺失","expected":"必填","example":"x","extra":1}, null],
    "notes":["n1"],"unknown":{"deep":[1,2]},"valid":false})");
  ASSERT_TRUE(r.has_value()) << messageOf(r);
  EXPECT_EQ(r->InputPath, "in.xlsx");
  EXPECT_EQ(r->OutputPath, "o.xlsx");
  EXPECT_EQ(r->ReportPath, "");
  EXPECT_EQ(r->HeaderRow, 3);
  EXPECT_EQ(r->ErrorRowCount, 2);
  EXPECT_EQ(r->NeedsReviewCount, 1);
  EXPECT_EQ(r->MappedColumns.size(), 2u);  // map keys are data, not matched by case
  EXPECT_THAT(r->DroppedColumns, ElementsAre("备注"));
  // This list is optional: a report that does not mention it is kept apart from one that gives a
  // list.
  ASSERT_TRUE(r->RequiredBizAttrs.has_value());
  EXPECT_THAT(*r->RequiredBizAttrs, ElementsAre("区域"));
  EXPECT_EQ(r->RemoteLookups.at("datasetSearch"), 2);
  ASSERT_EQ(r->Sheets.size(), 1u);
  EXPECT_EQ(r->Sheets[0].Name, "原子指标模板");
  EXPECT_EQ(r->Sheets[0].ErrorRowCount, 2);
  ASSERT_EQ(r->Diagnostics.size(), 2u);
  EXPECT_EQ(r->Diagnostics[0].Code, "TEMPLATE_REQUIRED_VALUE");
  EXPECT_EQ(r->Diagnostics[0].Row, 7);
  EXPECT_EQ(r->Diagnostics[0].Example, "x");
  EXPECT_EQ(r->Diagnostics[1].Code, "");  // null item: an empty record
  EXPECT_THAT(r->Notes, ElementsAre("n1"));
}

TEST(DecodeMetricTemplateReport, SavedCheckResultNullAndDuplicates) {
  // A saved check result: its diagnostics are read, its summary is not a
  // report key.
  auto check = decodeMetricTemplateReport(R"({"command":"template.normalize.check",
    "diagnostics":[{"code":"C","severity":"error"}],"errorCodes":["C"],"schemaVersion":"1.1",
    "summary":{"errorRowCount":5},"valid":false})");
  ASSERT_TRUE(check.has_value()) << messageOf(check);
  ASSERT_EQ(check->Diagnostics.size(), 1u);
  EXPECT_EQ(check->ErrorRowCount, 0);
  // The count of 1 comes from the saved diagnostics. The 5 inside summary is not read, so a saved
  // check result can be explained without being counted twice.
  EXPECT_EQ(metricTemplateErrorCount(*check), 1);

  // A document that is just null decodes to an empty report and not to an error, and the optional
  // list stays without a value.
  auto null = decodeMetricTemplateReport("null");
  ASSERT_TRUE(null.has_value());
  EXPECT_TRUE(null->Diagnostics.empty());
  EXPECT_FALSE(null->RequiredBizAttrs.has_value());

  // When a key is repeated the later value wins: 1 is read first and then replaced by 4.
  auto dup = decodeMetricTemplateReport(R"({"errorRowCount":1,"errorRowCount":4})");
  ASSERT_TRUE(dup.has_value());
  EXPECT_EQ(dup->ErrorRowCount, 4);
}

TEST(DecodeMetricTemplateReport, WrongTypes) {
  // Integers are strict. 400.5 has a fraction, 4e2 is refused because of its exponent form
  // although it equals 400, and 9999999999 is beyond the 32-bit limit of 2147483647. A wrong
  // container is reported with the list type, a wrong element with the element type. Inside a
  // nested record the message names just the inner field, such as row.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"headerRow":400.5})",
       "json: cannot unmarshal number 400.5 into field headerRow of type int"},
      {R"({"headerRow":"400"})", "json: cannot unmarshal string into field headerRow of type int"},
      {R"({"errorRowCount":4e2})",
       "json: cannot unmarshal number 400 into field errorRowCount of type int"},
      {R"({"rowCount":9999999999})",
       "json: cannot unmarshal number 9999999999 into field rowCount of type int"},
      {R"({"inputPath":1})", "json: cannot unmarshal number into field inputPath of type string"},
      {R"({"diagnostics":{}})",
       "json: cannot unmarshal object into field diagnostics of type []Diagnostic"},
      {R"({"diagnostics":["x"]})",
       "json: cannot unmarshal string into field diagnostics of type Diagnostic"},
      {R"({"Diagnostics":[{"row":"1"}]})",
       "json: cannot unmarshal string into field row of type int"},
      {R"({"droppedColumns":[1]})",
       "json: cannot unmarshal number into field droppedColumns of type string"},
      {R"({"remoteLookups":{"a":"1"}})",
       "json: cannot unmarshal string into field remoteLookups of type int"},
      {"[1]", "json: cannot unmarshal array into an object"},
      {"{", "unexpected end of JSON input"},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(messageOf(decodeMetricTemplateReport(in)), want) << in;
}

TEST(ReadMetricTemplateReport, FileErrors) {
  const std::string dir = ::testing::TempDir();
  const std::string missing = dir + "zr-no-such-report.json";
  // The temporary folder can outlive a test run, so a leftover file is removed first. Removing a
  // file that does not exist is not an error.
  std::filesystem::remove(missing);
  // The path is passed with blanks around it and the message shows it without them, so trimming
  // happens before the file is opened.
  EXPECT_EQ(messageOf(readMetricTemplateReport(" " + missing + " ")),
            "读取模板 report 失败: open " + missing + ": no such file or directory");

  const std::string bad = dir + "zr-bad-report.json";
  std::ofstream(bad) << "not json";
  // The text starts with n, which the decoder takes as the beginning of null. It therefore
  // complains about the second character, o, where u has to follow.
  EXPECT_EQ(messageOf(readMetricTemplateReport(bad)),
            "解析模板 report 失败: invalid character 'o' in literal null (expecting 'u')");

  const std::string good = dir + "zr-good-report.json";
  std::ofstream(good) << R"({"errorRowCount":2})";
  auto r = readMetricTemplateReport(good);
  ASSERT_TRUE(r.has_value()) << messageOf(r);
  EXPECT_EQ(r->ErrorRowCount, 2);
  std::filesystem::remove(bad);
  std::filesystem::remove(good);
}

}  // namespace
}  // namespace zururirodo::commands
