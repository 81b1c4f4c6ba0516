// Names to IDs: one key for storing and looking up, the project, directory
// and dataset indexes, and which platform reads the flags call for.
#include "metrictemplate/internal/resolve.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "metrictemplate/internal/row_values.h"
#include "metrictemplate/internal/words.h"
#include "metrictemplate/name_source_fake.h"

namespace zururirodo::metrictemplate {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Turns a success into an empty string, so the text can follow any assertion. In the failure test
// it also means that a build which unexpectedly succeeds yields "", which can't equal the wanted
// error.
template <class T>
std::string messageOf(const Result<T>& r) {
  return r ? "" : r.error().message();
}

// ---- keys ----------------------------------------------------------------------------

// Names are stored and looked up under the same key: every Unicode blank,
// the ideographic space included, is dropped.
TEST(ResolverKey, Table) {
  // Brackets and colons of both widths, hyphens, underscores and slashes drop out along with the
  // blanks, and lower-casing reaches beyond ASCII (Ä becomes ä). A name made up of such characters
  // alone, like "()-_", ends up with an empty key, a case the project lookup has to handle.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Ad-Analysis (新) ", "adanalysis新"},
      {"【广告】分析：A_B[1]/x\\y", "广告分析ab1xy"},
      {"（财务）：收入", "财务收入"},
      {"\u3000销售\u3000明细\u3000", "销售明细"},
      {"Tab\tLine\nCR\r", "tablinecr"},
      {"ÄRGER", "ärger"},
      {"()-_", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizeKey(in), want) << in;
}

TEST(ResolverPathKey, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"财务 > 收入、成本", "财务/收入/成本"},
      {"财务/收入/成本", "财务/收入/成本"},
      {"根目录 › Ad Analysis，投放", "根目录/adanalysis/投放"},
      {"a\\b,c", "a/b/c"},
      {"/a/ /b/", "a/b"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizePathKey(in), want) << in;
}

// ---- resolveIDs ------------------------------------------------------------------------

TEST(ResolveIDs, OneSeveralNone) {
  struct Case {
    std::string kind, name;
    std::vector<std::string> ids;
    std::string wantID, wantMessage;
  };
  // IDs are trimmed, blank ones dropped and repeats merged before they are counted: {" p1 ", "p1",
  // ""} is one candidate and resolves, while {"d1", "d2", "d1"} is two and lists each once. The
  // not-found text depends on the kind: topics and directories announce that they will be created,
  // datasets don't. Quotes inside a name are escaped.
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
    auto got = resolveIDs(c.kind, c.name, c.ids);
    EXPECT_EQ(got.ID, c.wantID) << c.name;
    EXPECT_EQ(got.Message, c.wantMessage) << c.name;
  }
}

// ---- projects ----------------------------------------------------------------------------

const std::vector<NamedID> kProjects = {
    {"经营指标", "p1"}, {"经营指标", "p2"}, {"广告投放分析", "p3"}, {"Sales Core", "p4"},
    {"无ID主题", ""},   {"", "p5"},         {"广告投放", "p6"},
};

TEST(IndexProjects, ExactKeyedAndContainedNames) {
  auto map = indexProjects(kProjects, {"经营指标", "sales-core", "投放分析", "广告", "不存在", "()"});
  // Uses find so that looking never adds a key to the map. A missing key is reported by name, and
  // the empty result returned lets the remaining checks run.
  auto at = [&](const std::string& key) {
    auto it = map.find(key);
    EXPECT_NE(it, map.end()) << key;
    return it == map.end() ? ResolveResult{} : it->second;
  };
  // Two projects share a name: both IDs listed, joined by a comma.
  EXPECT_EQ(at("经营指标").Message, "指标主题 \"经营指标\" 命中多个候选，需确认 ID: p1,p2");
  EXPECT_EQ(at("Sales Core").ID, "p4");
  EXPECT_EQ(at("salescore").ID, "p4");       // the key form of the name
  // The map holds the project's own spelling and its key form, not the spelling that was asked
  // for, so a raw find with the user's text can miss. Lookups should go through lookupResolver.
  EXPECT_FALSE(map.contains("sales-core"));  // found through its key, so not added
  // Contained in exactly one project's name key.
  EXPECT_EQ(at("投放分析").ID, "p3");
  // Contained in two: 广告投放分析 and 广告投放.
  EXPECT_EQ(at("广告").Message, "指标主题 \"广告\" 命中多个候选，需确认 ID: p3,p6");
  EXPECT_EQ(at("不存在").Message,
            "指标主题 \"不存在\" 未找到，需确认；若确认使用该名称，创建计划将默认新建该指标主题");
  // A name whose key is empty is not "contained" in every project.
  EXPECT_EQ(at("()").ID, "");
  // Every string contains the empty string, so a plain containment test on this empty key would
  // match the whole project list and report several candidates instead of none.
  EXPECT_THAT(at("()").Message, StartsWith("指标主题 \"()\" 未找到"));
  // A project without an ID gets no entry under its name, as there is nothing to resolve it to.
  EXPECT_FALSE(map.contains("无ID主题"));
}

TEST(ProjectIDsForTrees, Choice) {
  // A given project ID is trimmed and wins over the names, even though p9 isn't in the project
  // list.
  EXPECT_THAT(projectIDsForTrees(kProjects, {"经营指标"}, " p9 "), ElementsAre("p9"));
  // A shared name contributes each of its candidates, so both trees are read before the user has
  // chosen. The result doesn't follow the order of the request: salescore is asked for first, yet
  // p4 comes last.
  EXPECT_THAT(projectIDsForTrees(kProjects, {"salescore", "经营指标"}, ""),
              ElementsAre("p1", "p2", "p4"));
  // With no names, each project that has an ID counts, including p5, which has no name.
  EXPECT_THAT(projectIDsForTrees(kProjects, {}, ""),
              ElementsAre("p1", "p2", "p3", "p4", "p5", "p6"));
  // Names that match nothing give no trees. This must not fall back to the whole list, as an empty
  // list of names does.
  EXPECT_THAT(projectIDsForTrees(kProjects, {"不存在"}, ""), IsEmpty());
}

// ---- directories ---------------------------------------------------------------------------

// The tree 根目录 (d0) > 广告分析 (d1) > Ad Report (d2); 根目录 > 投放 (d3) >
// 广告分析 (d4), flattened.
const DirectoryTree kTree = {
    .RootID = "d0",
    .Entries = {{"根目录", "根目录", "d0"},
                {"根目录/广告分析", "广告分析", "d1"},
                {"根目录/广告分析/Ad Report", "Ad Report", "d2"},
                {"根目录/投放", "投放", "d3"},
                {"根目录/投放/广告分析", "广告分析", "d4"}},
};

TEST(IndexDirectories, KeysOfRootAndChildren) {
  auto map = indexDirectories("p1", kTree);
  std::map<std::string, std::string> got;
  // Ambiguous entries have no ID, so their message is stored behind a "msg: " mark and one map can
  // hold both outcomes.
  for (const auto& [k, v] : map) got[k] = v.ID.empty() ? "msg: " + v.Message : v.ID;
  // An entry is reachable by full path and by bare name, each as written and in key form. The root
  // also answers to the empty path, "p1|". Comparing whole maps makes an extra key fail as surely
  // as a missing one.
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

// Without a root ID the empty path must stay absent, while the other entries are indexed as usual.
TEST(IndexDirectories, RootWithoutIDOrName) {
  auto map = indexDirectories("p2", DirectoryTree{.RootID = {}, .Entries = {{"a", "a", "d1"}}});
  EXPECT_FALSE(map.contains("p2|"));
  ASSERT_TRUE(map.contains("p2|a"));
  EXPECT_EQ(map.at("p2|a").ID, "d1");
}

// A directory whose name holds an ideographic space is found however the
// cell spells the blank, and so is a project.
TEST(IndexDirectories, IdeographicSpaceFoundUnderTheLookupKey) {
  auto dirs = indexDirectories(
      "p1", DirectoryTree{.RootID = "r", .Entries = {{"财务\u3000报表", "财务\u3000报表", "d9"}}});
  for (const std::string cell : {"财务\u3000报表", "财务报表", " 财务 报表 "}) {
    // The index and parentDirResolverKey must normalize alike; if one of them kept a blank the
    // other drops, some of these spellings would miss.
    auto found = lookupResolver(dirs, parentDirResolverKey("p1", cell));
    EXPECT_EQ(found.ID, "d9") << cell;
  }
  auto projects = indexProjects({{"销售\u3000主题", "p7"}}, {"销售主题"});
  EXPECT_EQ(lookupResolver(projects, "销售主题").ID, "p7");
  EXPECT_EQ(lookupResolver(projects, "销售\u3000主题").ID, "p7");
}

// ---- datasets ---------------------------------------------------------------------------

TEST(ResolveDataset, CandidatesAmongTheHits) {
  struct Case {
    std::string what, name;
    std::vector<NamedID> hits;
    std::string wantID, wantMessage;
  };
  // A hit counts when its key equals the name's key; merely containing the name isn't enough, so
  // ds9 is ignored. An exact spelling gets no preference over a key match: "a" with hits "a" and
  // "A" stays ambiguous.
  const std::vector<Case> cases = {
      {"exact name", "销售明细", {{"销售明细", "ds1"}, {"销售明细汇总", "ds9"}}, "ds1", ""},
      {"key match", "销售-明细", {{"销售明细", "ds2"}}, "ds2", ""},
      {"key match ignoring case", "orders", {{"Orders", "ds3"}}, "ds3", ""},
      {"the same dataset twice", "a", {{"a", "d1"}, {"a", "d1"}}, "d1", ""},
      {"several", "a", {{"a", "d1"}, {"A", "d2"}}, "", "数据集 \"a\" 命中多个候选，需确认 ID: d1,d2"},
      {"none", "销售", {}, "", "数据集 \"销售\" 未找到，需确认"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = resolveDataset(c.name, c.hits);
    EXPECT_EQ(got.ID, c.wantID);
    EXPECT_EQ(got.Message, c.wantMessage);
  }
}

// ---- buildResolvers: which reads for which flags ---------------------------------------

FakeNameSource platform() {
  // Returns a new source on each call, because the fake records its reads. Tree pX belongs to no
  // listed project, so it is reached only through an explicit project ID, and 订单 is a search that
  // succeeds with no hits.
  FakeNameSource names;
  names.projects = {{"经营指标", "p1"}, {"广告投放分析", "p2"}, {"其他", "p3"}};
  names.trees["p1"] = {.RootID = "r1",
                       .Entries = {{"根目录", "根目录", "r1"}, {"根目录/广告分析", "广告分析", "d1"}}};
  names.trees["p2"] = {.RootID = "r2", .Entries = {{"根", "根", "r2"}}};
  names.trees["p3"] = {.RootID = "r3", .Entries = {}};
  names.trees["pX"] = {.RootID = "rX", .Entries = {{"X", "X", "rX"}}};
  names.datasets["销售"] = {{"销售", "ds1"}};
  names.datasets["订单"] = {};
  return names;
}

TEST(BuildResolvers, ReadsPerFlagCombination) {
  struct Case {
    std::string what;
    std::vector<std::string> projects, paths, datasets;
    std::string projectID, parentDirID, dsID;
    // The expected reads in logical order. The waves regroup the same reads by dependency: trees
    // that need IDs from the project list wait for it, while dataset searches can go out beside
    // it.
    std::vector<std::string> wantCalls;
    std::vector<std::vector<std::string>> wantWaves;  // what a batching source sends
    // Kinds of read that didn't happen are absent rather than zero, since the maps are compared
    // whole.
    std::map<std::string, int> wantLookups;
  };
  const std::string list = "projects", t1 = "tree p1", t2 = "tree p2", t3 = "tree p3",
                    tX = "tree pX", s1 = "datasets 订单", s2 = "datasets 销售";
  const std::vector<Case> cases = {
      {"nothing given: list, named trees, searches",
       {"经营指标"},
       {"广告分析"},
       {"订单", "销售"},
       "",
       "",
       "",
       {list, t1, s1, s2},
       {{list, s1, s2}, {t1}},
       {{"metricProjects", 1}, {"metricDirectoryTree", 1}, {"datasetSearch", 2}}},
      {"no names listed: every project's tree",
       {},
       {"广告分析"},
       {},
       "",
       "",
       "",
       {list, t1, t2, t3},
       {{list}, {t1, t2, t3}},
       {{"metricProjects", 1}, {"metricDirectoryTree", 3}}},
      {"no references at all still lists projects without --project-id",
       {},
       {},
       {},
       "",
       "",
       "",
       {list, t1, t2, t3},
       {{list}, {t1, t2, t3}},
       {{"metricProjects", 1}, {"metricDirectoryTree", 3}}},
      {"name resolved by containment brings its tree",
       {"投放分析"},
       {"根"},
       {},
       "",
       "",
       "",
       {list, t2},
       {{list}, {t2}},
       {{"metricProjects", 1}, {"metricDirectoryTree", 1}}},
      {"--project-id with names: list plus that one tree",
       {"经营指标"},
       {},
       {},
       " pX ",
       "",
       "",
       {list, tX},
       {{list}, {tX}},
       {{"metricProjects", 1}, {"metricDirectoryTree", 1}}},
      {"--project-id without names or paths: nothing", {}, {}, {}, "pX", "", "", {}, {}, {}},
      {"--project-id and --parent-dir-id: no list, no tree",
       {"经营指标"},
       {"广告分析"},
       {"销售"},
       "pX",
       "dX",
       "",
       {s2},
       {{s2}},
       {{"datasetSearch", 1}}},
      {"--ds-id: no dataset search", {}, {}, {"销售"}, "pX", "dX", "dsX", {}, {}, {}},
      {"blank flags count as not given",
       {"经营指标"},
       {},
       {"销售"},
       " ",
       " ",
       " ",
       {list, t1, s2},
       {{list, s2}, {t1}},
       {{"metricProjects", 1}, {"metricDirectoryTree", 1}, {"datasetSearch", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeNameSource names = platform();
    auto got = buildResolvers(names, {c.projects, c.paths, c.datasets}, c.projectID,
                              c.parentDirID, c.dsID);
    // This must be an assertion that ends the test, because got-> below is valid only for a
    // successful result.
    ASSERT_TRUE(got.has_value()) << messageOf(got);
    EXPECT_EQ(names.calls, c.wantCalls);
    EXPECT_EQ(names.waves, c.wantWaves);
    EXPECT_EQ(got->RemoteLookups, c.wantLookups);
  }
}

TEST(BuildResolvers, FilledMaps) {
  FakeNameSource names = platform();
  auto got = buildResolvers(names, {{"经营指标"}, {"根目录/广告分析"}, {"销售", "订单"}}, "", "", "");
  ASSERT_TRUE(got.has_value()) << messageOf(got);
  EXPECT_EQ(got->Projects.at("经营指标").ID, "p1");
  EXPECT_EQ(got->Directories.at("p1|").ID, "r1");
  EXPECT_EQ(got->Directories.at("p1|根目录/广告分析").ID, "d1");
  EXPECT_EQ(got->Directories.at("p1|广告分析").ID, "d1");
  EXPECT_EQ(got->Datasets.at("销售").ID, "ds1");
  // A search without hits is not a failed build; the name gets an entry carrying the message.
  EXPECT_EQ(got->Datasets.at("订单").Message, "数据集 \"订单\" 未找到，需确认");
}

// A failed read ends the build, and nothing is read after it.
TEST(BuildResolvers, AFailedReadEndsIt) {
  // One failure for each kind of read. The tree of p1 is read although no path is given, because
  // the topic name resolves to p1.
  for (const std::string failing : {"projects", "tree p1", "datasets 销售"}) {
    SCOPED_TRACE(failing);
    FakeNameSource names = platform();
    names.failOn = failing;
    auto got = buildResolvers(names, {{"经营指标"}, {}, {"销售"}}, "", "", "");
    EXPECT_EQ(messageOf(got), "boom " + failing);
    EXPECT_EQ(names.calls.back(), failing);
  }
}

}  // namespace
}  // namespace zururirodo::metrictemplate
