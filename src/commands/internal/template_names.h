#pragma once
// The normalizer's NameSource over the platform client: the attribute
// configuration, the project list, directory trees and dataset searches,
// each read through the sibling CLI and checked like every other read.
#include <nlohmann/json_fwd.hpp>

#include <map>
#include <string>
#include <vector>

#include "commands/internal/command.h"
#include "metrictemplate/normalize.h"

namespace zururirodo::commands {

class platformNames final : public metrictemplate::NameSource {
 public:
  // The client is asked of env only when the first read is due.
  explicit platformNames(CommandEnv& env) : env_(env) {}

  // Sends the wave's reads not yet held in one batch (a wave of one waits
  // for its call) and holds the answers for the calls.
  void Prefetch(const std::vector<metrictemplate::NameRead>& wave) override;
  Result<std::vector<metrictemplate::BizAttrConfig>> BizAttrs() override;
  Result<std::vector<metrictemplate::NamedID>> Projects() override;
  Result<metrictemplate::DirectoryTree> Directories(const std::string& projectID) override;
  Result<std::vector<metrictemplate::NamedID>> Datasets(const std::string& name) override;

 private:
  // The response to read: the held answer (dropped once taken), else the
  // request sent now.
  Result<std::string> answer(apiClient& client, const metrictemplate::NameRead& read);

  CommandEnv& env_;
  std::map<metrictemplate::NameRead, Result<std::string>> held_;
};

// A directory tree response's root flattened: every node with an ID and a
// non-empty path (names from the root, joined with "/"), parents first.
metrictemplate::DirectoryTree flattenDirectoryTree(const nlohmann::json& root);

// Every object at or below root, depth first (an object before its members,
// members in key order, list items in order), with a non-empty name and a
// non-empty id, resourceId or dsId: its name and the first of those IDs.
std::vector<metrictemplate::NamedID> collectNameIDMaps(const nlohmann::json& root);

}  // namespace zururirodo::commands
