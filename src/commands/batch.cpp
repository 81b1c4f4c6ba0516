/*
 * Takes lists of metric ids online or offline and prints one JSON report for the run. A command
 * first reads and deduplicates the ids, a run loop then yields one item result per id, and the
 * counters kept beside those items decide the command's status once the report is printed. Going
 * online is a sequence for each metric: fetch the draft, reshape it into an update payload, check
 * it, ask the server about conflicts and downstream impact, then write. Going offline hands the
 * whole list to one client call and matches the answers to ids by position. A failure is recorded
 * in its own item and does not stop the others.
 */
#include "commands/internal/batch.h"

#include <fmt/format.h>

#include <ostream>
#include <set>
#include <utility>

#include "base/sys.h"
#include "base/text.h"
#include "cobrax/cobrax.h"
#include "commands/internal/body.h"
#include "commands/internal/json_util.h"
#include "commands/internal/metric_checks.h"
#include "commands/internal/metric_lifecycle.h"
#include "commands/internal/metric_refs.h"
#include "commands/internal/root.h"
#include "jsonx/jsonx.h"

namespace zururirodo::commands {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kMetricsPath = "/api/metric-platform/metrics";

constexpr const char* kPrecheckBlocked = "指标保存前校验发现口径冲突；确认继续请追加 --confirm";
constexpr const char* kImpactBlocked = "上线会影响下游指标或卡片；确认继续请追加 --confirm";
constexpr const char* kOnlineAccepted =
    "上线请求已被服务端接受；若启用了审批，最终状态以服务端审批结果为准";

// Keys of a draft that describe it rather than belong in an update.
constexpr const char* kDraftOnlyKeys[] = {
    "id",      "status",         "dsInfo",      "fdInfos",     "baseMetric",
    "creator", "statisticsData", "dirPath",     "projectName", "hasDraft",
    "uniformResourceType",       "publicDimensionMap",
};

// The path builders here feed only the dry-run steps; real requests go through the client's
// methods. A route that changes in the client has to change here too, or the printed plan no
// longer matches what a run does.
std::string draftPath(std::string_view id) {
  return fmt::format("{}/{}?fromDraft=true", kMetricsPath, id);
}
std::string savePrecheckPath(std::string_view id) {
  return fmt::format("{}/atomic-metrics/{}/save-precheck", kMetricsPath, id);
}
std::string updateImpactPath(std::string_view segment, std::string_view id) {
  return fmt::format("{}/{}/{}/validate-update-impact", kMetricsPath, segment, id);
}
std::string updatePath(std::string_view segment, std::string_view id) {
  return fmt::format("{}/{}/{}", kMetricsPath, segment, id);
}
std::string offlinePath(std::string_view id) {
  return fmt::format("{}/{}/offline", kMetricsPath, id);
}

// ---- items --------------------------------------------------------------------------------

metricBatchItemResult failedItem(metricBatchItemResult item, std::string message) {
  // Goes through the shared failure helper so that a plain message also clears steps and detail.
  return failedMetricBatchItem(std::move(item), Error(std::move(message)));
}

// The stage set by the caller is kept, so the report shows which check stopped the metric, and
// detail carries that check's answer for the user to read before adding --confirm.
metricBatchItemResult blockedItem(metricBatchItemResult item, const char* message, json detail) {
  item.status = "blocked";
  item.message = message;
  item.detail = std::move(detail);
  return item;
}

}  // namespace

// ---- report records -------------------------------------------------------------------------

ordered_json metricBatchItemJSON(const metricBatchItemResult& item) {
  // An ordered_json prints keys in the order they are inserted, so moving these assignments
  // changes the report. Optional keys are left out when empty rather than written as empty values.
  ordered_json out = ordered_json::object();
  out["id"] = item.id;
  if (!item.subType.empty()) out["subType"] = item.subType;
  out["status"] = item.status;
  if (!item.stage.empty()) out["stage"] = item.stage;
  if (!item.message.empty()) out["message"] = item.message;
  // Steps are filled only for planned items, so other items have no steps key.
  if (!item.steps.empty()) {
    ordered_json steps = ordered_json::array();
    for (const metricBatchStep& step : item.steps) {
      ordered_json s = ordered_json::object();
      s["method"] = step.method;
      s["path"] = step.path;
      steps.push_back(std::move(s));
    }
    out["steps"] = std::move(steps);
  }
  // The detail is a platform object: its keys print sorted, as everywhere.
  if (item.detail.is_object() && !item.detail.empty()) out["detail"] = ordered_json(item.detail);
  return out;
}

// Unlike the optional keys of an item, the counters and items are written even when zero or empty.
// The counters agree with items only as long as each item was added through appendMetricBatchItem.
ordered_json metricBatchResultJSON(const metricBatchResult& result) {
  ordered_json out = ordered_json::object();
  out["schemaVersion"] = result.schemaVersion;
  out["operation"] = result.operation;
  out["dryRun"] = result.dryRun;
  out["requested"] = result.requested;
  out["succeeded"] = result.succeeded;
  out["failed"] = result.failed;
  out["blocked"] = result.blocked;
  out["planned"] = result.planned;
  ordered_json items = ordered_json::array();
  for (const metricBatchItemResult& item : result.items) items.push_back(metricBatchItemJSON(item));
  out["items"] = std::move(items);
  return out;
}

// The run functions pass the size of the deduplicated list, so --id a --id a --id b is reported as
// requested 2.
metricBatchResult newMetricBatchResult(std::string_view operation, bool dryRun, std::size_t ids) {
  metricBatchResult result;
  result.operation = std::string(operation);
  result.dryRun = dryRun;
  result.requested = ids;
  result.items.reserve(ids);
  return result;
}

// Marks the item as failed at the stage the caller set last. The id, subType and stage survive,
// while steps and detail are dropped so that no plan or server answer stands beside the error.
metricBatchItemResult failedMetricBatchItem(metricBatchItemResult item, const Error& err) {
  item.status = "failed";
  item.message = err.message();
  item.steps.clear();
  item.detail = json();
  return item;
}

// An item whose status is none of these four strings would be listed but counted nowhere. Since
// printAndSettle looks only at the counters, a new status needs a counter here as well.
void appendMetricBatchItem(metricBatchResult& result, metricBatchItemResult item) {
  if (item.status == "succeeded") {
    ++result.succeeded;
  } else if (item.status == "failed") {
    ++result.failed;
  } else if (item.status == "blocked") {
    ++result.blocked;
  } else if (item.status == "planned") {
    ++result.planned;
  }
  result.items.push_back(std::move(item));
}

// ---- input ----------------------------------------------------------------------------------

// Read the way a Go record with one field `ids` is decoded (jsonx's record
// rules): every member whose key matches ignoring case, in text order.
Result<std::vector<std::string>> decodeMetricBatchInput(std::string_view text) {
  auto members = jsonx::objectMembers(text);
  if (!members) return std::unexpected(members.error());
  std::vector<std::string> ids;
  // Text that parses but yields no member list gives an empty result and not an error;
  // readMetricBatchIDs then reports that no id was given.
  if (!*members) return ids;
  for (const jsonx::Member& m : **members) {
    // Other keys are skipped without complaint, so {"ids":["a"],"note":1} yields just a.
    if (!jsonx::keyIs(m, "ids")) continue;
    if (auto ok = jsonx::decodeStringList(m, ids, "ids"); !ok) return std::unexpected(ok.error());
  }
  return ids;
}

// Takes the ids from one source, repeated --id values or the file, and returns them trimmed,
// unique and in first-seen order: " a", "b", "a" becomes a, b. One bad id rejects the whole list,
// and since both commands call this before they ask for a client, nothing has been sent by then.
Result<std::vector<std::string>> readMetricBatchIDs(const std::vector<std::string>& entries,
                                                    std::string_view file) {
  // Trimmed before the test, so a --file made only of blanks counts as not given.
  const std::string path = text::trim(file);
  if (!entries.empty() && !path.empty()) return fail("--id 与 --file 只能指定一种");

  std::vector<std::string> inputs;
  if (!path.empty()) {
    auto data = sys::readWholeFile(path);
    if (!data) return failWrap("读取批量指标文件失败: ", data.error());
    auto decoded = decodeMetricBatchInput(*data);
    if (!decoded) return failWrap("解析批量指标文件失败: ", decoded.error());
    inputs = std::move(*decoded);
  } else {
    inputs = entries;
  }

  std::vector<std::string> ids;
  std::set<std::string, std::less<>> seen;
  for (const std::string& input : inputs) {
    std::string id = text::trim(input);
    if (id.empty()) return fail("指标 ID 不能为空");
    if (auto ok = validatePathParam("metric_id", id); !ok) return std::unexpected(ok.error());
    // Duplicates are dropped silently after trimming; a repeated metric would otherwise go through
    // its requests twice. The set takes a copy, which leaves id free to be moved into the list.
    if (!seen.insert(id).second) continue;
    ids.push_back(std::move(id));
  }
  // Reached with no flags at all or with a file whose list is empty; a blank entry has already
  // failed in the loop.
  if (ids.empty()) return fail("请至少通过 --id 或 --file 指定一个指标 ID");
  return ids;
}

// ---- drafts and payloads --------------------------------------------------------------------

Result<json> decodeMetricBatchObject(std::string_view action, std::string_view response) {
  // Two steps: the envelope is checked for a reported error first, and only then unwrapped, so the
  // conflict and impact checks never look at a failed answer.
  auto envelope = ensureMutationOK(action, response);
  if (!envelope) return std::unexpected(envelope.error());
  return unwrapAPIResponse(*envelope);
}

namespace {

// The draft that is written back as the update: an answer without one
// ({"success":true,"data":null}) must not become an update built from the
// envelope.
Result<json> decodeMetricBatchDraft(std::string_view id, std::string_view response) {
  const std::string action = fmt::format("获取指标草稿 {}", id);
  auto envelope = ensureMutationOK(action, response);
  if (!envelope) return std::unexpected(envelope.error());
  auto draft = storedRecordOf(*envelope);
  if (!draft) return fail(fmt::format("{}失败: 指标草稿不存在或响应为空", action));
  return std::move(*draft);
}

}  // namespace

// Accepts objects and plain strings in one list: [{"fdId":"a"},{"id":"b"}," c ",5] gives a, b, c.
// Entries without a usable id are skipped, so positions in the result need not match those in the
// input.
std::vector<std::string> metricFieldIDs(const json& list) {
  std::vector<std::string> ids;
  if (!list.is_array()) return ids;
  for (const json& item : list) {
    std::string id;
    if (item.is_object()) {
      id = firstStringValue({field(item, "fdId"), field(item, "id")});
    } else if (item.is_string()) {
      id = text::trim(item.get_ref<const std::string&>());
    }
    if (!id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

// Turns an object keyed by field id into a list of pairs: {"f1":{"id":"d1"},"f2":7} becomes one
// entry with fdId f1 and publicDimensionId d1, the second being skipped because it is not an
// object. The flag is false when nothing usable was found, which lets the caller leave its key
// alone instead of writing an empty list.
std::pair<json, bool> metricPublicDimensionMappings(const json* value) {
  json mappings = json::array();
  if (value == nullptr || !value->is_object() || value->empty()) return {mappings, false};
  // A json object iterates its keys in ascending byte order.
  for (auto it = value->begin(); it != value->end(); ++it) {
    if (!it.value().is_object()) continue;
    std::string id =
        firstStringValue({field(it.value(), "id"), field(it.value(), "publicDimensionId")});
    if (text::isBlank(it.key()) || id.empty()) continue;
    mappings.push_back(json{{"fdId", it.key()}, {"publicDimensionId", std::move(id)}});
  }
  // Read before the move, because a moved-from array can no longer tell whether it had entries.
  const bool any = !mappings.empty();
  return {std::move(mappings), any};
}

// Works on a copy of the draft and replaces nested objects with the bare ids an update carries,
// for example timeDim {"fdId":"t1"} becomes "t1". A value of another shape passes through
// unchanged. The order matters: dsInfo, fdInfos, baseMetric and publicDimensionMap are sources for
// new keys and may be erased only after they were read.
Result<json> metricDraftToUpdatePayload(const json& draft, std::string_view type) {
  json body = cloneJSONMap(draft);
  // If the clone is not an object, an empty one takes its place and ends in the subType error at
  // the bottom.
  if (!body.is_object()) body = json::object();
  body["publish"] = true;

  if (const json* owner = field(body, "businessOwner"); owner && owner->is_object()) {
    // owner points into body, so the id has to be computed before the assignment overwrites the
    // object it is read from; C++17 evaluates the right side of an assignment first.
    body["businessOwner"] = firstStringValue({field(*owner, "uId"), field(*owner, "id")});
  }
  if (const json* timeDim = field(body, "timeDim"); timeDim && timeDim->is_object()) {
    body["timeDim"] = stringValue(field(*timeDim, "fdId"));
  }
  if (const json* dims = field(body, "applicableDims"); dims && dims->is_array()) {
    body["applicableDims"] = metricFieldIDs(*dims);
  }

  // The comparison is exact, so the caller must pass the type in upper case, as
  // runMetricBatchOnlineItem does. A type other than these two gets only the common changes above.
  if (type == "ATOMIC") {
    if (const json* ds = field(body, "dsInfo"); ds && ds->is_object()) {
      body["dsId"] = firstStringValue({field(*ds, "dsId"), field(*ds, "id")});
    }
    // The fdId is derived only when there is no formula, from the first usable entry: fdInfos
    // [7,{"fdId":"f2"}] gives f2. With a formula, an fdId already in the draft stays as it is.
    const json* formula = field(body, "formulaField");
    if (const json* fds = field(body, "fdInfos");
        (formula == nullptr || formula->is_null()) && fds && fds->is_array()) {
      if (auto ids = metricFieldIDs(*fds); !ids.empty()) body["fdId"] = ids.front();
    }
    if (auto [mappings, any] = metricPublicDimensionMappings(field(body, "publicDimensionMap"));
        any) {
      body["applicableDimMappings"] = std::move(mappings);
    }
  } else if (type == "DERIVED") {
    if (const json* base = field(body, "baseMetric"); base && base->is_object()) {
      body["baseMetricId"] = stringValue(field(*base, "id"));
    }
  }

  // Erasing an absent key does nothing, so the list may name keys that a given draft lacks.
  for (const char* key : kDraftOnlyKeys) body.erase(key);
  // The online run has already refused a draft without subType; the check here keeps the rule for
  // a direct caller too.
  if (stringValue(field(body, "subType")).empty()) return fail("指标草稿缺少 subType");
  return body;
}

// ---- runs -----------------------------------------------------------------------------------

metricBatchItemResult runMetricBatchOnlineItem(metricBatchClient& client, std::string_view id,
                                               bool dryRun, bool confirm) {
  metricBatchItemResult item;
  item.id = std::string(id);

  // Each stage name is set before its step runs, because the failure returns hand back the item as
  // it stands and the stage is what tells the reader where it ended.
  item.stage = "get-draft";
  auto draftResponse = client.GetMetricDraft(id);
  if (!draftResponse) return failedMetricBatchItem(std::move(item), draftResponse.error());
  auto draft = decodeMetricBatchDraft(id, *draftResponse);
  if (!draft) return failedMetricBatchItem(std::move(item), draft.error());
  // Upper-cased for the report, the path lookup and the comparisons below; the body keeps the
  // draft's own spelling.
  item.subType = text::toUpper(stringValue(field(*draft, "subType")));

  item.stage = "prepare-payload";
  // Without a type there is nothing to name in "unsupported type": say what
  // is missing instead.
  if (item.subType.empty()) return failedItem(std::move(item), "指标草稿缺少 subType");
  auto segment = metricTypePathSegment(item.subType);
  if (!segment) return failedMetricBatchItem(std::move(item), segment.error());
  auto body = metricDraftToUpdatePayload(*draft, item.subType);
  if (!body) return failedMetricBatchItem(std::move(item), body.error());
  // The three checks come before the dry-run branch, so a metric is reported as planned only if
  // its payload has passed them.
  if (auto ok = validateMetricDefinitionFilter(*body); !ok) {
    return failedMetricBatchItem(std::move(item), ok.error());
  }
  if (auto ok = validateMetricDefinitionPayload(*body); !ok) {
    return failedMetricBatchItem(std::move(item), ok.error());
  }
  if (auto ok = validateMetricDefinitionBizAttrs(client, *body); !ok) {
    return failedMetricBatchItem(std::move(item), ok.error());
  }

  const bool atomic = item.subType == "ATOMIC";
  // The plan lists the requests of a real run in order, including the GET that was already made
  // here: four steps for ATOMIC, three for other types, which have no save precheck. The server
  // has not been asked about conflicts or impact at this point, so a planned metric can still end
  // up blocked.
  if (dryRun) {
    item.steps.push_back({"GET", draftPath(id)});
    if (atomic) item.steps.push_back({"POST", savePrecheckPath(id)});
    item.steps.push_back({"POST", updateImpactPath(*segment, id)});
    item.steps.push_back({"POST", updatePath(*segment, id)});
    item.status = "planned";
    item.stage = "plan";
    return item;
  }

  if (atomic) {
    item.stage = "save-precheck";
    auto response = client.SaveMetricPrecheckForUpdate(id, *body);
    if (!response) return failedMetricBatchItem(std::move(item), response.error());
    auto precheck = decodeMetricBatchObject("指标保存前校验", *response);
    if (!precheck) return failedMetricBatchItem(std::move(item), precheck.error());
    // The confirm flag overrides only conflicts the server reports. A failed request or an error
    // envelope has already failed the item above, with or without it.
    if (hasMetricSavePrecheckConflicts(*precheck) && !confirm) {
      return blockedItem(std::move(item), kPrecheckBlocked, std::move(*precheck));
    }
  }

  item.stage = "validate-update-impact";
  // Sent with the same body as the update below, so the answer concerns exactly what will be
  // written. Changing the body between the two calls would make the check meaningless.
  auto impactResponse = client.ValidateMetricUpdateImpactByType(id, item.subType, *body);
  if (!impactResponse) return failedMetricBatchItem(std::move(item), impactResponse.error());
  auto impact = decodeMetricBatchObject("编辑影响校验", *impactResponse);
  if (!impact) return failedMetricBatchItem(std::move(item), impact.error());
  // One --confirm covers both questions. When it is given, neither the conflicts nor the impact
  // are copied into the item, so the report does not mention them.
  if (hasMetricUpdateImpact(*impact) && !confirm) {
    return blockedItem(std::move(item), kImpactBlocked, std::move(*impact));
  }

  item.stage = "update";
  auto updated = client.UpdateMetricByType(id, item.subType, *body);
  if (!updated) return failedMetricBatchItem(std::move(item), updated.error());
  if (auto ok = ensureMutationOK(fmt::format("上线指标 {}", id), *updated); !ok) {
    return failedMetricBatchItem(std::move(item), ok.error());
  }
  // The stage stays at update for a metric that succeeded.
  item.status = "succeeded";
  item.message = kOnlineAccepted;
  return item;
}

// Handles the metrics one after another in the given order. A failed or blocked metric leaves the
// rest to run, and updates already accepted are not rolled back.
metricBatchResult runMetricBatchOnline(metricBatchClient& client,
                                       const std::vector<std::string>& ids, bool dryRun,
                                       bool confirm) {
  metricBatchResult result = newMetricBatchResult("online", dryRun, ids.size());
  for (const std::string& id : ids) {
    appendMetricBatchItem(result, runMetricBatchOnlineItem(client, id, dryRun, confirm));
  }
  return result;
}

// Meant for requests whose outcome is unknown: the metric may have gone offline although no answer
// came back, so the text says so instead of claiming that nothing changed.
std::string unansweredOfflineMessage(const Error& runError) {
  return fmt::format("{}；未收到该指标的下线结果，其在平台上的状态未知，可对其重新执行 batch offline",
                     runError.message());
}

// A null client is fine for a dry run, which sends nothing; in a real run it turns each item into
// a failure instead of being dereferenced.
metricBatchResult runMetricBatchOffline(metricBatchClient* client,
                                        const std::vector<std::string>& ids, bool dryRun) {
  metricBatchResult result = newMetricBatchResult("offline", dryRun, ids.size());
  // The items are independent: every request goes out at once (one sibling
  // run per chunk), and each answer is read as a single request's would be.
  std::vector<batchAnswer> answers;
  if (!dryRun && client != nullptr) answers = client->OfflineMetrics(ids);
  // Answers are matched by index, so the client has to return them in the order of ids. With three
  // ids and two answers, the third is reported as unanswered.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string& id = ids[i];
    metricBatchItemResult item;
    item.id = id;
    item.stage = "offline";
    if (dryRun) {
      item.status = "planned";
      item.steps.push_back({"POST", offlinePath(id)});
    } else if (client == nullptr) {
      item = failedItem(std::move(item), "CLI 客户端未初始化");
    } else if (i >= answers.size()) {
      item = failedItem(std::move(item),
                        unansweredOfflineMessage(Error("CLI fetch --batch 失败: 响应缺失")));
    } else if (const batchAnswer& answer = answers[i]; !answer.answered) {
      // An unanswered entry must hold an error in response, because error() is read here without a
      // test.
      item = failedItem(std::move(item), unansweredOfflineMessage(answer.response.error()));
    } else if (!answer.response) {
      // This request did get a reply, and the reply is an error, so it is reported without the
      // unknown-state wording. The name answer is still visible because a variable declared in an
      // if condition lives on through its else branches.
      item = failedMetricBatchItem(std::move(item), answer.response.error());
    } else if (auto ok = ensureMutationOK(fmt::format("下线指标 {}", id), *answer.response); !ok) {
      item = failedMetricBatchItem(std::move(item), ok.error());
    } else {
      item.status = "succeeded";
    }
    appendMetricBatchItem(result, std::move(item));
  }
  return result;
}

// ---- commands -------------------------------------------------------------------------------

namespace {

// Prints first and fails afterwards, so the results of the single items reach the user even when
// the command ends in an error. The blockedFails flag matters for online, where a blocked metric
// was not updated; an offline run produces no blocked items.
Status printAndSettle(std::ostream& out, const metricBatchResult& result, bool blockedFails) {
  if (auto ok = printJSONValue(out, metricBatchResultJSON(result)); !ok) return ok;
  if (result.failed > 0 || (blockedFails && result.blocked > 0)) {
    return fail(kMetricBatchIncomplete);
  }
  return {};
}

}  // namespace

Status batchOnlineRun(const BatchOnlineOptions& opts, CommandEnv& env) {
  auto ids = readMetricBatchIDs(opts.ids, opts.file);
  if (!ids) return std::unexpected(ids.error());
  // Also for a dry run: the plan is built from the drafts.
  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  const metricBatchResult result = runMetricBatchOnline(**client, *ids, opts.dryRun, opts.confirm);
  return printAndSettle(*env.out, result, true);
}

Status batchOfflineRun(const BatchOfflineOptions& opts, CommandEnv& env) {
  auto ids = readMetricBatchIDs(opts.ids, opts.file);
  if (!ids) return std::unexpected(ids.error());
  if (opts.dryRun) {
    // The offline plan needs nothing but the ids, so this path returns before a client is
    // requested.
    return printAndSettle(*env.out, runMetricBatchOffline(nullptr, *ids, true), false);
  }
  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  return printAndSettle(*env.out, runMetricBatchOffline(client->get(), *ids, false), false);
}

// ---- registration ---------------------------------------------------------------------------

namespace {

// The flags both commands have.
template <class O>
void bindBatchFlags(cobrax::FlagSet& f, O& opts) {
  // The flags are bound to the members of opts by address, so opts must live as long as the
  // command can parse; both constructors hold it in a shared_ptr that newCommand also receives.
  f.textArrayVar(&opts.ids, "id", "指标 ID，可重复指定");
  f.textVar(&opts.file, "file", "", "包含 {\"ids\":[...]} 的 JSON 文件").withFileExtensions({"json"});
  f.switchVar(&opts.dryRun, "dry-run", false, "仅输出执行计划，不提交写操作");
}

}  // namespace

std::unique_ptr<cobrax::Command> newBatchOnlineCmd(CommandEnv& env,
                                                   CommandRun<BatchOnlineOptions> runF) {
  auto opts = std::make_shared<BatchOnlineOptions>();
  auto cmd = newCommand<BatchOnlineOptions>(
      cobrax::Spec{.use = "online", .shortHelp = "批量上线指标草稿", .args = cobrax::noArgs()},
      env, opts, batchOnlineRun, std::move(runF));
  bindBatchFlags(cmd->flags(), *opts);
  // Only online has this flag, as the offline run has no check that could block a metric.
  cmd->flags().switchVar(&opts->confirm, "confirm", false, "确认继续处理预检冲突或下游影响");
  return cmd;
}

std::unique_ptr<cobrax::Command> newBatchOfflineCmd(CommandEnv& env,
                                                    CommandRun<BatchOfflineOptions> runF) {
  auto opts = std::make_shared<BatchOfflineOptions>();
  auto cmd = newCommand<BatchOfflineOptions>(
      cobrax::Spec{.use = "offline", .shortHelp = "批量下线指标", .args = cobrax::noArgs()}, env,
      opts, batchOfflineRun, std::move(runF));
  bindBatchFlags(cmd->flags(), *opts);
  return cmd;
}

void addBatchCommands(cobrax::Command& root, CommandEnv& env) {
  // The group has no run function of its own and serves to hold the two subcommands.
  cobrax::Command& batch = root.add(cobrax::Spec{.use = "batch", .shortHelp = "批量上线或下线指标"});
  batch.addCommand(newBatchOnlineCmd(env));
  batch.addCommand(newBatchOfflineCmd(env));
}

}  // namespace zururirodo::commands
