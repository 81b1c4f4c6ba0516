/*
 * Answers the template normalizer's questions about platform names and turns the responses into
 * name and ID records. Prefetch can load several reads in one batch into held_; the lookups then
 * go through answer, which uses up a held response or else calls the client. requestOf and answer
 * describe the same reads in two forms, so a change to one needs the same change in the other.
 */
#include "commands/internal/template_names.h"

#include <fmt/format.h>

#include <algorithm>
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
using metrictemplate::NameRead;
using nlohmann::json;

namespace {

// Records an object before descending into its members, so parents precede nested entries.
// {"name":"a","id":"1","items":[{"name":"b","dsId":"2"}]} gives (a, 1), then (b, 2). An object
// lacking a name or an ID is skipped, but its members are still searched.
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

Result<platformRequest> requestOf(const NameRead& read) {
  switch (read.kind) {
    case NameRead::Kind::BizAttrs:
      return metricAttrConfigRequest();
    case NameRead::Kind::Projects:
      return listMetricProjectsRequest();
    case NameRead::Kind::Directories:
      return metricDirectoryTreeRequest(read.arg);
    case NameRead::Kind::Datasets:
      break;
  }
  // These arguments must equal those of the direct search in answer, or a prefetched result could
  // differ from a direct one.
  return searchWithPaginationRequest("DATA_SET", read.arg, "", 20, 0);
}

}  // namespace

void platformNames::Prefetch(const std::vector<NameRead>& wave) {
  std::vector<NameRead> reads;
  for (const NameRead& read : wave) {
    // Drops reads that are already held or repeated. A wave of A, A, B with B held leaves only A,
    // which is too few for a batch.
    if (held_.contains(read) || std::find(reads.begin(), reads.end(), read) != reads.end()) {
      continue;
    }
    reads.push_back(read);
  }
  // A single read is left to answer, which fetches it when it is asked for.
  if (reads.size() < 2) return;
  // Without a client nothing is fetched; the first call reports why.
  auto client = env_.platform();
  if (!client) return;
  std::vector<Result<platformRequest>> requests;
  requests.reserve(reads.size());
  for (const NameRead& read : reads) requests.push_back(requestOf(read));
  std::vector<batchAnswer> answers = (*client)->DoBatch(requests);
  // Answers are matched to reads by position, so requests must keep the order of reads. A read
  // without an answer stays out of held_ and is fetched directly later.
  for (std::size_t i = 0; i < reads.size() && i < answers.size(); ++i) {
    held_.insert_or_assign(reads[i], std::move(answers[i].response));
  }
}

Result<std::string> platformNames::answer(apiClient& client, const NameRead& read) {
  if (auto it = held_.find(read); it != held_.end()) {
    // A held response, failed or not, serves once. It is moved out and erased, so asking again
    // goes to the platform.
    Result<std::string> held = std::move(it->second);
    held_.erase(it);
    return held;
  }
  switch (read.kind) {
    case NameRead::Kind::BizAttrs:
      return client.MetricAttrConfig();
    case NameRead::Kind::Projects:
      return client.ListMetricProjects();
    case NameRead::Kind::Directories:
      return client.MetricDirectoryTree(read.arg);
    case NameRead::Kind::Datasets:
      break;
  }
  return client.SearchWithPagination("DATA_SET", read.arg, "", 20, 0);
}

Result<std::vector<metrictemplate::BizAttrConfig>> platformNames::BizAttrs() {
  auto client = env_.platform();
  if (!client) return std::unexpected(client.error());
  auto response = answer(**client, {NameRead::Kind::BizAttrs, {}});
  if (!response) return failWrap("读取指标业务属性配置失败: ", response.error());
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
  auto response = answer(**client, {NameRead::Kind::Projects, {}});
  if (!response) return failWrap("解析标准模板 ID 时获取指标主题失败: ", response.error());
  auto projects = parseMetricProjects(*response);
  if (!projects) return std::unexpected(projects.error());
  std::vector<NamedID> out;
  out.reserve(projects->size());
  // Nothing is filtered here, unlike in collectInto: the result has one entry for each parsed
  // project.
  for (const json& p : *projects) {
    out.push_back({stringValue(field(p, "name")), stringValue(field(p, "id"))});
  }
  return out;
}

Result<DirectoryTree> platformNames::Directories(const std::string& projectID) {
  auto client = env_.platform();
  if (!client) return std::unexpected(client.error());
  auto response = answer(**client, {NameRead::Kind::Directories, projectID});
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
  // Only the error texts use the quoted form; the search gets the name as given.
  const std::string quoted = text::quote(name);
  auto response = answer(**client, {NameRead::Kind::Datasets, name});
  if (!response) {
    return failWrap(fmt::format("解析标准模板 ID 时搜索数据集 {} 失败: ", quoted),
                    response.error());
  }
  // A refused search must not read as "not found".
  auto parsed =
      parseCheckedReadResponse(*response, fmt::format("解析数据集 {} 搜索响应失败: ", quoted),
                               fmt::format("解析标准模板 ID 时搜索数据集 {} ", quoted));
  if (!parsed) return std::unexpected(parsed.error());
  return collectNameIDMaps(unwrapAPIResponse(*parsed));
}

DirectoryTree flattenDirectoryTree(const json& root) {
  DirectoryTree tree;
  tree.RootID = metricDirNodeID(root);
  // Iterative depth-first walk, parents before children, so a deep tree
  // cannot exhaust the stack.
  struct Item {
    // Points into the caller's JSON, which must stay unchanged during the walk. The path is a
    // separate copy for each item.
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
    // The root's name counts as well: root "A" with child "B" gives "A" and "A/B". A node without
    // a name adds nothing, so its children continue the parent's path.
    if (!name.empty()) path += path.empty() ? name : "/" + name;
    // A node without an ID gets no entry, but its children are still visited and carry its name in
    // their paths.
    if (std::string id = metricDirNodeID(node); !id.empty() && !path.empty()) {
      tree.Entries.push_back({path, name, std::move(id)});
    }
    if (const json* contents = field(node, "contents"); contents && contents->is_array()) {
      // The stack returns the last item first, so pushing backwards keeps siblings in document
      // order: for [x, y], y is pushed first and x is visited first.
      for (auto it = contents->rbegin(); it != contents->rend(); ++it) {
        if (it->is_object()) stack.push_back({&*it, path});
      }
    }
  }
  return tree;
}

// Duplicates are kept, so a caller may find the same name more than once.
std::vector<NamedID> collectNameIDMaps(const json& root) {
  std::vector<NamedID> out;
  collectInto(root, out);
  return out;
}

}  // namespace zururirodo::commands
