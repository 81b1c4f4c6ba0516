/*
 * Runs the commands that create, edit and delete metrics. Create and edit build a request body,
 * check it locally, and then either print the planned requests for a dry run or ask the platform
 * for conflicts and downstream impact before the write is sent. Delete has no body and asks only
 * for its dependants. A finding that stops a write is printed as a JSON report, and the command
 * returns the status of that printing, so a blocked run is not an error. The API client is made
 * only once a step needs it.
 */
#include "commands/internal/metric_lifecycle.h"

#include <fmt/format.h>

#include <ostream>
#include <utility>

#include "base/text.h"
#include "commands/internal/body.h"
#include "commands/internal/json_util.h"
#include "commands/internal/metric_checks.h"
#include "commands/internal/metric_refs.h"
#include "commands/internal/root.h"

namespace zururirodo::commands {

using nlohmann::json;

namespace {

// Detail and delete requests build on this path; create, update, save precheck and update impact
// build on the atomic one below.
constexpr std::string_view kMetricsPath = "/api/metric-platform/metrics";
constexpr std::string_view kAtomicPath = "/api/metric-platform/metrics/atomic-metrics";

constexpr const char* kPrecheckBlocked =
    "指标保存前校验发现口径冲突。确认继续请重新执行并追加 --confirm";
constexpr const char* kImpactBlocked =
    "编辑会影响下游指标或卡片。确认继续请重新执行并追加 --confirm";
constexpr const char* kDeleteRefused = "指标已被下游指标或卡片使用，暂无法删除";
constexpr const char* kDeleteAllowed = "删除影响校验通过。确认删除请重新执行并追加 --confirm";
constexpr const char* kDeleteImpactUnreadable =
    "删除影响校验响应缺少 affectedMetrics 或 affectedCards 列表，无法确认指标未被下游指标或卡片使用，"
    "未执行删除";

// True when some object at any depth holds a key whose lower-cased form
// contains one of the fragments with a non-empty value. Walks with an
// explicit stack so that no input can exhaust the call stack.
bool hasKeyedNonEmptyValue(const json& root, std::initializer_list<std::string_view> fragments) {
  std::vector<const json*> pending{&root};
  while (!pending.empty()) {
    const json* v = pending.back();
    pending.pop_back();
    if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        const std::string key = text::toLower(it.key());
        for (std::string_view fragment : fragments) {
          // Matching is by substring of the lower-cased key: "nameConflicts":["a"] matches the
          // fragment "conflict", while "nameConflicts":[] does not and the walk goes on.
          if (key.find(fragment) != std::string::npos && jsonValueNonEmpty(it.value())) {
            return true;
          }
        }
        pending.push_back(&it.value());
      }
    } else if (v->is_array()) {
      for (const json& item : *v) pending.push_back(&item);
    }
  }
  return false;
}

// The stored detail an edit merges its patch into. An answer without one
// ({"success":true,"data":null}) must not become an update built from the
// envelope: every stored field dropped, the envelope's keys sent instead.
Result<json> checkedStoredDetail(std::string_view response) {
  auto parsed = unwrapEvalResult(response);
  if (!parsed) return failWrap("解析指标详情响应失败: ", parsed.error());
  if (auto ok = ensureMutationOK("获取指标详情", response); !ok) return std::unexpected(ok.error());
  auto detail = storedRecordOf(*parsed);
  if (!detail) return fail("获取指标详情失败: 指标不存在或响应为空");
  return std::move(*detail);
}

// Both dependant lists present as lists: only then does "no item" mean that
// nothing depends on the metric.
bool deleteImpactReadable(const json& impact) {
  const json* metrics = field(impact, "affectedMetrics");
  const json* cards = field(impact, "affectedCards");
  return metrics != nullptr && metrics->is_array() && cards != nullptr && cards->is_array();
}

// A null body leaves the "body" key out of the plan, as for delete, which sends none.
Status printPlan(std::ostream& out, json steps, bool confirm, const json* body) {
  json plan = dryRunPlan(std::move(steps));
  plan["confirm"] = confirm;
  if (body != nullptr) plan["body"] = *body;
  return printJSONValue(out, plan);
}

// Builds the report for a write that was held back. For a create it reads
// {"created":false,"blocked":true,"stage":"save-precheck",...}, with the platform's whole answer
// under resultKey so the user can judge whether to confirm.
json blocked(std::string_view doneKey, std::string_view stage, std::string_view message,
             std::string_view resultKey, json result) {
  json report = json::object();
  report[std::string(doneKey)] = false;
  report["blocked"] = true;
  report["stage"] = std::string(stage);
  report["message"] = std::string(message);
  report[std::string(resultKey)] = std::move(result);
  return report;
}

// The run's client (CommandEnv keeps it once made) into client.
Status ensureClient(std::shared_ptr<apiClient>& client, CommandEnv& env) {
  auto made = env.platform();
  if (!made) return std::unexpected(made.error());
  client = *made;
  return {};
}

// The local checks of a definition body, in the order the platform's form
// applies them; the attribute configuration is read only when needed.
Status checkDefinition(json& body, std::shared_ptr<apiClient>& client, CommandEnv& env) {
  if (auto ok = validateMetricDefinitionFilter(body); !ok) return ok;
  // This has to come before hasMetricBizAttrs, which answers false for a malformed batch and would
  // let it through unreported.
  if (auto ok = validateMetricDefinitionPayload(body); !ok) return ok;
  if (!hasMetricBizAttrs(body)) return {};
  if (auto ok = ensureClient(client, env); !ok) return ok;
  return validateMetricDefinitionBizAttrs(*client, body);
}

}  // namespace

// ---- predicates ----------------------------------------------------------------------------

bool jsonValueNonEmpty(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return false;
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::object:
    case json::value_t::array:
      return !value.empty();
    case json::value_t::string:
      return !text::isBlank(value.get_ref<const std::string&>());
    default:
      return true;
  }
}

bool hasMetricSavePrecheckConflicts(const json& value) {
  return hasKeyedNonEmptyValue(value, {"conflict", "duplicate"});
}

bool hasMetricAffectedResources(const json& value) {
  return hasKeyedNonEmptyValue(value, {"affected"});
}

// An explicit boolean false in hasChanged overrules any affected entries in the answer. When the
// key is absent or holds another type, the search for affected keys decides.
bool hasMetricUpdateImpact(const json& value) {
  if (const json* changed = field(value, "hasChanged");
      changed != nullptr && changed->is_boolean() && !changed->get<bool>()) {
    return false;
  }
  return hasMetricAffectedResources(value);
}

std::size_t metricAffectedResourceCount(const json* value) {
  return value != nullptr && value->is_array() ? value->size() : 0;
}

// Looks only at the two named lists at the top level, unlike the deep search of
// hasMetricAffectedResources. A missing list counts as zero here, so false alone does not prove
// that nothing depends on the metric; deleteImpactReadable settles that.
bool hasMetricDeleteAffectedResources(const json& impact) {
  return metricAffectedResourceCount(field(impact, "affectedMetrics")) > 0 ||
         metricAffectedResourceCount(field(impact, "affectedCards")) > 0;
}

// Only a boolean false in publish skips the precheck. An absent key, null or the string "false"
// still runs it, so an unclear value leads to the stricter path.
bool metricShouldRunSavePrecheck(const json& body) {
  const json* publish = field(body, "publish");
  return publish == nullptr || !publish->is_boolean() || publish->get<bool>();
}

// ---- platform checks -----------------------------------------------------------------------

Result<json> runMetricSavePrecheck(metricPrecheckClient& client, const json& body) {
  auto resp = client.SaveMetricPrecheck(body);
  if (!resp) return failWrap("指标保存前校验失败: ", resp.error());
  return checkedResult(*resp, "解析指标保存前校验响应失败: ", "指标保存前校验");
}

// The id goes into the request separately from the body, so the body checked here can be the same
// one that is later sent as the update.
Result<json> runMetricUpdateImpact(metricUpdateImpactClient& client, std::string_view id,
                                   const json& body) {
  auto resp = client.ValidateMetricUpdateImpact(id, body);
  if (!resp) return failWrap("编辑影响校验失败: ", resp.error());
  return checkedResult(*resp, "解析编辑影响校验响应失败: ", "编辑影响校验");
}

// ---- paths ---------------------------------------------------------------------------------

std::string metricDetailPath(std::string_view id) { return fmt::format("{}/{}", kMetricsPath, id); }
std::string metricCreatePath() { return std::string(kAtomicPath); }
std::string metricSavePrecheckPath() { return fmt::format("{}/save-precheck", kAtomicPath); }
std::string metricUpdatePath(std::string_view id) { return fmt::format("{}/{}", kAtomicPath, id); }
std::string metricUpdateImpactPath(std::string_view id) {
  return fmt::format("{}/{}/validate-update-impact", kAtomicPath, id);
}
std::string metricDeleteImpactPath(std::string_view id) {
  return fmt::format("{}/{}/validate-delete-impact", kMetricsPath, id);
}
std::string metricDeletePath(std::string_view id) {
  return fmt::format("{}/{}/delete", kMetricsPath, id);
}

// ---- commands ------------------------------------------------------------------------------

Status metricCreateRun(const MetricCreateOptions& opts, CommandEnv& env) {
  auto read = readCreateBody(opts.body.file, opts.body.stdinBody, opts.body.set, *env.in);
  if (!read) return std::unexpected(read.error());
  json body = std::move(*read);
  std::shared_ptr<apiClient> client;
  if (auto ok = checkDefinition(body, client, env); !ok) return ok;
  const bool precheck = metricShouldRunSavePrecheck(body);

  // Nothing is submitted, but the attribute configuration may already have been read by
  // checkDefinition.
  if (opts.dryRun) {
    json steps = json::array();
    if (precheck) steps.push_back(dryRunStep("POST", metricSavePrecheckPath()));
    steps.push_back(dryRunStep("POST", metricCreatePath()));
    return printPlan(*env.out, std::move(steps), opts.confirm, &body);
  }

  if (auto ok = ensureClient(client, env); !ok) return ok;
  if (precheck) {
    auto result = runMetricSavePrecheck(*client, body);
    if (!result) return std::unexpected(result.error());
    // Confirming does not skip the precheck, it only lets conflicts pass: a precheck that fails to
    // run has already ended the command above.
    if (hasMetricSavePrecheckConflicts(*result) && !opts.confirm) {
      return printJSONValue(*env.out, blocked("created", "save-precheck", kPrecheckBlocked,
                                              "precheck", std::move(*result)));
    }
  }
  auto resp = client->CreateMetric(body);
  if (!resp) return failWrap("新建指标失败: ", resp.error());
  return printMutationResult(*env.out, "新建指标", *resp);
}

Status metricEditRun(const MetricEditOptions& opts, CommandEnv& env) {
  // The trimmed id is the one validated and also the one used in each path and request, so the two
  // cannot differ.
  const std::string id = text::trim(opts.id);
  if (auto ok = validatePathParam("metric_id", id); !ok) return ok;
  auto readPatch = readEditPatch(opts.body.file, opts.body.stdinBody, opts.body.set, *env.in);
  if (!readPatch) return std::unexpected(readPatch.error());
  json patch = std::move(*readPatch);

  std::shared_ptr<apiClient> client;
  json body;
  // With replace the input is the whole new body, and fields missing from it are not filled in
  // from the stored metric. Without it the input is a patch on the stored detail.
  if (opts.replace) {
    body = std::move(patch);
  } else {
    // The checks apply to the merged body, so the stored detail is read even
    // for a dry run.
    if (auto ok = ensureClient(client, env); !ok) return ok;
    auto merged = mergeIntoStored(
        client->GetMetric(id), "获取指标详情",
        [](std::string_view answer) -> Result<json> {
          auto detail = checkedStoredDetail(answer);
          if (!detail) return detail;
          return cloneJSONMap(*detail);
        },
        patch);
    // A detail that cannot be read or merged ends the edit here, before any check or write is
    // sent.
    if (!merged) return std::unexpected(merged.error());
    body = std::move(*merged);
  }
  if (auto ok = checkDefinition(body, client, env); !ok) return ok;
  const bool precheck = metricShouldRunSavePrecheck(body);

  if (opts.dryRun) {
    json steps = json::array();
    // The detail read is listed because a run without replace performs it, and by now this dry run
    // has done so as well.
    if (!opts.replace) steps.push_back(dryRunStep("GET", metricDetailPath(id)));
    if (precheck) steps.push_back(dryRunStep("POST", metricSavePrecheckPath()));
    steps.push_back(dryRunStep("POST", metricUpdateImpactPath(id)));
    steps.push_back(dryRunStep("POST", metricUpdatePath(id)));
    return printPlan(*env.out, std::move(steps), opts.confirm, &body);
  }

  if (auto ok = ensureClient(client, env); !ok) return ok;
  if (precheck) {
    // The precheck is told which metric is being saved, so that the metric
    // does not conflict with itself; the update body stays as it is.
    json precheckBody = cloneJSONMap(body);
    precheckBody["metricId"] = id;
    auto result = runMetricSavePrecheck(*client, precheckBody);
    if (!result) return std::unexpected(result.error());
    if (hasMetricSavePrecheckConflicts(*result) && !opts.confirm) {
      return printJSONValue(*env.out, blocked("updated", "save-precheck", kPrecheckBlocked,
                                              "precheck", std::move(*result)));
    }
  }
  // The impact check gets the body without the added metricId, exactly as UpdateMetric sends it
  // below. It runs even when publish is false and the precheck was skipped.
  auto impact = runMetricUpdateImpact(*client, id, body);
  if (!impact) return std::unexpected(impact.error());
  // One confirm flag covers both gates: given for a precheck conflict, it also lets a downstream
  // impact through.
  if (hasMetricUpdateImpact(*impact) && !opts.confirm) {
    return printJSONValue(*env.out, blocked("updated", "validate-update-impact", kImpactBlocked,
                                            "impact", std::move(*impact)));
  }
  auto resp = client->UpdateMetric(id, body);
  if (!resp) return failWrap("编辑指标失败: ", resp.error());
  return printMutationResult(*env.out, "编辑指标", *resp);
}

// Dependants are looked up on each real run, confirmed or not, and the delete is sent only if both
// lists came back empty and confirm is set.
Status metricDeleteRun(const MetricDeleteOptions& opts, CommandEnv& env) {
  const std::string id = text::trim(opts.id);
  if (auto ok = validatePathParam("metric_id", id); !ok) return ok;
  if (opts.dryRun) {
    json steps = json::array();
    steps.push_back(dryRunStep("GET", metricDeleteImpactPath(id)));
    // The delete is planned only with confirm, since a real run without it stops after the impact
    // check.
    if (opts.confirm) steps.push_back(dryRunStep("POST", metricDeletePath(id)));
    return printPlan(*env.out, std::move(steps), opts.confirm, nullptr);
  }

  std::shared_ptr<apiClient> client;
  if (auto ok = ensureClient(client, env); !ok) return ok;
  auto resp = client->ValidateMetricDeleteImpact(id);
  if (!resp) return failWrap("删除影响校验失败: ", resp.error());
  auto impact = checkedResult(*resp, "解析删除影响校验响应失败: ", "删除影响校验");
  if (!impact) return std::unexpected(impact.error());

  // Tested before readability so that one filled list is enough to refuse:
  // {"affectedMetrics":[{"id":1}]} without affectedCards gives the refusal report, not the
  // unreadable-answer error.
  if (hasMetricDeleteAffectedResources(*impact)) {
    // Refused outright: --confirm does not override dependants.
    json report = json::object();
    report["deletable"] = false;
    report["message"] = kDeleteRefused;
    report["impact"] = std::move(*impact);
    return printJSONValue(*env.out, report);
  }
  // A permanent delete never goes ahead on an answer that cannot be read,
  // --confirm or not; nor is such an answer reported as deletable.
  if (!deleteImpactReadable(*impact)) return fail(kDeleteImpactUnreadable);
  // Both lists are known to be present and empty here. The report says deletable but not deleted,
  // and nothing has been changed.
  if (!opts.confirm) {
    json report = json::object();
    report["deletable"] = true;
    report["deleted"] = false;
    report["message"] = kDeleteAllowed;
    report["impact"] = std::move(*impact);
    return printJSONValue(*env.out, report);
  }
  auto deleted = client->DeleteMetric(id);
  if (!deleted) return failWrap("删除指标失败: ", deleted.error());
  return printMutationResult(*env.out, "删除指标", *deleted);
}

// ---- registration --------------------------------------------------------------------------

using cobrax::Command;
using cobrax::Spec;

std::unique_ptr<Command> newMetricCreateCmd(CommandEnv& env, CommandRun<MetricCreateOptions> runF) {
  // The flags below write into this object through raw pointers, and newCommand gets the same
  // shared pointer, so parsed values reach the run function without copying.
  auto opts = std::make_shared<MetricCreateOptions>();
  auto cmd = newCommand<MetricCreateOptions>(
      Spec{.use = "create", .shortHelp = "新建原子指标", .args = cobrax::noArgs()}, env, opts,
      metricCreateRun, std::move(runF));
  bindBodyFlags(cmd->flags(), opts->body,
                {.file = "指标请求体 JSON 文件", .stdinBody = "从 stdin 读取指标请求体 JSON"});
  cmd->flags().switchVar(&opts->dryRun, "dry-run", false, kDryRunHelp);
  cmd->flags().switchVar(&opts->confirm, "confirm", false, "保存前校验发现冲突时仍确认继续提交");
  return cmd;
}

std::unique_ptr<Command> newMetricEditCmd(CommandEnv& env, CommandRun<MetricEditOptions> runF) {
  auto opts = std::make_shared<MetricEditOptions>();
  // No flag sets the id that metricEditRun reads; it has to come from the single positional
  // argument, for which takeID is passed along.
  auto cmd = newCommand<MetricEditOptions>(
      Spec{.use = "edit <metric_id>", .shortHelp = "编辑原子指标", .args = cobrax::exactArgs(1)},
      env, opts, metricEditRun, std::move(runF), takeID<MetricEditOptions>);
  cobrax::FlagSet& f = cmd->flags();
  bindBodyFlags(f, opts->body,
                {.file = "指标 patch/full JSON 文件", .stdinBody = "从 stdin 读取指标 patch/full JSON"});
  // The flag changes what the input file means, a patch or a full body, which is why the help
  // texts above name both.
  f.switchVar(&opts->replace, "replace", false, "直接提交输入 JSON，不先读取现有详情并合并");
  f.switchVar(&opts->dryRun, "dry-run", false, kDryRunHelp);
  f.switchVar(&opts->confirm, "confirm", false, "保存前校验或影响校验有风险时仍确认继续提交");
  return cmd;
}

std::unique_ptr<Command> newMetricDeleteCmd(CommandEnv& env, CommandRun<MetricDeleteOptions> runF) {
  return newDeleteCmd(
      Spec{.use = "delete <metric_id>", .shortHelp = "删除指标", .args = cobrax::exactArgs(1)}, env,
      metricDeleteRun, std::move(runF),
      {.confirm = "确认删除；未设置时只执行删除影响校验",
       .dryRun = "只输出将执行的删除校验和删除请求，不提交"});
}

void addMetricCommands(Command& root, CommandEnv& env) {
  root.addCommand(newMetricCreateCmd(env));
  root.addCommand(newMetricEditCmd(env));
  root.addCommand(newMetricDeleteCmd(env));
}

}  // namespace zururirodo::commands
