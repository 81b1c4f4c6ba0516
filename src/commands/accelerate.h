#pragma once
// The `accelerate` group: create, edit (in place), delete and re-prioritize a
// metric's query accelerations. Bodies come from a JSON file or standard
// input, from the quick flags, or both, then --set patches; the filter must
// be WebFilterData the platform's pages can show. Nothing is sent before
// every local check has passed.
#include <cstdint>
#include <iosfwd>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "commands/project_dir.h"

namespace zururirodo::commands {

struct AccelerateOptions {
  // The shared --file/--stdin pair, --set and --dry-run.
  std::string file;
  bool stdinBody = false;
  std::vector<std::string> set;
  bool dryRun = false;
  // Quick flags of create and edit.
  std::string dsID;
  std::string fdID;
  std::string aggrType;
  std::vector<std::string> dims;
  std::string timeDim;
  std::string filterJSON;
  std::string filterFile;
  bool replace = false;  // edit
  bool confirm = false;  // delete
  std::vector<std::string> priorities;  // priority: acc_id=number entries
};

using AcceleratePriorities = std::map<std::string, std::int64_t>;

// ---- bodies ----------------------------------------------------------------

// The body from --file/--stdin (or an empty object) with the quick flags
// merged in; with requireNonEmpty an empty result is an error.
Result<nlohmann::json> readAccelerateMutationBody(const AccelerateOptions& opts, std::istream& in,
                                                  bool requireNonEmpty);
// Quick flags that carry a value replace the body's keys of the same name.
Status mergeAccelerateFlagBody(nlohmann::json& body, const AccelerateOptions& opts);
// The value of --filter-json / --filter-file (JSON null included); nullopt
// when neither is given.
Result<std::optional<nlohmann::json>> readAccelerateFilterFlag(const AccelerateOptions& opts);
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
Result<AcceleratePriorities> readAcceleratePriorities(const AccelerateOptions& opts,
                                                      std::istream& in);
// An object of acceleration ID to an integer (a number, whose integer part
// is taken, or a text holding a decimal integer).
Result<AcceleratePriorities> parseAcceleratePriorityMap(const nlohmann::json& value);

// ---- commands --------------------------------------------------------------
//
// id is the positional argument as given; results go to out. The client is
// obtained only when a request is due.

Status runAccelerateCreate(const AccelerateOptions& opts, std::string_view metricID,
                           std::istream& in, std::ostream& out, const apiClientFactory& getClient);
Status runAccelerateEdit(const AccelerateOptions& opts, std::string_view accelerateID,
                         std::istream& in, std::ostream& out, const apiClientFactory& getClient);
Status runAccelerateDelete(const AccelerateOptions& opts, std::string_view accelerateID,
                           std::ostream& out, const apiClientFactory& getClient);
Status runAcceleratePriority(const AccelerateOptions& opts, std::string_view metricID,
                             std::istream& in, std::ostream& out,
                             const apiClientFactory& getClient);

}  // namespace zururirodo::commands
