#pragma once
// `batch online` and `batch offline`: metric drafts brought online one
// after the other (an item's checks may depend on an earlier item being
// online) and metrics taken offline with all requests sent together, one
// report item per metric in input order. A failed or blocked item never
// stops the others, and nothing already written is rolled back; the whole
// report is printed before the command decides its exit status.
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cobrax/cobrax.h"
#include "commands/internal/api_client.h"
#include "commands/internal/command.h"

namespace zururirodo::commands {

// ---- report records ---------------------------------------------------------------------

struct metricBatchStep {
  std::string method;
  std::string path;
};

// Empty texts, an empty step list and a null or empty detail are left out of
// the printed item.
struct metricBatchItemResult {
  std::string id;
  std::string subType;  // online only: the draft's type, trimmed and upper case
  std::string status;   // succeeded, failed, blocked, planned
  std::string stage;
  std::string message;
  std::vector<metricBatchStep> steps;  // planned items only
  nlohmann::json detail;               // blocked items only: the check result
};

struct metricBatchResult {
  std::string schemaVersion = "1.0";
  std::string operation;  // online, offline
  bool dryRun = false;
  std::size_t requested = 0;
  std::size_t succeeded = 0;
  std::size_t failed = 0;
  std::size_t blocked = 0;
  std::size_t planned = 0;
  std::vector<metricBatchItemResult> items;
};

inline constexpr const char* kMetricBatchIncomplete = "批量指标操作未全部成功";

// The printed forms, keys in their fixed order.
nlohmann::ordered_json metricBatchItemJSON(const metricBatchItemResult& item);
nlohmann::ordered_json metricBatchResultJSON(const metricBatchResult& result);

metricBatchResult newMetricBatchResult(std::string_view operation, bool dryRun, std::size_t ids);
// The item with status failed and the error's message; stage and id kept.
metricBatchItemResult failedMetricBatchItem(metricBatchItemResult item, const Error& err);
// Counts the item's status and appends it.
void appendMetricBatchItem(metricBatchResult& result, metricBatchItemResult item);

// ---- input ------------------------------------------------------------------------------

// The `ids` of an ID file ({"ids":[...]}; the key matched ignoring case, the
// last of several such keys wins, null reads as no IDs). Anything else that
// is not that shape is an error in encoding/json's words.
Result<std::vector<std::string>> decodeMetricBatchInput(std::string_view text);

// The IDs to process, from --id entries or from the --file ID file: trimmed,
// checked for use in a path, first occurrence kept. No IDs is an error.
Result<std::vector<std::string>> readMetricBatchIDs(const std::vector<std::string>& entries,
                                                    std::string_view file);

// ---- drafts and payloads ------------------------------------------------------------------

// ensureMutationOK, then the result object of the response.
Result<nlohmann::json> decodeMetricBatchObject(std::string_view action, std::string_view response);

// Field IDs of a list: an object gives its fdId or else its id, a text gives
// itself trimmed; empty contributions and other items are skipped. Anything
// but a list gives none.
std::vector<std::string> metricFieldIDs(const nlohmann::json& list);

// {fdId, publicDimensionId} mappings of a publicDimensionMap object, in key
// order, and whether there is any. value may be absent.
std::pair<nlohmann::json, bool> metricPublicDimensionMappings(const nlohmann::json* value);

// The update body the platform's web page sends for a draft; type is the
// draft's type, upper case. A body without subType is an error.
Result<nlohmann::json> metricDraftToUpdatePayload(const nlohmann::json& draft,
                                                  std::string_view type);

// ---- runs ---------------------------------------------------------------------------------

metricBatchItemResult runMetricBatchOnlineItem(metricBatchClient& client, std::string_view id,
                                               bool dryRun, bool confirm);
metricBatchResult runMetricBatchOnline(metricBatchClient& client,
                                       const std::vector<std::string>& ids, bool dryRun,
                                       bool confirm);
// client may be null for a dry run, which sends nothing. The offline
// requests go out together (OfflineMetrics); an item whose request got no
// answer, because the run carrying it broke off, fails with
// unansweredOfflineMessage.
metricBatchResult runMetricBatchOffline(metricBatchClient* client,
                                        const std::vector<std::string>& ids, bool dryRun);

// The message of an item whose offline request got no answer: the run's
// error, then that the metric's state is unknown and `batch offline` may be
// run again for it.
std::string unansweredOfflineMessage(const Error& runError);

// ---- commands -----------------------------------------------------------------------------

struct BatchOnlineOptions {
  std::vector<std::string> ids{};  // --id entries
  std::string file{};              // --file
  bool dryRun = false;
  bool confirm = false;
};

struct BatchOfflineOptions {
  std::vector<std::string> ids{};
  std::string file{};
  bool dryRun = false;
};

// Print the report, then fail with kMetricBatchIncomplete when an item
// failed (online: or was blocked). Input errors and a client that cannot be
// made end the command before any item, without a report.
Status batchOnlineRun(const BatchOnlineOptions& opts, CommandEnv& env);
Status batchOfflineRun(const BatchOfflineOptions& opts, CommandEnv& env);

std::unique_ptr<cobrax::Command> newBatchOnlineCmd(CommandEnv& env,
                                                   CommandRun<BatchOnlineOptions> runF = {});
std::unique_ptr<cobrax::Command> newBatchOfflineCmd(CommandEnv& env,
                                                    CommandRun<BatchOfflineOptions> runF = {});

}  // namespace zururirodo::commands
