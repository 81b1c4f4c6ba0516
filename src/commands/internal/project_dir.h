#pragma once
// Metric projects (指标主题) and the METRIC_PLATFORM directory trees inside
// them: the `project-create` and `dir-create` commands, and the strict name
// resolution they share with the metric-tree and template commands.
//
// Names are matched exactly; a name that fits several objects is refused
// with the candidates listed, because the platform would otherwise pick one
// silently. A parent directory given by ID is looked up in the project's
// tree, because the platform files a directory whose parent it cannot find
// under the project's root without telling anyone.
#include <memory>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "commands/internal/api_client.h"
#include "cobrax/cobrax.h"
#include "commands/internal/command.h"

namespace zururirodo::commands {


struct metricProjectCandidate {
  std::string ID;
  std::string Name;
  std::string DirID;  // the project's root directory; may be empty
};

struct metricDirectoryCandidate {
  std::string ID;
  std::string Name;
  std::string Path;  // names from the tree's root down to it, joined by " / "
};

// ---- projects --------------------------------------------------------------

// The project objects of a parsed project-list response: the object items of
// the first of data/response/list/items/contents that holds a list. nullopt
// when none does (which is not the same as an empty list).
std::optional<std::vector<nlohmann::json>> metricProjectList(const nlohmann::json& response);

// The projects of a project-list response text. A response that fails the
// success envelope is an error, not an empty list.
Result<std::vector<nlohmann::json>> parseMetricProjects(std::string_view response);

// Projects whose trimmed `name` equals name exactly and whose `id` is not
// empty, in list order.
std::vector<metricProjectCandidate> findMetricProjectsByName(
    const std::vector<nlohmann::json>& projects, std::string_view name);

// The one project named name; several or none is an error naming them.
Result<metricProjectCandidate> resolveMetricProjectByName(apiClient& client, std::string_view name);

// The root directory of a project: its `dirId` in the project list, else the
// root node of its directory tree.
Result<std::string> resolveMetricProjectRootDir(apiClient& client, std::string_view projectID);

// ---- directory trees -------------------------------------------------------
//
// A node is a JSON object; its ID is the first non-empty of id/dirId, its
// name the first non-empty of name/dirName, its children the object items of
// its `contents` list.

std::string metricDirNodeID(const nlohmann::json& node);
std::string metricDirNodeName(const nlohmann::json& node);

// The directory tree of a project, read through the METRIC_PLATFORM tree
// operation: the result object of the response (its root node). Messages
// name the project: "获取主题 %s 目录树失败: ..." / "解析主题 %s 目录树响应失败: ...".
Result<nlohmann::json> fetchMetricProjectDirectoryTree(apiClient& client,
                                                       std::string_view projectID);

// Directories named name (trimmed; empty finds nothing), in tree order,
// parents before children; the root node counts.
std::vector<metricDirectoryCandidate> findMetricDirectoriesByName(const nlohmann::json& tree,
                                                                  std::string_view name);
// Depth-first walk behind findMetricDirectoriesByName. node may be null (a
// missing node adds nothing); path holds the names above node.
void walkMetricDirectoryCandidates(const nlohmann::json* node, const std::vector<std::string>& path,
                                   std::string_view name,
                                   std::vector<metricDirectoryCandidate>& out);

// The one directory of the project's tree named name.
Result<std::string> resolveMetricDirectoryByName(apiClient& client, std::string_view projectID,
                                                 std::string_view name);

// Whether the tree below node (node included) holds a directory whose id or
// dirId is id. A null node or an empty id holds nothing.
bool metricDirTreeContains(const nlohmann::json* node, std::string_view id);
bool metricDirTreeContains(const nlohmann::json& node, std::string_view id);

// Fails unless dirID lies in the project's directory tree.
Status validateMetricDirectoryID(apiClient& client, std::string_view projectID,
                                 std::string_view dirID);

// ---- dir-create / project-create -------------------------------------------

// The requests a dir-create would make, as [{method, path}]; project is the
// project ID or the by-name placeholder.
nlohmann::json metricDirCreateDryRunSteps(std::string_view project, std::string_view projectName,
                                          std::string_view parentID, std::string_view parentName);

// {name, parentDirId, dirType: METRIC_PLATFORM}.
nlohmann::json metricDirCreateBody(std::string_view name, std::string_view parentDirID);

// {name, icon, iconColor} with the default icon and colour for blank values.
nlohmann::json metricProjectCreateBody(std::string_view name, std::string_view icon,
                                       std::string_view iconColor);

struct ProjectCreateOptions {
  std::string name{};  // the positional argument
  std::string icon{};
  std::string iconColor{};
  bool dryRun = false;
};

struct DirCreateOptions {
  std::string name{};  // the positional argument
  std::string projectID{};
  std::string projectName{};
  std::string parentDirID{};
  std::string parentDirName{};
  bool dryRun = false;
};

Status projectCreateRun(const ProjectCreateOptions& opts, CommandEnv& env);
Status dirCreateRun(const DirCreateOptions& opts, CommandEnv& env);

std::unique_ptr<cobrax::Command> newProjectCreateCmd(CommandEnv& env,
                                                     CommandRun<ProjectCreateOptions> runF = {});
std::unique_ptr<cobrax::Command> newDirCreateCmd(CommandEnv& env,
                                                 CommandRun<DirCreateOptions> runF = {});

}  // namespace zururirodo::commands
