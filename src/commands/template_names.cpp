/*
 * Looks up names on the platform and reduces the answers to plain records: business attributes,
 * metric projects, the directory tree of one project and dataset search hits. A method here gets a
 * client from env_, sends a single request, has the response parsed and checked, then converts it;
 * the first step that fails ends the method with its error. Directories and Datasets pass the
 * unwrapped response to the two free helpers at the end. These copy names and IDs out, so the
 * returned values do not depend on the parsed JSON staying alive.
 */
#include "commands/internal/template_names.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "base/text.h"
#include "commands/internal/api_client.h"
#include "commands/internal/body.h"
#include "commands/internal/json_util.h"
#include "commands/internal/metric_checks.h"
#include "commands/internal/project_dir.h"

namespace zururirodo::commands {

using metrictemplate::DirectoryEntry;
using metrictemplate::DirectoryTree;
using metrictemplate::NamedID;
using nlohmann::json;

namespace {

// Goes into the members of an object even after recording it, so hits are found under whatever
// wrapper keys surround them, and a parent comes before its descendants.
void collectInto(const json& value, std::vector<NamedID>& out) {
  if (value.is_object()) {
    std::string name = stringValue(field(value, "name"));
    std::string id =
        firstStringValue({field(value, "id"), field(value, "resourceId"), field(value, "dsId")});
    if (!name.empty() && !id.empty()) out.push_back({std::move(name), std::move(id)});
    for (const auto& [key, member] : value.items()) collectInto(member, out);
  } else if (value.is_array()) {
    for (const json& item : value) collectInto(item, out);
  }
}

}  // namespace

Result<std::vector<metrictemplate::BizAttrConfig>> platformNames::BizAttrs() {
  auto client = env_.platform();
  if (!client) return std::unexpected(client.error());
  auto response = (*client)->MetricAttrConfig();
  if (!response) return failWrap("读取指标业务属性配置失败: ", response.error());
  // Parsing comes before the envelope check, so a body that cannot be decoded reports its decoding
  // error, while a refusal that still decodes is caught just below.
  auto attrs = parseMetricTemplateBizAttrs(*response);
  if (!attrs) return std::unexpected(attrs.error());
  // A refused read must not pass for an empty configuration, which would
  // drop every required attribute from the check.
  if (auto ok = ensureMutationOK("读取指标业务属性配置", *response); !ok) {
    return std::unexpected(ok.error());
  }
  return attrs;
}

Result<std::vector<NamedID>> platformNames::Projects() {
  auto client = env_.platform();
  if (!client) return std::unexpected(client.error());
  auto response = (*client)->ListMetricProjects();
  if (!response) return failWrap("解析标准模板 ID 时获取指标主题失败: ", response.error());
  auto projects = parseMetricProjects(*response);
  if (!projects) return std::unexpected(projects.error());
  // Projects are copied one for one; unlike collectInto, this does not drop an entry whose name or
  // ID is empty.
  std::vector<NamedID> out;
  out.reserve(projects->size());
  for (const json& p : *projects) {
    out.push_back({stringValue(field(p, "name")), stringValue(field(p, "id"))});
  }
  return out;
}

Result<DirectoryTree> platformNames::Directories(const std::string& projectID) {
  auto client = env_.platform();
  if (!client) return std::unexpected(client.error());
  auto response = (*client)->MetricDirectoryTree(projectID);
  if (!response) {
    return failWrap(fmt::format("解析标准模板 ID 时获取主题 {} 目录树失败: ", projectID),
                    response.error());
  }
  // A refused read must not pass for an empty tree: every path would then be
  // reported as missing and planned for creation.
  auto parsed =
      parseCheckedReadResponse(*response, fmt::format("解析主题 {} 目录树响应失败: ", projectID),
                               fmt::format("解析标准模板 ID 时获取主题 {} 目录树", projectID));
  if (!parsed) return std::unexpected(parsed.error());
  return flattenDirectoryTree(unwrapAPIResponse(*parsed));
}

Result<std::vector<NamedID>> platformNames::Datasets(const std::string& name) {
  auto client = env_.platform();
  if (!client) return std::unexpected(client.error());
  const std::string quoted = text::quote(name);
  auto response = (*client)->SearchWithPagination("DATA_SET", name, "", 20, 0);
  if (!response) {
    return failWrap(fmt::format("解析标准模板 ID 时搜索数据集 {} 失败: ", quoted),
                    response.error());
  }
  // A refused search must not read as "not found".
  auto parsed =
      parseCheckedReadResponse(*response, fmt::format("解析数据集 {} 搜索响应失败: ", quoted),
                               fmt::format("解析标准模板 ID 时搜索数据集 {} ", quoted));
  if (!parsed) return std::unexpected(parsed.error());
  // Hits are not compared with the searched name here, so a caller that needs an exact match has
  // to filter them.
  return collectNameIDMaps(unwrapAPIResponse(*parsed));
}

DirectoryTree flattenDirectoryTree(const json& root) {
  DirectoryTree tree;
  tree.RootID = metricDirNodeID(root);
  // Iterative depth-first walk, parents before children, so a deep tree
  // cannot exhaust the stack.
  struct Item {
    const json* node;
    std::string parentPath;
  };
  std::vector<Item> stack{{&root, {}}};
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    const json& node = *item.node;
    std::string path = std::move(item.parentPath);
    std::string name = metricDirNodeName(node);
    // A nameless node adds no piece: "b" inside a nameless node inside "a" gets the path "a/b".
    if (!name.empty()) path += path.empty() ? name : "/" + name;
    // A nameless node with an ID below "a" is still recorded, with path "a" and an empty name.
    if (std::string id = metricDirNodeID(node); !id.empty() && !path.empty()) {
      tree.Entries.push_back({path, name, std::move(id)});
    }
    if (const json* contents = field(node, "contents"); contents && contents->is_array()) {
      // Pushed in reverse because the stack hands back the last item first: for contents [x, y], x
      // is popped before y, which keeps the tree's own order.
      for (auto it = contents->rbegin(); it != contents->rend(); ++it) {
        if (it->is_object()) stack.push_back({&*it, path});
      }
    }
  }
  return tree;
}

std::vector<NamedID> collectNameIDMaps(const json& root) {
  std::vector<NamedID> out;
  collectInto(root, out);
  return out;
}

}  // namespace zururirodo::commands
