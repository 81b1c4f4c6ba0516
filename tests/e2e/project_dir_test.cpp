// `project-create` and `dir-create` against the fake sibling CLI: the exact
// requests sent, what is printed, and the checks that stop before any request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

using Strings = std::vector<std::string>;

// One path serves two requests: GET lists the projects and POST creates one, so the routes and the
// expected argv differ by method alone.
const std::string kProjects = "/api/metric-platform/projects";
const std::string kCreateDir = "/api/metric-platform/directory/create";
// The query is part of the path, so a tree request for another project would not equal this
// string.
const std::string kTreeP1 = "/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=p1";

// Project p1 (root d0) holds 广告分析 twice: directly and under 投放.
constexpr const char* kTree = R"({"success":true,"data":{"id":"d0","name":"经营指标","contents":[
  {"id":"d1","name":"广告分析"},
  {"dirId":"d2","dirName":"投放","contents":[{"id":"d3","name":"广告分析"}]}]}})";
// p1 has the root d0 that kTree also has, which lets a test resolve the project here and its
// folders there. p2 and p3 share a name, and p3 has no dirId, so its line in the ambiguity message
// lacks the root directory part.
constexpr const char* kProjectList = R"({"success":true,"data":[
  {"id":"p1","name":"经营指标","dirId":"d0"},
  {"id":"p2","name":"重名","dirId":"r2"},
  {"id":"p3","name":"重名"}]})";

// GoogleTest builds a new fixture object for each test, so routes and logged calls of one test do
// not reach the next.
class ProjectDir : public ::testing::Test {
 protected:
  zrtest::FakeSibling fake;

  // Passes on the fixture's own fake, so routes a test has added before the call are in place
  // while the refusal is checked.
  void expectStopped(const Strings& args, const std::string& error) {
    zrtest::expectStoppedBeforeSending(fake, args, error);
  }
};

// Blanks around the name are trimmed, and an icon or colour of blanks alone counts as not given,
// so both defaults are sent.
TEST_F(ProjectDir, ProjectCreateSendsDefaultsForBlankIcons) {
  fake.addRoute("POST", kProjects, R"({"success":true,"data":{"id":"p9","name":"经营<新>"}})");
  auto r = fake.run({"project-create", " 经营<新> ", "--icon", "  ", "--icon-color", " "});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 1u);
  // The body is not in the argument list: --stdin announces it and it is read from standard input,
  // which the next check compares.
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "POST", kProjects, "--stdin"}));
  EXPECT_EQ(calls[0].stdinText,
            R"({"icon":"finance_subject","iconColor":"#1A827F","name":"经营\u003c新\u003e"})");
  EXPECT_EQ(calls[0].env["NORVANE_REQUEST_COMMAND"], "project-create");
  // Just the data object of the response is printed, indented by two blanks, without the success
  // envelope. The name is escaped as in the request.
  EXPECT_EQ(r.out, "{\n  \"id\": \"p9\",\n  \"name\": \"经营\\u003c新\\u003e\"\n}\n");
}

// No route is registered, and the plan is printed all the same. The given icon is kept while the
// colour falls back to its default.
TEST_F(ProjectDir, ProjectCreateDryRunSendsNothing) {
  auto r = fake.run({"project-create", "经营", "--icon", "chart", "--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n"
            "  \"body\": {\n"
            "    \"icon\": \"chart\",\n"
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
  EXPECT_TRUE(fake.invocations().empty());
}

// The refusals cover blank names, options that exclude each other, a project ID of blanks alone,
// which counts as missing, and IDs with characters that have a meaning in a URL.
TEST_F(ProjectDir, ChecksStopBeforeAnyRequest) {
  expectStopped({"project-create", " "}, "主题名称不能为空");
  expectStopped({"dir-create", " ", "--project-id", "p1"}, "目录名称不能为空");
  expectStopped({"dir-create", "a", "--project-id", "p1", "--project-name", "经营指标"},
                "--project-id 与 --project-name 只能指定一个");
  expectStopped({"dir-create", "a", "--project-id", " "},
                "请通过 --project-id 或 --project-name 指定指标主题");
  expectStopped({"dir-create", "a", "--project-id", "p/1"}, "project_id 不能包含 / ? #");
  expectStopped({"dir-create", "a", "--project-id", "p1", "--parent-dir-id", "d1",
                 "--parent-dir-name", "投放"},
                "--parent-dir-id 与 --parent-dir-name 只能指定一个");
  // The project is given by name, which would need a lookup, yet the bad parent ID is reported
  // without one. Checks of the arguments therefore have to run before names are resolved.
  expectStopped({"dir-create", "a", "--project-name", "经营指标", "--parent-dir-id", "d#1"},
                "parent_dir_id 不能包含 / ? #");
}

// The name 广告分析 matches d1 and d3 in kTree. Both are listed with their path from the root, in tree
// order, so the user can pick an ID.
TEST_F(ProjectDir, AmbiguousParentNameListsBothPathsAndCreatesNothing) {
  fake.addRoute("GET", kTreeP1, kTree);
  // The create route is there on purpose: a create sent by mistake would be answered, and the call
  // count below would then show it.
  fake.addRoute("POST", kCreateDir, R"({"success":true})");
  auto r = fake.run({"dir-create", "新目录", "--project-id", "p1", "--parent-dir-name", "广告分析"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: 主题 p1 下存在多个名称为 \"广告分析\" 的目录，请改用 --parent-dir-id 精确指定:\n"
            "- 经营指标 / 广告分析 (d1)\n"
            "- 经营指标 / 投放 / 广告分析 (d3)\n");
  auto calls = fake.invocations();
  // A single call means the tree was read and nothing was sent after it. The assertion also guards
  // the index on the next line.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", kTreeP1}));
}

// d77 is not in kTree. By the expected message the server reports no error for such an ID and
// files the new directory under the root, so the command has to check the ID against the tree
// before it creates.
TEST_F(ProjectDir, ParentIDOutsideTheProjectTreeCreatesNothing) {
  fake.addRoute("GET", kTreeP1, kTree);
  fake.addRoute("POST", kCreateDir, R"({"success":true})");
  auto r = fake.run({"dir-create", "新目录", "--project-id", "p1", "--parent-dir-id", "d77"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Error: parent-dir-id=d77 未在主题 p1 的指标目录树中找到；服务端对无效目录不报错而是静默"
            "落到根目录，请用 zururirodo tree 确认目录 id\n");
  auto calls = fake.invocations();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", kTreeP1}));
}

// Three ways to name the target, each with its own number of requests: project name plus parent ID
// takes three, project name alone takes two, and project ID plus parent name takes two.
TEST_F(ProjectDir, CreatesUnderTheResolvedParent) {
  fake.addRoute("GET", kProjects, kProjectList);
  fake.addRoute("GET", kTreeP1, kTree);
  fake.addRoute("POST", kCreateDir, R"({"success":true,"data":{"id":"d9","name":"新目录"}})");

  // By project name and parent ID: the list, the tree check, the create.
  auto r = fake.run({"dir-create", " 新目录 ", "--project-name", " 经营指标 ", "--parent-dir-id",
                     "d3"});
  // The padded names " 新目录 " and " 经营指标 " still match and are sent trimmed.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"id\": \"d9\",\n  \"name\": \"新目录\"\n}\n");
  auto calls = fake.invocations();
  // The order is fixed by the data: the list turns the project name into p1, the tree for p1
  // confirms d3, and the create then uses d3 as parentDirId.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", kProjects}));
  EXPECT_EQ(calls[1].argv, (Strings{"fetch", "GET", kTreeP1}));
  EXPECT_EQ(calls[2].argv, (Strings{"fetch", "POST", kCreateDir, "--stdin"}));
  EXPECT_EQ(calls[2].stdinText, R"({"dirType":"METRIC_PLATFORM","name":"新目录","parentDirId":"d3"})");
  // The sibling process gets the name of the command that caused the request through this
  // variable.
  EXPECT_EQ(calls[2].env["NORVANE_REQUEST_COMMAND"], "dir-create");

  // By project name without a parent: the list's root directory, no tree read.
  fake.clearLog();
  // The log was cleared, so indexes start at 0 again, while the routes stay in force. The parent
  // d0 comes from the dirId of p1 in the project list.
  auto root = fake.run({"dir-create", "根下", "--project-name", "经营指标"});
  ASSERT_EQ(root.exitCode, 0) << root.err;
  calls = fake.invocations();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (Strings{"fetch", "GET", kProjects}));
  EXPECT_EQ(calls[1].stdinText, R"({"dirType":"METRIC_PLATFORM","name":"根下","parentDirId":"d0"})");

  // By parent name: the one 投放.
  fake.clearLog();
  // The project ID is given, so the project list is not needed. 投放 stands in kTree under dirId and
  // dirName instead of id and name, and d2 in the body shows that this spelling is understood as
  // well.
  auto named = fake.run({"dir-create", "子目录", "--project-id", "p1", "--parent-dir-name", "投放"});
  ASSERT_EQ(named.exitCode, 0) << named.err;
  calls = fake.invocations();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].stdinText, R"({"dirType":"METRIC_PLATFORM","name":"子目录","parentDirId":"d2"})");
}

// Two projects match 重名, so the run stops after the list with one request. For p3 the message
// leaves out the root directory instead of showing an empty one.
TEST_F(ProjectDir, AmbiguousProjectNameListsBoth) {
  fake.addRoute("GET", kProjects, kProjectList);
  auto r = fake.run({"dir-create", "x", "--project-name", "重名"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Error: 当前环境下存在多个名称为 \"重名\" 的指标主题，请改用 --project-id 精确指定:\n"
            "- 重名 (p2, 根目录 r2)\n"
            "- 重名 (p3)\n");
  EXPECT_EQ(fake.invocations().size(), 1u);
}

// Neither run has a route. The first shows that a dry run takes d9 as given, without checking it
// against the tree.
TEST_F(ProjectDir, DirCreateDryRuns) {
  auto byID = fake.run({"dir-create", "广告", "--project-id", "p1", "--parent-dir-id", "d9",
                        "--dry-run"});
  ASSERT_EQ(byID.exitCode, 0) << byID.err;
  EXPECT_EQ(byID.out,
            "{\n"
            "  \"body\": {\n"
            "    \"dirType\": \"METRIC_PLATFORM\",\n"
            "    \"name\": \"广告\",\n"
            "    \"parentDirId\": \"d9\"\n"
            "  },\n"
            "  \"dryRun\": true,\n"
            "  \"steps\": [\n"
            "    {\n"
            "      \"method\": \"POST\",\n"
            "      \"path\": \"/api/metric-platform/directory/create\"\n"
            "    }\n"
            "  ]\n"
            "}\n");

  auto byName = fake.run({"dir-create", "广告", "--project-name", "经营指标", "--dry-run"});
  ASSERT_EQ(byName.exitCode, 0) << byName.err;
  EXPECT_EQ(byName.out,
            "{\n"
            "  \"body\": {\n"
            "    \"dirType\": \"METRIC_PLATFORM\",\n"
            "    \"name\": \"广告\",\n"
            "    \"parentDirId\": \"\\u003cresolved project root dir\\u003e\",\n"
            "    \"projectName\": \"经营指标\"\n"
            "  },\n"
            "  \"dryRun\": true,\n"
            "  \"steps\": [\n"
            "    {\n"
            "      \"method\": \"GET\",\n"
            "      \"path\": \"/api/metric-platform/projects\"\n"
            "    },\n"
            "    {\n"
            "      \"method\": \"GET\",\n"
            "      \"path\": \"/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId="
            "\\u003cresolved project by name\\u003e\"\n"
            "    },\n"
            "    {\n"
            "      \"method\": \"POST\",\n"
            "      \"path\": \"/api/metric-platform/directory/create\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
  // Covers both dry runs, as the log was not cleared between them.
  EXPECT_TRUE(fake.invocations().empty());
}

// A response with success=false must end the command with the server's message. Read as an empty
// list, it would claim that the project does not exist, which is a different answer for the user.
TEST_F(ProjectDir, FailedListIsNotAnEmptyList) {
  fake.addRoute("GET", kProjects, R"({"success":false,"error":{"message":"登录已过期"}})");
  auto r = fake.run({"dir-create", "x", "--project-name", "经营指标"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: 获取指标主题失败: 登录已过期\n");
  // The failed list is the last request: no tree is read and nothing is created.
  EXPECT_EQ(fake.invocations().size(), 1u);
}

}  // namespace
