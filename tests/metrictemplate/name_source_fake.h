/*
 * Lets tests run name lookups without a real source: each read passes through one recording step
 * before it touches its table, so a test can check which reads happened, in what order, and what
 * follows when one fails.
 */
#pragma once
// A NameSource answering from tables and recording each read ("attrs",
// "projects", "tree <id>", "datasets <name>"); failOn names the read that
// fails with "boom <read>".
#include <map>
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
  // The call is logged before the failure check, so a failing read appears in calls too. An empty
  // failOn matches nothing, since no recorded text is empty.
  Status record(std::string call) {
    calls.push_back(call);
    if (call == failOn) return fail("boom " + call);
    return {};
  }
};

}  // namespace zururirodo::metrictemplate
