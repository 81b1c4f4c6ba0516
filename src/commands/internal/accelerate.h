#pragma once
// The `accelerate` group: create, edit (in place), delete and re-prioritize a
// metric's query accelerations. Bodies come from a JSON file or standard
// input, from the quick flags, or both, then --set patches; the filter must
// be WebFilterData the platform's pages can show. Nothing is sent before
// every local check has passed.
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cobrax/cobrax.h"
#include "commands/internal/command.h"
#include "commands/internal/shared_flags.h"

namespace zururirodo::commands {

// The request-body flags create and edit share: --file/--stdin, the quick
// flags and --set.
struct AccelerateBodyOptions {
  std::string file{};
  bool stdinBody = false;
  std::vector<std::string> set{};
  std::string dsID{};
  std::string fdID{};
  std::string aggrType{};
  std::vector<std::string> dims{};
  std::string timeDim{};
  std::string filterJSON{};
  std::string filterFile{};
};

struct AccelerateCreateOptions {
  std::string metricID{};  // <metric_id> as given
  AccelerateBodyOptions body{};
  bool dryRun = false;
};

struct AccelerateEditOptions {
  std::string id{};  // <accelerate_metric_id> as given
  AccelerateBodyOptions body{};
  bool replace = false;
  bool dryRun = false;
};

using AccelerateDeleteOptions = DeleteOptions;

struct AcceleratePriorityOptions {
  std::string metricID{};  // <metric_id> as given
  std::string file{};
  bool stdinBody = false;
  std::vector<std::string> priorities{};  // acc_id=number entries
  bool dryRun = false;
};

using AcceleratePriorities = std::map<std::string, std::int64_t>;

// ---- bodies ----------------------------------------------------------------

// The body from --file/--stdin (or an empty object) with the quick flags
// merged in; with requireNonEmpty an empty result is an error.
Result<nlohmann::json> readAccelerateMutationBody(const AccelerateBodyOptions& opts,
                                                  std::istream& in, bool requireNonEmpty);
// Quick flags that carry a value replace the body's keys of the same name.
Status mergeAccelerateFlagBody(nlohmann::json& body, const AccelerateBodyOptions& opts);
// The value of --filter-json / --filter-file (JSON null included); nullopt
// when neither is given.
Result<std::optional<nlohmann::json>> readAccelerateFilterFlag(
    const AccelerateBodyOptions& opts);
// Required keys, the default applicableDims, and the filter normalized in
// place.
Status validateAccelerateQueryBody(nlohmann::json& body);
// null passes; anything else must normalize as WebFilterData carrying its
// own field metadata.
Status validateAccelerateFilter(nlohmann::json& value);

// The editable body of an acceleration detail.
nlohmann::json metricAccelerateDetailToPayload(const nlohmann::json& detail);
// The fdId of the first object of a list that has a non-empty one.
std::string firstAccelerateFieldID(const nlohmann::json* value);
// Dimension names of a detail's applicableDims: name (else fdId) of object
// items, text items trimmed.
std::vector<std::string> accelerateDimNames(const nlohmann::json* value);
// Entries split at "," "，" and "、", trimmed, empty pieces dropped; order and
// repeats kept.
std::vector<std::string> normalizeAccelerateDims(const std::vector<std::string>& dims);

// ---- priorities ------------------------------------------------------------

// The file's/stdin's priorities, then the --priority entries over them.
Result<AcceleratePriorities> readAcceleratePriorities(const AcceleratePriorityOptions& opts,
                                                      std::istream& in);
// An object of acceleration ID to an integer (a number, whose integer part
// is taken, or a text holding a decimal integer).
Result<AcceleratePriorities> parseAcceleratePriorityMap(const nlohmann::json& value);

// ---- commands --------------------------------------------------------------
//
// The client is obtained only when a request is due.

Status accelerateCreateRun(const AccelerateCreateOptions& opts, CommandEnv& env);
Status accelerateEditRun(const AccelerateEditOptions& opts, CommandEnv& env);
Status accelerateDeleteRun(const AccelerateDeleteOptions& opts, CommandEnv& env);
Status acceleratePriorityRun(const AcceleratePriorityOptions& opts, CommandEnv& env);

std::unique_ptr<cobrax::Command> newAccelerateCreateCmd(
    CommandEnv& env, CommandRun<AccelerateCreateOptions> runF = {});
std::unique_ptr<cobrax::Command> newAccelerateEditCmd(CommandEnv& env,
                                                      CommandRun<AccelerateEditOptions> runF = {});
std::unique_ptr<cobrax::Command> newAccelerateDeleteCmd(
    CommandEnv& env, CommandRun<AccelerateDeleteOptions> runF = {});
std::unique_ptr<cobrax::Command> newAcceleratePriorityCmd(
    CommandEnv& env, CommandRun<AcceleratePriorityOptions> runF = {});

}  // namespace zururirodo::commands
