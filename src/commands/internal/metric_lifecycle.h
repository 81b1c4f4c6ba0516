#pragma once
// `create`, `edit <metric_id>` and `delete <metric_id>` of atomic metrics, and
// the platform-check predicates they share with the batch commands: the save
// precheck (conflicting definitions), the update-impact check and the
// delete-impact check.
#include <functional>
#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "commands/internal/api_client.h"
#include "cobrax/cobrax.h"
#include "commands/internal/command.h"
#include "commands/internal/shared_flags.h"

namespace zururirodo::commands {

// ---- check predicates -----------------------------------------------------------------

// Null: false; boolean: itself; object/list: has a member; text: not blank
// after trimming; any number (0 included): true.
bool jsonValueNonEmpty(const nlohmann::json& value);

// True when some object at any depth has a key whose lower-cased form
// contains "conflict" or "duplicate" and whose value is non-empty.
bool hasMetricSavePrecheckConflicts(const nlohmann::json& value);
// The same search for keys containing "affected".
bool hasMetricAffectedResources(const nlohmann::json& value);
// An object whose hasChanged is the boolean false has no impact; otherwise
// hasMetricAffectedResources.
bool hasMetricUpdateImpact(const nlohmann::json& value);

// Number of items of a list; 0 for anything else (absent included).
std::size_t metricAffectedResourceCount(const nlohmann::json* value);
// affectedMetrics or affectedCards of a delete-impact result has an item.
bool hasMetricDeleteAffectedResources(const nlohmann::json& impact);

// A boolean `publish` decides; absent or any other kind means true.
bool metricShouldRunSavePrecheck(const nlohmann::json& body);

// ---- platform checks --------------------------------------------------------------------

// The save precheck's result object. The response must pass the success
// envelope first, so a failed check can never read as "no conflicts".
Result<nlohmann::json> runMetricSavePrecheck(metricPrecheckClient& client,
                                             const nlohmann::json& body);
// The update-impact check's result object, envelope checked the same way.
Result<nlohmann::json> runMetricUpdateImpact(metricUpdateImpactClient& client, std::string_view id,
                                             const nlohmann::json& body);

// ---- paths and dry-run steps ------------------------------------------------------------

// Planned-step paths (the ID as given, unescaped).
std::string metricDetailPath(std::string_view id);
std::string metricCreatePath();
std::string metricSavePrecheckPath();
std::string metricUpdatePath(std::string_view id);
std::string metricUpdateImpactPath(std::string_view id);
std::string metricDeleteImpactPath(std::string_view id);
std::string metricDeletePath(std::string_view id);
// ---- commands ---------------------------------------------------------------------------

struct MetricCreateOptions {
  BodyInput body{};
  bool dryRun = false;
  bool confirm = false;
};

struct MetricEditOptions {
  std::string id{};  // <metric_id> as given
  BodyInput body{};
  bool replace = false;
  bool dryRun = false;
  bool confirm = false;
};

using MetricDeleteOptions = DeleteOptions;

Status metricCreateRun(const MetricCreateOptions& opts, CommandEnv& env);
Status metricEditRun(const MetricEditOptions& opts, CommandEnv& env);
Status metricDeleteRun(const MetricDeleteOptions& opts, CommandEnv& env);

std::unique_ptr<cobrax::Command> newMetricCreateCmd(CommandEnv& env,
                                                    CommandRun<MetricCreateOptions> runF = {});
std::unique_ptr<cobrax::Command> newMetricEditCmd(CommandEnv& env,
                                                  CommandRun<MetricEditOptions> runF = {});
std::unique_ptr<cobrax::Command> newMetricDeleteCmd(CommandEnv& env,
                                                    CommandRun<MetricDeleteOptions> runF = {});

}  // namespace zururirodo::commands
