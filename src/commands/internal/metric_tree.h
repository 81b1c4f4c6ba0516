#pragma once
// The `metric-tree` group: create, get, rename, move and update-config of
// metric trees, edited in place (never deleted and re-created).
//
// Trees live in the METRIC_TREE directory system. The platform files a tree
// whose parent directory it does not know under the root without saying so,
// so every write naming a parent checks it first and reads the tree back
// afterwards. A root metric without a time dimension cannot carry a tree;
// when no period comparison is configured, a daily one on the root metric's
// time dimension is switched on, dated today in local time.
#include <chrono>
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

struct MetricTreeCreateOptions {
  std::optional<std::string> name{};  // the optional positional argument
  std::string metricID{};
  std::string parentDirID{};
  std::string configFile{};
  std::string file{};
  bool dryRun = false;
};

struct MetricTreeGetOptions {
  std::string id{};  // <metric_tree_id> as given
};

struct MetricTreeRenameOptions {
  std::string id{};
  std::string name{};  // <name> as given
  bool dryRun = false;
};

struct MetricTreeMoveOptions {
  std::string id{};
  std::string parentDirID{};
  bool dryRun = false;
};

struct MetricTreeUpdateConfigOptions {
  std::string id{};
  std::string file{};
  bool dryRun = false;
};

// ---- bodies and configurations ---------------------------------------------

// The create body from --file, or from the name, --metric-id,
// --parent-dir-id and --config-file.
Result<nlohmann::json> buildMetricTreeCreateBody(const MetricTreeCreateOptions& opts);
// metricId, name and parentDirId present; the IDs fit a URL path.
Status validateMetricTreeCreateBody(const nlohmann::json& body);
// Checks and normalizes an object `config`; absent or null passes.
Status normalizeMetricTreeBody(nlohmann::json& body);

// The configuration of a file holding either the bare configuration or
// {"config": {...}}.
Result<nlohmann::json> readMetricTreeConfigFile(std::string_view path);
// Checks the decomposition settings and normalizes them in place.
Status normalizeMetricTreeConfig(nlohmann::json& config);
Status validateMetricTreeOrderBy(const nlohmann::json* value);
// dimensionId becomes dimensionIds: [dimensionId] on every drill-down level.
void normalizeMetricTreeDrillDownLevels(nlohmann::json& dimensionDecomposition);
// value may be null (absent); empty decomposeMode values become "calculation".
Status validateMetricTreeRelationTree(nlohmann::json* value);

// The configuration a create gets when it carries none.
nlohmann::json defaultMetricTreeConfig(std::string_view rootMetricID);

// ---- time comparison -------------------------------------------------------

// Reads the root metric and completes the time comparison of config.
Status prepareMetricTreeConfigForMetric(apiClient& client, std::string_view rootMetricID,
                                        nlohmann::json& config, TimePoint now);
// The payload of the root metric's detail.
Result<nlohmann::json> getMetricTreeRootMetric(apiClient& client, std::string_view metricID);
// The root metric ID recorded in a tree's detail.
Result<std::string> getMetricTreeRootMetricID(apiClient& client, std::string_view treeID);

Status applyMetricTreeDefaultTimeComparison(nlohmann::json& config, const nlohmann::json& rootMetric,
                                            TimePoint now);
// The root metric's timeDim when it is an object with a non-blank fdId.
const nlohmann::json* metricTreeMetricTimeDim(const nlohmann::json& rootMetric);
Error metricTreeMissingTimeDimError(std::string_view metricID, const nlohmann::json& rootMetric);
nlohmann::json buildDefaultMetricTreeTimeComparison(const nlohmann::json& timeDim, TimePoint now);
// YYYY-MM-DD of t in the local time zone (TZ).
std::string metricTreeLocalDate(TimePoint t);

// ---- directories -----------------------------------------------------------

// The payload of GET /api/directory/{dirType}/authorized-tree.
Result<nlohmann::json> fetchMetricDirectoryTree(apiClient& client, std::string_view dirType);
// An empty ID passes; otherwise it must lie in the METRIC_TREE tree.
Status validateMetricTreeParentDir(apiClient& client, std::string_view dirID);
// Reads the tree back after a write; a parent other than expected is an
// error, a read-back that cannot be made only a warning on err.
Status verifyMetricTreeParentAfterWrite(apiClient& client, std::ostream& err,
                                        std::string_view action, std::string_view treeID,
                                        std::string_view expectedParent);
// The first non-empty of names in the payload of a parsed create response.
std::string extractCreatedResourceID(const nlohmann::json& parsed,
                                     const std::vector<std::string_view>& names);

// ---- commands --------------------------------------------------------------
//
// Warnings go to env.err; env.clock() dates the default time comparison.

Status metricTreeCreateRun(const MetricTreeCreateOptions& opts, CommandEnv& env);
Status metricTreeGetRun(const MetricTreeGetOptions& opts, CommandEnv& env);
Status metricTreeRenameRun(const MetricTreeRenameOptions& opts, CommandEnv& env);
Status metricTreeMoveRun(const MetricTreeMoveOptions& opts, CommandEnv& env);
Status metricTreeUpdateConfigRun(const MetricTreeUpdateConfigOptions& opts, CommandEnv& env);

std::unique_ptr<cobrax::Command> newMetricTreeCreateCmd(
    CommandEnv& env, CommandRun<MetricTreeCreateOptions> runF = {});
std::unique_ptr<cobrax::Command> newMetricTreeGetCmd(CommandEnv& env,
                                                     CommandRun<MetricTreeGetOptions> runF = {});
std::unique_ptr<cobrax::Command> newMetricTreeRenameCmd(
    CommandEnv& env, CommandRun<MetricTreeRenameOptions> runF = {});
std::unique_ptr<cobrax::Command> newMetricTreeMoveCmd(CommandEnv& env,
                                                      CommandRun<MetricTreeMoveOptions> runF = {});
std::unique_ptr<cobrax::Command> newMetricTreeUpdateConfigCmd(
    CommandEnv& env, CommandRun<MetricTreeUpdateConfigOptions> runF = {});

}  // namespace zururirodo::commands
