#pragma once
// A NameSource answering from tables and recording each read ("attrs",
// "projects", "tree <id>", "datasets <name>"); failOn names the read that
// fails with "boom <read>". It also records, as a batching source would
// send them, the reads of each announced wave that it does not hold yet
// (held until read once).
#include <map>
#include <set>
#include <string>
#include <vector>

#include "metrictemplate/normalize.h"

namespace zururirodo::metrictemplate {

class FakeNameSource : public NameSource {
 public:
  std::vector<BizAttrConfig> attrs;
  std::vector<NamedID> projects;
  std::map<std::string, DirectoryTree> trees;
  std::map<std::string, std::vector<NamedID>> datasets;
  std::string failOn;
  std::vector<std::string> calls;
  std::vector<std::vector<std::string>> waves;  // non-empty ones only

  void Prefetch(const std::vector<NameRead>& wave) override {
    std::vector<std::string> fresh;
    for (const NameRead& read : wave) {
      std::string name = nameOf(read);
      if (held_.contains(name)) continue;
      held_.insert(name);
      fresh.push_back(std::move(name));
    }
    if (!fresh.empty()) waves.push_back(std::move(fresh));
  }
  static std::string nameOf(const NameRead& read) {
    switch (read.kind) {
      case NameRead::Kind::BizAttrs:
        return "attrs";
      case NameRead::Kind::Projects:
        return "projects";
      case NameRead::Kind::Directories:
        return "tree " + read.arg;
      case NameRead::Kind::Datasets:
        break;
    }
    return "datasets " + read.arg;
  }

  Result<std::vector<BizAttrConfig>> BizAttrs() override {
    if (auto st = record("attrs"); !st) return std::unexpected(st.error());
    return attrs;
  }
  Result<std::vector<NamedID>> Projects() override {
    if (auto st = record("projects"); !st) return std::unexpected(st.error());
    return projects;
  }
  Result<DirectoryTree> Directories(const std::string& projectID) override {
    if (auto st = record("tree " + projectID); !st) return std::unexpected(st.error());
    // An unknown project gives an empty tree, not an error; only failOn produces errors.
    auto it = trees.find(projectID);
    return it == trees.end() ? DirectoryTree{} : it->second;
  }
  Result<std::vector<NamedID>> Datasets(const std::string& name) override {
    if (auto st = record("datasets " + name); !st) return std::unexpected(st.error());
    auto it = datasets.find(name);
    return it == datasets.end() ? std::vector<NamedID>{} : it->second;
  }

 private:
  std::set<std::string> held_;

  Status record(std::string call) {
    held_.erase(call);
    calls.push_back(call);
    if (call == failOn) return fail("boom " + call);
    return {};
  }
};

}  // namespace zururirodo::metrictemplate
