/*
 * Creates metric projects and metric directories from the command line and turns the names a user
 * types into the IDs the requests need. Lookups read the project list or a project's directory
 * tree, reduce the JSON to candidates and accept a name only when exactly one candidate matches.
 * dirCreateRun checks its options first, then either prints a plan or resolves the project before
 * the parent directory, since the directory lookup needs a project ID. The command builders bind
 * flags to an options object that the run function later receives.
 */
#include "commands/internal/project_dir.h"

#include <fmt/format.h>

#include <ostream>

#include "base/text.h"
#include "commands/internal/body.h"
#include "commands/internal/json_util.h"
#include "commands/internal/root.h"
#include "jsonx/jsonx.h"

namespace zururirodo::commands {

using nlohmann::json;

namespace {

// These paths only feed the dry-run steps in this file. Real requests go through apiClient methods
// that are not given them, so a change here alters the printed plan and not the request that is
// sent.
constexpr std::string_view kProjectsPath = "/api/metric-platform/projects";
constexpr std::string_view kProjectTreePath =
    "/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=";
constexpr std::string_view kDirCreatePath = "/api/metric-platform/directory/create";
constexpr std::string_view kDefaultIcon = "finance_subject";
constexpr std::string_view kDefaultIconColor = "#1A827F";

// The break goes in front of a line once there is text before it, so the result does not end with
// a newline.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

// Shared by the tolerant and the strict reader of the project list, so both report a bad answer in
// the same words.
Result<json> parseProjectListResponse(std::string_view response) {
  return parseCheckedReadResponse(response, "解析指标主题响应失败: ", "获取指标主题");
}

Result<std::vector<json>> listMetricProjects(apiClient& client) {
  auto resp = client.ListMetricProjects();
  if (!resp) return failWrap("获取指标主题失败: ", resp.error());
  auto parsed = parseProjectListResponse(*resp);
  if (!parsed) return std::unexpected(parsed.error());
  // A response without any list has no candidates.
  return metricProjectList(*parsed).value_or(std::vector<json>{});
}

// The project's tree; `label` names the read in the failure messages
// ("获取主题 p1 目录树" gives "获取主题 p1 目录树失败: ...").
Result<json> fetchProjectTree(apiClient& client, std::string_view projectID,
                              const std::string& label) {
  auto resp = client.MetricDirectoryTree(projectID);
  if (!resp) return failWrap(label + "失败: ", resp.error());
  auto parsed = parseCheckedReadResponse(
      *resp, fmt::format("解析主题 {} 目录树响应失败: ", projectID), label);
  if (!parsed) return std::unexpected(parsed.error());
  // Callers treat the result as the root node and read its ID and `contents` directly, so the
  // response wrapping has to come off here.
  return unwrapAPIResponse(*parsed);
}

}  // namespace

// ---- projects --------------------------------------------------------------

std::optional<std::vector<json>> metricProjectList(const json& response) {
  // The first key that holds an array wins, even when that array is empty. With an object under
  // "data" and an array under "list", "data" is passed over and "list" is used. nullopt means that
  // no key held an array, which is not the same as an empty vector.
  for (std::string_view key : {"data", "response", "list", "items", "contents"}) {
    const json* list = field(response, key);
    if (list == nullptr || !list->is_array()) continue;
    std::vector<json> projects;
    for (const json& item : *list) {
      // Entries that are not objects are dropped, so callers can read fields from the elements
      // without checking their type.
      if (item.is_object()) projects.push_back(item);
    }
    return projects;
  }
  return std::nullopt;
}

// The strict reader: an answer without a project array is an error here, while listMetricProjects
// turns the same answer into an empty list.
Result<std::vector<json>> parseMetricProjects(std::string_view response) {
  auto parsed = parseProjectListResponse(response);
  if (!parsed) return std::unexpected(parsed.error());
  auto projects = metricProjectList(*parsed);
  if (!projects) return fail("指标主题响应格式不正确");
  return std::move(*projects);
}

// Only the wanted name is trimmed; the stored name is compared as it came, so case and spaces
// count. A project without an ID is left out because a later request could not use it. Duplicates
// all stay, in list order, for the caller to judge.
std::vector<metricProjectCandidate> findMetricProjectsByName(const std::vector<json>& projects,
                                                             std::string_view name) {
  const std::string_view want = text::trimSpace(name);
  std::vector<metricProjectCandidate> out;
  for (const json& p : projects) {
    metricProjectCandidate c{
        .ID = stringValue(field(p, "id")),
        .Name = stringValue(field(p, "name")),
        .DirID = stringValue(field(p, "dirId")),
    };
    if (c.Name == want && !c.ID.empty()) out.push_back(std::move(c));
  }
  return out;
}

// Does not choose among equal names. With two projects called "Sales", p1 and p2, the error lists
// "- Sales (p1)" and "- Sales (p2)", each with its root directory when known, and the user has to
// pass an ID instead.
Result<metricProjectCandidate> resolveMetricProjectByName(apiClient& client,
                                                          std::string_view name) {
  auto projects = listMetricProjects(client);
  if (!projects) return std::unexpected(projects.error());
  const std::string want = text::trim(name);
  auto candidates = findMetricProjectsByName(*projects, want);
  if (candidates.size() == 1) return candidates.front();
  if (candidates.empty()) {
    return fail(fmt::format(
        "未找到名称为 {} 的指标主题，请先用 zururirodo project 确认主题名称或改用 --project-id",
        text::quote(want)));
  }
  std::vector<std::string> lines;
  for (const auto& c : candidates) {
    lines.push_back(c.DirID.empty() ? fmt::format("- {} ({})", c.Name, c.ID)
                                    : fmt::format("- {} ({}, 根目录 {})", c.Name, c.ID, c.DirID));
  }
  return fail(fmt::format(
      "当前环境下存在多个名称为 {} 的指标主题，请改用 --project-id 精确指定:\n{}",
      text::quote(want), joinLines(lines)));
}

// Tries the project list first, where dirId already names the root, and reads the tree only when
// the project is not listed or has no dirId. If the list itself cannot be read, the error is
// returned and the tree is not tried.
Result<std::string> resolveMetricProjectRootDir(apiClient& client, std::string_view projectID) {
  auto projects = listMetricProjects(client);
  if (!projects) return std::unexpected(projects.error());
  for (const json& p : *projects) {
    if (stringValue(field(p, "id")) != projectID) continue;
    if (std::string dir = stringValue(field(p, "dirId")); !dir.empty()) return dir;
    break;  // only the first project with this ID counts
  }
  auto tree = fetchProjectTree(client, projectID, fmt::format("获取主题 {} 根目录", projectID));
  if (!tree) return std::unexpected(tree.error());
  std::string root = metricDirNodeID(*tree);
  // Without an ID the root cannot serve as a parent, so the compacted tree goes into the message
  // to show what came back.
  if (root.empty()) {
    return fail(
        fmt::format("主题 {} 目录树响应缺少根目录 ID: {}", projectID, jsonx::compact(*tree)));
  }
  return root;
}

// ---- directory trees -------------------------------------------------------

std::string metricDirNodeID(const json& node) {
  // A node may carry its ID under either key; the order here prefers "id" to "dirId".
  return firstStringValue({field(node, "id"), field(node, "dirId")});
}

std::string metricDirNodeName(const json& node) {
  return firstStringValue({field(node, "name"), field(node, "dirName")});
}

Result<json> fetchMetricProjectDirectoryTree(apiClient& client, std::string_view projectID) {
  return fetchProjectTree(client, projectID, fmt::format("获取主题 {} 目录树", projectID));
}

// Visits a parent before its children. Each call extends its own copy of `path`, so siblings do
// not see each other's names. For a root "Sales" with a child "East", searching for "East" records
// the path "Sales / East".
void walkMetricDirectoryCandidates(const json* node, const std::vector<std::string>& path,
                                   std::string_view name,
                                   std::vector<metricDirectoryCandidate>& out) {
  if (node == nullptr || !node->is_object()) return;
  const std::string nodeName = metricDirNodeName(*node);
  std::vector<std::string> nodePath = path;
  // A nameless node adds nothing to the path, yet its children are still searched.
  if (!nodeName.empty()) nodePath.push_back(nodeName);
  // A match does not end the descent. A directory can hold another of the same name further down,
  // and missing that one would make an ambiguous name look unique.
  if (nodeName == name) {
    if (std::string id = metricDirNodeID(*node); !id.empty()) {
      std::string joined;
      for (const auto& part : nodePath) {
        if (!joined.empty()) joined += " / ";
        joined += part;
      }
      out.push_back({.ID = std::move(id), .Name = nodeName, .Path = std::move(joined)});
    }
  }
  const json* contents = field(*node, "contents");
  if (contents == nullptr || !contents->is_array()) return;
  for (const json& child : *contents) {
    // A child that is not an object is passed as null, which the guard at the top turns into a
    // plain return.
    walkMetricDirectoryCandidates(child.is_object() ? &child : nullptr, nodePath, name, out);
  }
}

std::vector<metricDirectoryCandidate> findMetricDirectoriesByName(const json& tree,
                                                                  std::string_view name) {
  std::vector<metricDirectoryCandidate> out;
  const std::string_view want = text::trimSpace(name);
  // A nameless node has an empty name and would equal an empty search text, so a blank name ends
  // here with no candidates.
  if (want.empty()) return out;
  walkMetricDirectoryCandidates(&tree, {}, want, out);
  return out;
}

// Like the project lookup, accepts a single match only. Candidates are listed by full path because
// their names are all equal and the path is what tells them apart.
Result<std::string> resolveMetricDirectoryByName(apiClient& client, std::string_view projectID,
                                                 std::string_view name) {
  auto tree = fetchMetricProjectDirectoryTree(client, projectID);
  if (!tree) return std::unexpected(tree.error());
  const std::string want = text::trim(name);
  auto candidates = findMetricDirectoriesByName(*tree, want);
  if (candidates.size() == 1) return candidates.front().ID;
  if (candidates.empty()) {
    return fail(fmt::format(
        "主题 {} 下未找到名称为 {} 的父目录，请先用 zururirodo tree 确认目录名称或改用 "
        "--parent-dir-id",
        projectID, text::quote(want)));
  }
  std::vector<std::string> lines;
  for (const auto& c : candidates) lines.push_back(fmt::format("- {} ({})", c.Path, c.ID));
  return fail(fmt::format("主题 {} 下存在多个名称为 {} 的目录，请改用 --parent-dir-id 精确指定:\n{}",
                          projectID, text::quote(want), joinLines(lines)));
}

// Tests both keys rather than the one value metricDirNodeID yields, so a node with id "7" and
// dirId "d7" is found by either. An empty `id` is never found. The search stops at the first hit.
bool metricDirTreeContains(const json* node, std::string_view id) {
  if (node == nullptr || !node->is_object() || id.empty()) return false;
  if (stringValue(field(*node, "id")) == id || stringValue(field(*node, "dirId")) == id) {
    return true;
  }
  const json* contents = field(*node, "contents");
  if (contents == nullptr || !contents->is_array()) return false;
  for (const json& child : *contents) {
    if (child.is_object() && metricDirTreeContains(&child, id)) return true;
  }
  return false;
}

bool metricDirTreeContains(const json& node, std::string_view id) {
  // Passing the address selects the pointer overload, so this does not call itself.
  return metricDirTreeContains(&node, id);
}

// The platform accepts an unknown parent and silently files the new directory under the root, as
// the message below tells the user. Membership is therefore checked before creation, and a tree
// that cannot be read blocks it too.
Status validateMetricDirectoryID(apiClient& client, std::string_view projectID,
                                 std::string_view dirID) {
  auto tree = fetchMetricProjectDirectoryTree(client, projectID);
  if (!tree) return failWrap("目录校验失败: ", tree.error());
  if (metricDirTreeContains(*tree, dirID)) return {};
  return fail(fmt::format(
      "parent-dir-id={} 未在主题 {} 的指标目录树中找到；服务端对无效目录不报错而是静默落到根目录，"
      "请用 zururirodo tree 确认目录 id",
      dirID, projectID));
}

// ---- dir-create / project-create -------------------------------------------

json metricDirCreateDryRunSteps(std::string_view project, std::string_view projectName,
                                std::string_view parentID, std::string_view parentName) {
  // A project ID with no parent gives GET projects, GET tree, POST create. A project name with a
  // parent name gives the same three, and a project ID with a parent name gives GET tree and POST.
  json steps = json::array();
  const std::string treePath = std::string(kProjectTreePath) + std::string(project);
  if (!projectName.empty()) steps.push_back(dryRunStep("GET", kProjectsPath));
  if (!parentName.empty()) {
    steps.push_back(dryRunStep("GET", treePath));
  } else if (parentID.empty()) {
    // Finding the root starts from the project list. With a project name that read is already in
    // the plan, and adding it again would show it twice.
    if (projectName.empty()) steps.push_back(dryRunStep("GET", kProjectsPath));
    steps.push_back(dryRunStep("GET", treePath));
  }
  steps.push_back(dryRunStep("POST", kDirCreatePath));
  return steps;
}

json metricDirCreateBody(std::string_view name, std::string_view parentDirID) {
  return json{
      {"name", std::string(name)},
      {"parentDirId", std::string(parentDirID)},
      {"dirType", "METRIC_PLATFORM"},
  };
}

json metricProjectCreateBody(std::string_view name, std::string_view icon,
                             std::string_view iconColor) {
  // The flags carry the same defaults, but a user can still pass a blank value. An icon of " "
  // trims to nothing and becomes "finance_subject".
  std::string i = text::trim(icon);
  std::string c = text::trim(iconColor);
  return json{
      {"name", text::trim(name)},
      {"icon", i.empty() ? std::string(kDefaultIcon) : i},
      {"iconColor", c.empty() ? std::string(kDefaultIconColor) : c},
  };
}

Status projectCreateRun(const ProjectCreateOptions& opts, CommandEnv& env) {
  const std::string name = text::trim(opts.name);
  if (name.empty()) return fail("主题名称不能为空");
  // Built once, ahead of the branch, so the plan shows the same body the real call sends.
  const json body = metricProjectCreateBody(name, opts.icon, opts.iconColor);
  // Returns before env.client() is called, so a dry run needs no client.
  if (opts.dryRun) {
    json plan = dryRunPlan(json::array({dryRunStep("POST", kProjectsPath)}));
    plan["body"] = body;
    return printJSONValue(*env.out, plan);
  }
  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  auto resp = (*client)->CreateMetricProject(body);
  if (!resp) return failWrap("创建指标主题失败: ", resp.error());
  return printMutationResult(*env.out, "创建指标主题", *resp);
}

// Works from cheap to costly: option checks, then the dry-run exit, then the lookups, and the POST
// last. A bad option or a name that does not resolve therefore creates nothing.
Status dirCreateRun(const DirCreateOptions& opts, CommandEnv& env) {
  const std::string name = text::trim(opts.name);
  if (name.empty()) return fail("目录名称不能为空");

  std::string projectID = text::trim(opts.projectID);
  const std::string projectName = text::trim(opts.projectName);
  // Together with the next test this demands exactly one of ID and name. Both were trimmed above,
  // so a blank option counts as not given.
  if (!projectID.empty() && !projectName.empty()) {
    return fail("--project-id 与 --project-name 只能指定一个");
  }
  if (projectID.empty() && projectName.empty()) {
    return fail("请通过 --project-id 或 --project-name 指定指标主题");
  }
  if (!projectID.empty()) {
    if (auto ok = validatePathParam("project_id", projectID); !ok) return ok;
  }

  const std::string parentID = text::trim(opts.parentDirID);
  const std::string parentName = text::trim(opts.parentDirName);
  // Unlike the project options, both of these may be absent, which selects the project root.
  if (!parentID.empty() && !parentName.empty()) {
    return fail("--parent-dir-id 与 --parent-dir-name 只能指定一个");
  }
  if (!parentID.empty()) {
    if (auto ok = validatePathParam("parent_dir_id", parentID); !ok) return ok;
  }

  if (opts.dryRun) {
    // Nothing is resolved: placeholders stand for what a real run would look up.
    const std::string project = projectName.empty() ? projectID : "<resolved project by name>";
    std::string parent = parentID;
    // With project ID p1 and no parent option, parentDirId in the plan reads "<resolved project
    // root dir>". A parent ID given by the user is shown unchanged.
    if (!parentName.empty()) {
      parent = "<resolved parent dir by name>";
    } else if (parentID.empty()) {
      parent = "<resolved project root dir>";
    }
    json body = metricDirCreateBody(name, parent);
    // These extra keys show which names the placeholders stand for. The real request carries only
    // name, parentDirId and dirType.
    if (!projectName.empty()) body["projectName"] = projectName;
    if (!parentName.empty()) body["parentDirName"] = parentName;
    json plan = dryRunPlan(metricDirCreateDryRunSteps(project, projectName, parentID, parentName));
    plan["body"] = std::move(body);
    return printJSONValue(*env.out, plan);
  }

  auto client = env.client();
  if (!client) return std::unexpected(client.error());

  // Stays empty when the project was given by ID or when its list entry has no dirId; the last
  // branch below then looks the root up.
  std::string rootDirID;
  if (!projectName.empty()) {
    auto project = resolveMetricProjectByName(**client, projectName);
    if (!project) return std::unexpected(project.error());
    projectID = project->ID;
    rootDirID = project->DirID;
  }

  // Parent name comes first, then parent ID, then the project root. projectID must be resolved by
  // this point because the lookups below all take it.
  std::string parent;
  if (!parentName.empty()) {
    auto dir = resolveMetricDirectoryByName(**client, projectID, parentName);
    if (!dir) return std::unexpected(dir.error());
    parent = std::move(*dir);
  } else if (!parentID.empty()) {
    if (auto ok = validateMetricDirectoryID(**client, projectID, parentID); !ok) return ok;
    parent = parentID;
  } else if (!rootDirID.empty()) {
    // The name lookup already delivered the root, so no further request is needed.
    parent = rootDirID;
  } else {
    auto root = resolveMetricProjectRootDir(**client, projectID);
    if (!root) return std::unexpected(root.error());
    parent = std::move(*root);
  }

  auto resp = (*client)->CreateMetricDirectory(metricDirCreateBody(name, parent));
  if (!resp) return failWrap("创建指标目录失败: ", resp.error());
  return printMutationResult(*env.out, "创建指标目录", *resp);
}

// ---- registration ----------------------------------------------------------

namespace {

constexpr const char* kDryRun = "只输出请求方法和请求体，不提交";

}  // namespace

std::unique_ptr<cobrax::Command> newProjectCreateCmd(CommandEnv& env,
                                                     CommandRun<ProjectCreateOptions> runF) {
  // Flags write through raw addresses into this object, and the same shared pointer goes to
  // newCommand. Parsed flags and the positional name thus end up in one set of options; binding
  // the flags to another object would leave the run function without them.
  auto opts = std::make_shared<ProjectCreateOptions>();
  auto cmd = newCommand<ProjectCreateOptions>(
      cobrax::Spec{
          .use = "project-create <name>",
          .shortHelp = "创建指标主题",
          .args = cobrax::exactArgs(1),
      },
      env, opts, projectCreateRun, std::move(runF),
      [](ProjectCreateOptions& o, const cobrax::Command&, const cobrax::Args& args) {
        o.name = args[0];
      });
  cmd->flags().textVar(&opts->icon, "icon", std::string(kDefaultIcon), "主题图标");
  cmd->flags().textVar(&opts->iconColor, "icon-color", std::string(kDefaultIconColor),
                       "主题图标颜色");
  cmd->flags().switchVar(&opts->dryRun, "dry-run", false, kDryRun);
  return cmd;
}

std::unique_ptr<cobrax::Command> newDirCreateCmd(CommandEnv& env,
                                                 CommandRun<DirCreateOptions> runF) {
  auto opts = std::make_shared<DirCreateOptions>();
  auto cmd = newCommand<DirCreateOptions>(
      cobrax::Spec{
          .use = "dir-create <name>",
          .shortHelp = "创建指标目录",
          .args = cobrax::exactArgs(1),
      },
      env, opts, dirCreateRun, std::move(runF),
      [](DirCreateOptions& o, const cobrax::Command&, const cobrax::Args& args) {
        o.name = args[0];
      });
  cobrax::FlagSet& f = cmd->flags();
  // The empty defaults carry meaning: dirCreateRun reads an empty string as "not given". A
  // non-empty default on one of these four would trip the either-or checks or hide the fallback to
  // the project root.
  f.textVar(&opts->projectID, "project-id", "", "指标主题 ID");
  f.textVar(&opts->projectName, "project-name", "", "指标主题名称；同名主题重复时请改用 --project-id");
  f.textVar(&opts->parentDirID, "parent-dir-id", "", "父目录 ID；为空时使用主题根目录");
  f.textVar(&opts->parentDirName, "parent-dir-name", "",
            "父目录名称；同名目录重复时请改用 --parent-dir-id");
  f.switchVar(&opts->dryRun, "dry-run", false, kDryRun);
  return cmd;
}

void addProjectCommands(cobrax::Command& root, CommandEnv& env) {
  root.addCommand(newProjectCreateCmd(env));
  root.addCommand(newDirCreateCmd(env));
}

}  // namespace zururirodo::commands
