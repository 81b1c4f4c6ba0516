// Projects and directories: strict name resolution, tree search, parent
// confirmation, and the project-create / dir-create flows.
#include "commands/internal/project_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// The five leading parameters are all strings, so swapped arguments compile silently; the order is
// name, project ID, project name, parent ID, parent name. Nothing is trimmed here, so a case can
// hand blanks such as " d3 " to dirCreateRun and see how the command itself deals with them.
DirCreateOptions dirOpts(std::string name, std::string projectID, std::string projectName,
                         std::string parentDirID = "", std::string parentDirName = "",
                         bool dryRun = false) {
  DirCreateOptions o;
  o.name = std::move(name);
  o.projectID = std::move(projectID);
  o.projectName = std::move(projectName);
  o.parentDirID = std::move(parentDirID);
  o.parentDirName = std::move(parentDirName);
  o.dryRun = dryRun;
  return o;
}

// Icon and color default to empty, which ProjectCreateBodyDefaults shows is turned into a default
// icon and color by the command. A call with the name alone is therefore enough for the error
// cases.
ProjectCreateOptions projectOpts(std::string name, std::string icon = "", std::string color = "",
                                 bool dryRun = false) {
  ProjectCreateOptions o;
  o.name = std::move(name);
  o.icon = std::move(icon);
  o.iconColor = std::move(color);
  o.dryRun = dryRun;
  return o;
}

// A transport answering from a table keyed by "METHOD path"; every request
// is recorded as "METHOD path" plus " " and the body when there is one.
class FakeRequester : public Requester {
 public:
  // The call is recorded before the route lookup, so a request that has no route still shows up in
  // calls. The lookup key leaves the body out, which means one POST route answers whatever body is
  // sent, and the body has to be checked through calls. The stored answer stays in the table, so
  // the same GET can be served several times in one run.
  Result<std::string> Do(std::string_view method, std::string_view path,
                         std::string_view body) override {
    std::string key = std::string(method) + " " + std::string(path);
    calls.push_back(body.empty() ? key : key + " " + std::string(body));
    auto it = routes.find(key);
    if (it == routes.end()) return fail("no route for " + key);
    return it->second;
  }
  // Assigning to a key again replaces the earlier answer, which the tests use to change the
  // outcome between cases. A value can also hold a failure, which Do returns as if the transport
  // had failed.
  std::map<std::string, Result<std::string>> routes;
  // Kept in request order, so comparing the whole vector catches an extra, missing or reordered
  // request. Tests that loop over cases must clear it first, because it grows across runs.
  std::vector<std::string> calls;
};

// A GET without a body is recorded exactly as its route key, so this constant serves both to set
// the answer and to state the expected call.
constexpr const char* kProjects = "GET /api/metric-platform/projects";
// This is only the route key. The recorded call also carries a space and the JSON body, so an
// expected create call has to append them, as the created lambda in DirCreateParents does.
constexpr const char* kCreateDir = "POST /api/metric-platform/directory/create";
// The project goes into the query as given, without escaping, so use IDs here that need none.
std::string treeKey(std::string_view project) {
  return "GET /api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=" + std::string(project);
}

// Root 经营指标 (d0) holding 广告分析 (d1) and 投放 (d2) with another 广告分析 (d3).
constexpr const char* kTree = R"({"success":true,"data":{
  "id":"d0","name":"经营指标","contents":[
    {"id":"d1","name":"广告分析"},
    {"dirId":"d2","dirName":"投放","contents":[{"id":"d3","name":"广告分析"}]}
  ]}})";

// GoogleTest builds a new fixture for each test, so routes, calls, output and the counter start
// empty. Within one test they are shared by all cases. Member order matters: api is initialized
// from fake, and env takes the address of out, so both sources must be declared first.
class ProjectDirTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeRequester> fake = std::make_shared<FakeRequester>();
  apiClient api{fake};
  // Counts how often a command asked env for a client. Zero is a stronger result than an empty
  // calls list, since it shows that the command ended before it even obtained a transport.
  int clientsMade = 0;
  std::ostringstream out;
  // Commands get a fresh apiClient copied from api on each request for one, while tests of the
  // resolvers pass api directly. The lambda reads the fixture through this, so env must not be
  // used beyond the fixture's lifetime.
  CommandEnv env{.out = &out, .client = [this]() -> Result<std::shared_ptr<apiClient>> {
                    ++clientsMade;
                    return std::make_shared<apiClient>(api);
                  }};
};

// ---- project lists ---------------------------------------------------------

TEST(MetricProjectList, FirstKeyHoldingAList) {
  struct Case {
    const char* response;
    std::optional<std::vector<std::string>> ids;  // nullopt: no list at all
  };
  // A key whose value is not a list is passed over: with data an object and list an array, the
  // result comes from list. When response and list both hold arrays, response wins. Non-object
  // items are dropped, so [1,"x",{"id":"i"},null] leaves just i. An empty array still counts as a
  // list and must stay distinct from finding none.
  const Case cases[] = {
      {R"({"data":[{"id":"a"},{"id":"b"}]})", std::vector<std::string>{"a", "b"}},
      {R"({"data":{"x":1},"list":[{"id":"l"}]})", std::vector<std::string>{"l"}},
      {R"({"response":[{"id":"r"}],"list":[{"id":"l"}]})", std::vector<std::string>{"r"}},
      {R"({"items":[1,"x",{"id":"i"},null]})", std::vector<std::string>{"i"}},
      {R"({"contents":[]})", std::vector<std::string>{}},
      {R"({"data":null,"result":"ok"})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = metricProjectList(parsed(c.response));
    // Presence is compared first, so both optionals agree before either is dereferenced below. A
    // case that expects no list ends at the continue.
    ASSERT_EQ(got.has_value(), c.ids.has_value()) << c.response;
    if (!got) continue;
    std::vector<std::string> ids;
    // value() throws in nlohmann::json when it is called on something other than an object, so
    // this line depends on metricProjectList having filtered out the other items.
    for (const auto& p : *got) ids.push_back(p.value("id", ""));
    EXPECT_EQ(ids, *c.ids) << c.response;
  }
}

TEST(ParseMetricProjects, ListsAndFailures) {
  // An empty list is a valid answer, unlike a response without a list, which is the first error
  // case below.
  auto empty = parseMetricProjects(R"({"data":[]})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  struct Case {
    const char* response;
    const char* error;
  };
  // In the second case the n of "not" starts the literal null, so the parser complains at the o
  // where it expects a u. The last case carries a usable data list on purpose: the failed envelope
  // has to be noticed before the list is looked at.
  const Case cases[] = {
      {R"({"data":{}})", "指标主题响应格式不正确"},
      {"not json", "解析指标主题响应失败: invalid character 'o' in literal null (expecting 'u')"},
      // A failed list read is not an empty project list.
      {R"({"success":false,"error":{"message":"无权限"},"data":[]})", "获取指标主题失败: 无权限"},
  };
  for (const auto& c : cases) {
    auto got = parseMetricProjects(c.response);
    ASSERT_FALSE(got.has_value()) << c.response;
    EXPECT_EQ(got.error().message(), c.error);
  }
}

// ---- projects by name ------------------------------------------------------

TEST_F(ProjectDirTest, ResolveProjectByName) {
  // The entries set up one situation each: 经营指标 is a duplicate where one entry lacks a dirId, 重复
  // is a duplicate where both have one, 孤儿 has an empty ID, and 财务 is stored with blanks around
  // it.
  fake->routes[kProjects] = R"({"data":[
    {"id":"p1","name":"经营指标","dirId":"r1"},
    {"id":"p2","name":"经营指标"},
    {"id":"","name":"孤儿","dirId":"r0"},
    {"id":"p3","name":" 财务 ","dirId":"r3"},
    {"id":"p4","name":"Sales","dirId":"r4"},
    {"id":"p5","name":"重复","dirId":"r5"},
    {"id":"p6","name":"重复","dirId":"r6"}
  ]})";
  struct Case {
    const char* name;
    const char* id;     // empty: expect error
    const char* dirID;
    const char* error;
  };
  // Both sides are trimmed: 财务 finds the stored " 财务 ", and "  Sales\t" finds Sales. Case still
  // matters, so sales finds nothing. Duplicates are an error that lists the candidates in response
  // order, and the 根目录 part is left out for a project without a dirId, as with p2.
  const Case cases[] = {
      {"财务", "p3", "r3", ""},
      {"  Sales\t", "p4", "r4", ""},
      {"sales", "", "",
       "未找到名称为 \"sales\" 的指标主题，请先用 zururirodo project 确认主题名称或改用 "
       "--project-id"},
      // A project without an ID is never a candidate.
      {"孤儿", "", "",
       "未找到名称为 \"孤儿\" 的指标主题，请先用 zururirodo project 确认主题名称或改用 "
       "--project-id"},
      {"经营指标", "", "",
       "当前环境下存在多个名称为 \"经营指标\" 的指标主题，请改用 --project-id 精确指定:\n"
       "- 经营指标 (p1, 根目录 r1)\n"
       "- 经营指标 (p2)"},
      {"重复", "", "",
       "当前环境下存在多个名称为 \"重复\" 的指标主题，请改用 --project-id 精确指定:\n"
       "- 重复 (p5, 根目录 r5)\n"
       "- 重复 (p6, 根目录 r6)"},
  };
  for (const auto& c : cases) {
    auto got = resolveMetricProjectByName(api, c.name);
    // An empty expected ID marks an error case, so error is read only here and dirID only below.
    if (*c.id == '\0') {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    // GoogleTest evaluates the streamed message only when the assertion fails, so error() is
    // reached only if there is no value.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->ID, c.id);
    EXPECT_EQ(got->DirID, c.dirID);
  }
}

TEST_F(ProjectDirTest, ResolveProjectByNameFailures) {
  struct Case {
    Result<std::string> response;
    const char* error;
  };
  // Each stage has its own wording: a transport failure and a rejected envelope are reported as a
  // failed fetch, a truncated body as a failed parse. The last body contains a project named x,
  // the very name asked for, yet success=false makes it an error. With no server message to show,
  // the raw response is quoted.
  const Case cases[] = {
      {fail("exit status 1"), "获取指标主题失败: exit status 1"},
      {std::string("{"), "解析指标主题响应失败: unexpected end of JSON input"},
      {std::string(R"({"success":false,"data":[{"id":"p1","name":"x"}]})"),
       "获取指标主题失败: 服务端返回 success=false; 响应: "
       R"({"success":false,"data":[{"id":"p1","name":"x"}]})"},
  };
  for (const auto& c : cases) {
    fake->routes[kProjects] = c.response;
    auto got = resolveMetricProjectByName(api, "x");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST_F(ProjectDirTest, RootDirFromListThenTree) {
  // p1 has its root in the list, p2 appears twice with a dirId only on the second entry, and p3
  // has none. The IDs p4 to p6 used further down are not listed at all.
  fake->routes[kProjects] = R"({"data":[
    {"id":"p1","name":"a","dirId":"r1"},
    {"id":"p2","name":"b"},
    {"id":"p2","name":"b again","dirId":"ignored"},
    {"id":"p3","name":"c"}
  ]})";
  // The root ID is found under dirId here, while kTree names it id; both spellings are accepted.
  fake->routes[treeKey("p2")] = R"({"data":{"dirId":"root2","name":"b"}})";
  fake->routes[treeKey("p3")] = R"({"data":{"name":"c","contents":[]}})";

  auto r1 = resolveMetricProjectRootDir(api, "p1");
  ASSERT_TRUE(r1.has_value());
  EXPECT_EQ(*r1, "r1");
  EXPECT_THAT(fake->calls, ElementsAre(kProjects));

  // Only the first project with the ID counts; without its dirId the tree decides.
  fake->calls.clear();
  auto r2 = resolveMetricProjectRootDir(api, "p2");
  ASSERT_TRUE(r2.has_value());
  EXPECT_EQ(*r2, "root2");
  // The list is read first and the tree second, and the tree request is made only because the
  // first p2 entry has no dirId.
  EXPECT_THAT(fake->calls, ElementsAre(kProjects, treeKey("p2")));

  auto r3 = resolveMetricProjectRootDir(api, "p3");
  ASSERT_FALSE(r3.has_value());
  // The message quotes the unwrapped data object rather than the whole response. Its keys are
  // sorted, so contents comes before name although the route gives them the other way round.
  EXPECT_EQ(r3.error().message(), R"(主题 p3 目录树响应缺少根目录 ID: {"contents":[],"name":"c"})");

  // p4 is missing from the project list, yet the outcome is the tree's error. An ID unknown to the
  // list is thus not rejected there but passed on to the tree lookup.
  fake->routes[treeKey("p4")] = fail("timeout");
  auto r4 = resolveMetricProjectRootDir(api, "p4");
  ASSERT_FALSE(r4.has_value());
  EXPECT_EQ(r4.error().message(), "获取主题 p4 根目录失败: timeout");

  fake->routes[treeKey("p5")] = std::string("[");
  auto r5 = resolveMetricProjectRootDir(api, "p5");
  ASSERT_FALSE(r5.has_value());
  EXPECT_EQ(r5.error().message(), "解析主题 p5 目录树响应失败: unexpected end of JSON input");

  // A failed tree read is not mistaken for a tree; whatever it carries is ignored.
  fake->routes[treeKey("p6")] = R"({"success":false,"error":{"message":"无权限"},"id":"x"})";
  auto r6 = resolveMetricProjectRootDir(api, "p6");
  ASSERT_FALSE(r6.has_value());
  EXPECT_EQ(r6.error().message(), "获取主题 p6 根目录失败: 无权限");
}

// ---- directory trees -------------------------------------------------------

TEST(FindMetricDirectories, TreeOrderWithPaths) {
  // The search works on the tree itself, so the data envelope is removed first.
  const json tree = unwrapAPIResponse(parsed(kTree));
  struct Case {
    const char* name;
    std::vector<std::string> found;  // "path (id)"
  };
  // Paths start at the root and are joined with " / ", which is what tells the two 广告分析
  // directories apart in error messages. The searched name is trimmed, and a blank one matches
  // nothing.
  const Case cases[] = {
      {"广告分析", {"经营指标 / 广告分析 (d1)", "经营指标 / 投放 / 广告分析 (d3)"}},
      {" 投放 ", {"经营指标 / 投放 (d2)"}},
      {"经营指标", {"经营指标 (d0)"}},  // the root itself counts
      {"广告", {}},                      // exact names only
      {"", {}},
      {"  ", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& cand : findMetricDirectoriesByName(tree, c.name)) {
      got.push_back(cand.Path + " (" + cand.ID + ")");
    }
    EXPECT_EQ(got, c.found) << c.name;
  }
}

TEST(FindMetricDirectories, OddNodes) {
  // A node without an ID is no candidate but its children are walked; a node
  // without a name adds nothing to the path; non-object items are skipped.
  const json tree = parsed(R"({"contents":[
    "junk", 7, null,
    {"name":"x","contents":[{"id":"c1","name":"x"}]},
    {"id":"c2","name":"x","contents":"not a list"},
    {"id":"c3","dirName":"x","name":""}
  ]})");
  std::vector<std::string> got;
  for (const auto& cand : findMetricDirectoriesByName(tree, "x")) {
    got.push_back(cand.Path + " (" + cand.ID + ")");
  }
  // c1 shows that its parent, which has no ID, still lends its name to the path, while the
  // nameless root adds nothing. It comes before c2 although it lies deeper, so the walk is depth
  // first. c2 keeps its own match despite the unusable contents, and c3 is matched through dirName
  // because its name is empty.
  EXPECT_THAT(got, ElementsAre("x / x (c1)", "x (c2)", "x (c3)"));

  std::vector<metricDirectoryCandidate> none;
  // The walker appends to the vector it is given, and a null tree leaves that vector as it was.
  walkMetricDirectoryCandidates(nullptr, {}, "x", none);
  EXPECT_TRUE(none.empty());
}

TEST(MetricDirTreeContains, IDsAnywhereInTheTree) {
  const json tree = parsed(R"({"id":"d0","contents":[
    {"dirId":"d1","contents":[{"id":" d2 "}, "d9", {"dirId":5}]},
    {"id":"", "dirId":"d3"}
  ]})");
  struct Case {
    const char* id;
    bool want;
  };
  // Stored IDs are compared as trimmed text, so " d2 " matches d2 and the number 5 matches "5". An
  // empty id falls back to dirId, which is how d3 is found. The bare string "d9" is not a node,
  // and neither a prefix nor another letter case counts.
  const Case cases[] = {
      {"d0", true}, {"d1", true}, {"d2", true}, {"d3", true}, {"5", true},
      {"d9", false}, {"", false}, {"D1", false}, {"d", false},
  };
  for (const auto& c : cases) EXPECT_EQ(metricDirTreeContains(tree, c.id), c.want) << c.id;
  EXPECT_FALSE(metricDirTreeContains(nullptr, "d0"));
}

TEST_F(ProjectDirTest, ResolveDirectoryByName) {
  fake->routes[treeKey("p1")] = kTree;
  auto one = resolveMetricDirectoryByName(api, "p1", "投放");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, "d2");

  // Two matches are never settled by taking the first, because a new directory could then land
  // under the wrong parent. The full paths and IDs in the message let the user choose.
  auto several = resolveMetricDirectoryByName(api, "p1", "广告分析");
  ASSERT_FALSE(several.has_value());
  EXPECT_EQ(several.error().message(),
            "主题 p1 下存在多个名称为 \"广告分析\" 的目录，请改用 --parent-dir-id 精确指定:\n"
            "- 经营指标 / 广告分析 (d1)\n"
            "- 经营指标 / 投放 / 广告分析 (d3)");

  auto none = resolveMetricDirectoryByName(api, "p1", "不存在");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(),
            "主题 p1 下未找到名称为 \"不存在\" 的父目录，请先用 zururirodo tree 确认目录名称或改用 "
            "--parent-dir-id");

  fake->routes[treeKey("p2")] = fail("boom");
  auto failed = resolveMetricDirectoryByName(api, "p2", "x");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "获取主题 p2 目录树失败: boom");
}

TEST_F(ProjectDirTest, ValidateDirectoryID) {
  fake->routes[treeKey("p1")] = kTree;
  // d3 sits two levels below the root, so this passes only if the check descends into nested
  // contents.
  EXPECT_TRUE(validateMetricDirectoryID(api, "p1", "d3").has_value());

  struct Case {
    const char* project;
    Result<std::string> tree;
    const char* dir;
    const char* error;
  };
  // The check exists because, as the first message says, the server accepts an unknown parent and
  // silently files the directory under the root. That message stands alone, while problems in
  // reading the tree get the prefix 目录校验失败 in front of the resolver's own text.
  const Case cases[] = {
      {"p1", std::string(kTree), "d7",
       "parent-dir-id=d7 未在主题 p1 的指标目录树中找到；服务端对无效目录不报错而是静默落到根目录，"
       "请用 zururirodo tree 确认目录 id"},
      {"p2", fail("exit status 2"), "d1", "目录校验失败: 获取主题 p2 目录树失败: exit status 2"},
      {"p3", std::string("{x"), "d1",
       "目录校验失败: 解析主题 p3 目录树响应失败: invalid character 'x' looking for beginning of "
       "object key string"},
      // A failed check never passes, even when its body happens to name the directory.
      {"p4", std::string(R"({"result":"fail","data":{"id":"d1"}})"), "d1",
       "目录校验失败: 获取主题 p4 目录树失败: 服务端返回 result=\"fail\"; 响应: "
       R"({"result":"fail","data":{"id":"d1"}})"},
  };
  for (const auto& c : cases) {
    fake->routes[treeKey(c.project)] = c.tree;
    auto got = validateMetricDirectoryID(api, c.project, c.dir);
    ASSERT_FALSE(got.has_value()) << c.project;
    EXPECT_EQ(got.error().message(), c.error);
  }
}

// ---- dir-create plan and body ----------------------------------------------

TEST(MetricDirCreateDryRunSteps, StepsPerInput) {
  const std::string projects = "GET /api/metric-platform/projects";
  const std::string create = "POST /api/metric-platform/directory/create";
  auto tree = [](std::string_view p) {
    return "GET /api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=" + std::string(p);
  };
  struct Case {
    const char* project;
    const char* projectName;
    const char* parentID;
    const char* parentName;
    std::vector<std::string> steps;
  };
  // A given parent ID needs no tree step and a given project ID with a parent name needs no
  // project list. With neither parent flag both reads are planned, since the root may have to come
  // from the tree. A project known only by name puts its placeholder into the tree path.
  const Case cases[] = {
      {"p1", "", "d1", "", {create}},
      {"p1", "", "", "广告", {tree("p1"), create}},
      {"p1", "", "", "", {projects, tree("p1"), create}},
      {"<resolved project by name>", "经营", "d1", "", {projects, create}},
      {"<resolved project by name>", "经营", "", "广告",
       {projects, tree("<resolved project by name>"), create}},
      {"<resolved project by name>", "经营", "", "",
       {projects, tree("<resolved project by name>"), create}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& s : metricDirCreateDryRunSteps(c.project, c.projectName, c.parentID,
                                                    c.parentName)) {
      // A step holds method and path and nothing else, so a new key in the plan fails here.
      ASSERT_EQ(s.size(), 2u);
      got.push_back(s["method"].get<std::string>() + " " + s["path"].get<std::string>());
    }
    EXPECT_EQ(got, c.steps) << c.project << "|" << c.projectName << "|" << c.parentID << "|"
                            << c.parentName;
  }
}

TEST(MetricDirCreateBody, Fields) {
  // The compact form has its keys in sorted order, which the longer expected bodies in this file
  // rely on too.
  EXPECT_EQ(jsonx::compact(metricDirCreateBody("广告", "d1")),
            R"({"dirType":"METRIC_PLATFORM","name":"广告","parentDirId":"d1"})");
}

// ---- project-create --------------------------------------------------------

TEST_F(ProjectDirTest, ProjectCreateBodyDefaults) {
  struct Case {
    const char* icon;
    const char* color;
    const char* body;
  };
  // Blank values count as not given and fall back to the defaults; other values are trimmed, so "
  // chart " is sent as chart. The name is trimmed in the same way.
  const Case cases[] = {
      {"  ", "\t", R"({"icon":"finance_subject","iconColor":"#1A827F","name":"经营"})"},
      {"", "", R"({"icon":"finance_subject","iconColor":"#1A827F","name":"经营"})"},
      {" chart ", " #000 ", R"({"icon":"chart","iconColor":"#000","name":"经营"})"},
  };
  for (const auto& c : cases) {
    fake->calls.clear();
    fake->routes["POST /api/metric-platform/projects"] = R"({"success":true,"data":{"id":"p9"}})";
    // Output builds up across cases, so without this reset the second comparison would see two
    // results.
    out.str("");
    auto st = projectCreateRun(projectOpts(" 经营 ", c.icon, c.color), env);
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_THAT(fake->calls,
                ElementsAre(std::string("POST /api/metric-platform/projects ") + c.body));
    // What is printed is the data part of the response, indented by two spaces and ended with a
    // newline.
    EXPECT_EQ(out.str(), "{\n  \"id\": \"p9\"\n}\n");
  }
}

TEST_F(ProjectDirTest, ProjectCreateDryRunAndErrors) {
  auto st = projectCreateRun(projectOpts("经营", "finance_subject", "#1A827F", true), env);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(out.str(),
            "{\n"
            "  \"body\": {\n"
            "    \"icon\": \"finance_subject\",\n"
            "    \"iconColor\": \"#1A827F\",\n"
            "    \"name\": \"经营\"\n"
            "  },\n"
            "  \"dryRun\": true,\n"
            "  \"steps\": [\n"
            "    {\n"
            "      \"method\": \"POST\",\n"
            "      \"path\": \"/api/metric-platform/projects\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(clientsMade, 0);

  auto empty = projectCreateRun(projectOpts(" \u3000"), env);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "主题名称不能为空");
  EXPECT_EQ(clientsMade, 0);

  fake->routes["POST /api/metric-platform/projects"] = fail("exit status 1");
  auto failed = projectCreateRun(projectOpts("x"), env);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "创建指标主题失败: exit status 1");

  // The transport succeeds here and only the envelope reports failure. The command must treat both
  // alike, with the same prefix and the server's message.
  fake->routes["POST /api/metric-platform/projects"] =
      R"({"success":false,"error":{"message":"名称重复"}})";
  auto rejected = projectCreateRun(projectOpts("x"), env);
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().message(), "创建指标主题失败: 名称重复");
}

// ---- dir-create ------------------------------------------------------------

TEST_F(ProjectDirTest, DirCreateInputChecksComeFirst) {
  struct Case {
    DirCreateOptions opts;
    const char* error;
  };
  // A blank flag counts as absent, so " " and "\t" together mean that no project was given. The
  // characters / ? # are refused because IDs become part of a URL path or query. The last case
  // sets dryRun, showing that a dry run goes through the same checks.
  const Case cases[] = {
      {dirOpts(" ", "p1", "", "", ""), "目录名称不能为空"},
      {dirOpts("a", "p1", "经营", "", ""),
       "--project-id 与 --project-name 只能指定一个"},
      {dirOpts("a", " ", "\t", "", ""),
       "请通过 --project-id 或 --project-name 指定指标主题"},
      {dirOpts("a", "p/1", "", "", ""), "project_id 不能包含 / ? #"},
      {dirOpts("a", "p1", "", "d1", "x"),
       "--parent-dir-id 与 --parent-dir-name 只能指定一个"},
      {dirOpts("a", "", "经营", "d?1", ""),
       "parent_dir_id 不能包含 / ? #"},
      {dirOpts("a", "p#1", "", "", "", true), "project_id 不能包含 / ? #"},
  };
  for (const auto& c : cases) {
    auto st = dirCreateRun(c.opts, env);
    ASSERT_FALSE(st.has_value()) << c.error;
    EXPECT_EQ(st.error().message(), c.error);
  }
  EXPECT_EQ(clientsMade, 0);
  EXPECT_TRUE(fake->calls.empty());
  EXPECT_EQ(out.str(), "");
}

TEST_F(ProjectDirTest, DirCreateDryRunResolvesNothing) {
  struct Case {
    DirCreateOptions opts;
    const char* plan;  // compact
  };
  const Case cases[] = {
      {dirOpts("广告", "p1", "", "d9", "", true),
       R"({"body":{"dirType":"METRIC_PLATFORM","name":"广告","parentDirId":"d9"},"dryRun":true,)"
       R"("steps":[{"method":"POST","path":"/api/metric-platform/directory/create"}]})"},
      {dirOpts("广告", "", " 经营 ", "", " 投放 ", true),
       R"({"body":{"dirType":"METRIC_PLATFORM","name":"广告",)"
       R"("parentDirId":"\u003cresolved parent dir by name\u003e","parentDirName":"投放",)"
       R"("projectName":"经营"},"dryRun":true,"steps":[)"
       R"({"method":"GET","path":"/api/metric-platform/projects"},)"
       R"({"method":"GET","path":"/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=)"
       R"(\u003cresolved project by name\u003e"},)"
       R"({"method":"POST","path":"/api/metric-platform/directory/create"}]})"},
      {dirOpts("广告", "p1", "", "", "", true),
       R"({"body":{"dirType":"METRIC_PLATFORM","name":"广告",)"
       R"("parentDirId":"\u003cresolved project root dir\u003e"},"dryRun":true,"steps":[)"
       R"({"method":"GET","path":"/api/metric-platform/projects"},)"
       R"({"method":"GET","path":"/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=p1"},)"
       R"({"method":"POST","path":"/api/metric-platform/directory/create"}]})"},
  };
  for (const auto& c : cases) {
    out.str("");
    auto st = dirCreateRun(c.opts, env);
    ASSERT_TRUE(st.has_value()) << st.error().message();
    // Parsing and compacting again removes the indentation, so the comparison is about content
    // only.
    EXPECT_EQ(jsonx::compact(parsed(out.str())), c.plan);
  }
  EXPECT_EQ(clientsMade, 0);
  EXPECT_TRUE(fake->calls.empty());
}

TEST_F(ProjectDirTest, DirCreateParents) {
  fake->routes[kProjects] = R"({"data":[
    {"id":"p1","name":"经营指标","dirId":"r1"},
    {"id":"p2","name":"无根","dirId":""}
  ]})";
  fake->routes[treeKey("p1")] = kTree;
  fake->routes[treeKey("p2")] = R"({"data":{"id":"r2","name":"无根"}})";
  fake->routes[kCreateDir] = R"({"success":true,"data":{"id":"new"}})";
  // Builds the create call as Do records it: the route key, a space, then the body with the
  // expected parent.
  auto created = [](std::string_view parent) {
    return std::string(kCreateDir) + R"( {"dirType":"METRIC_PLATFORM","name":"新目录","parentDirId":")" +
           std::string(parent) + R"("})";
  };
  struct Case {
    DirCreateOptions opts;
    std::vector<std::string> calls;
  };
  // For 无根 the project list is read twice: once to turn the name into p2, then again by the root
  // lookup, which finds an empty dirId and goes on to the tree for r2. A parent ID is checked
  // against the tree before the POST, and a parent name is resolved from that same tree.
  const Case cases[] = {
      // By project name without a parent: the list's dirId, no tree read.
      {dirOpts("新目录", "", "经营指标", "", ""), {kProjects, created("r1")}},
      // By project ID without a parent: the list, and the tree only without a dirId.
      {dirOpts("新目录", "p1", "", "", ""), {kProjects, created("r1")}},
      {dirOpts("新目录", "p2", "", "", ""), {kProjects, treeKey("p2"), created("r2")}},
      {dirOpts("新目录", "", "无根", "", ""), {kProjects, kProjects, treeKey("p2"), created("r2")}},
      {dirOpts(" 新目录 ", "p1", "", "", "投放"),
       {treeKey("p1"), created("d2")}},
      {dirOpts("新目录", "", "经营指标", " d3 ", ""),
       {kProjects, treeKey("p1"), created("d3")}},
  };
  for (const auto& c : cases) {
    fake->calls.clear();
    out.str("");
    auto st = dirCreateRun(c.opts, env);
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_EQ(fake->calls, c.calls);
    EXPECT_EQ(out.str(), "{\n  \"id\": \"new\"\n}\n");
  }
}

TEST_F(ProjectDirTest, DirCreateStopsBeforeWriting) {
  fake->routes[kProjects] = R"({"data":[
    {"id":"p1","name":"经营指标","dirId":"r1"},
    {"id":"p2","name":"经营指标","dirId":"r2"}
  ]})";
  fake->routes[treeKey("p1")] = kTree;
  // The create route would succeed, so a command that wrongly went on to write would return
  // success and fail the test.
  fake->routes[kCreateDir] = R"({"success":true})";
  struct Case {
    DirCreateOptions opts;
    const char* error;
  };
  const Case cases[] = {
      {dirOpts("x", "p1", "", "", "广告分析"),
       "主题 p1 下存在多个名称为 \"广告分析\" 的目录，请改用 --parent-dir-id 精确指定:\n"
       "- 经营指标 / 广告分析 (d1)\n"
       "- 经营指标 / 投放 / 广告分析 (d3)"},
      {dirOpts("x", "p1", "", "elsewhere", ""),
       "parent-dir-id=elsewhere 未在主题 p1 的指标目录树中找到；服务端对无效目录不报错而是静默落到根"
       "目录，请用 zururirodo tree 确认目录 id"},
      {dirOpts("x", "", "经营指标", "", ""),
       "当前环境下存在多个名称为 \"经营指标\" 的指标主题，请改用 --project-id 精确指定:\n"
       "- 经营指标 (p1, 根目录 r1)\n"
       "- 经营指标 (p2, 根目录 r2)"},
  };
  for (const auto& c : cases) {
    fake->calls.clear();
    auto st = dirCreateRun(c.opts, env);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.error);
    for (const auto& call : fake->calls) EXPECT_THAT(call, ::testing::Not(HasSubstr("POST")));
  }
  EXPECT_EQ(out.str(), "");

  fake->routes[kCreateDir] = fail("exit status 1");
  // d1 is part of kTree, so the parent check passes and the error can come only from the create
  // request.
  auto failed = dirCreateRun(dirOpts("x", "p1", "", "d1", ""), env);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "创建指标目录失败: exit status 1");
}

}  // namespace
}  // namespace zururirodo::commands
