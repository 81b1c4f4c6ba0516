/*
 * Builds, checks and sends the metric-tree requests (create, get, rename, move, update-config) and
 * registers their commands. A run function first checks its arguments and JSON locally and then
 * takes a client from env; each write that follows goes through that client. Create and
 * update-config normalize the config in place, then read the root metric, whose time dimension
 * supplies a default comparison. Create and move look the parent directory up before the write and
 * read the tree back after it, because the platform may accept a bad directory without an error.
 * Failures travel up as Status or Result values, and results are printed to env.out.
 */
#include "commands/internal/metric_tree.h"

#include <fmt/format.h>

#include <ctime>
#include <ostream>

#include "base/text.h"
#include "commands/internal/body.h"
#include "commands/internal/json_util.h"
#include "commands/internal/project_dir.h"
#include "commands/internal/root.h"
#include "commands/internal/shared_flags.h"

namespace zururirodo::commands {

using nlohmann::json;

namespace {

// These paths serve only the dry-run plans; real requests go through the client's own methods. The
// first two end in a slash because an ID is appended directly: tree 42 gives
// /api/metric-platform/metric-tree/42/rename. If an endpoint of the client changes, these texts
// must change with it or the plan will show a wrong path.
constexpr std::string_view kTreePath = "/api/metric-platform/metric-tree/";
constexpr std::string_view kMetricPath = "/api/metric-platform/metrics/";
constexpr std::string_view kTreeAddPath = "/api/metric-platform/metric-tree/add";

// Gives a pointer into obj so that callers can edit a member in place. Null means that obj is not
// an object or lacks the key; a member holding JSON null gives a non-null pointer, so callers test
// is_null() or the type separately. The pointer is good only while that member stays in obj.
json* mutableField(json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

// ---- bodies and configurations ---------------------------------------------

Result<json> buildMetricTreeCreateBody(const MetricTreeCreateOptions& opts) {
  // With --file the document is the whole request, so any other source of body fields is refused
  // rather than merged. The name counts as given as soon as the argument is present, even when it
  // is blank.
  if (!text::isBlank(opts.file)) {
    if (opts.name.has_value() || !text::isBlank(opts.metricID) || !text::isBlank(opts.parentDirID) ||
        !text::isBlank(opts.configFile)) {
      return fail("--file 不能与 name、--metric-id、--parent-dir-id 或 --config-file 同时使用");
    }
    return readJSONMapFile(text::trim(opts.file));
  }
  // Only a missing name is caught here. A name of blanks trims to an empty string and is refused
  // later by validateMetricTreeCreateBody, as are an empty metricId or parentDirId; both ways of
  // building the body thus meet the same checks.
  if (!opts.name.has_value()) return fail("请指定指标树名称，或使用 --file 提供完整 JSON");
  json body = json::object();
  body["name"] = text::trim(*opts.name);
  body["metricId"] = text::trim(opts.metricID);
  body["parentDirId"] = text::trim(opts.parentDirID);
  // Without a config file the body has no config key at all, which is what makes
  // metricTreeCreateRun put in the default configuration.
  if (!text::isBlank(opts.configFile)) {
    auto config = readMetricTreeConfigFile(opts.configFile);
    if (!config) return std::unexpected(config.error());
    body["config"] = std::move(*config);
  }
  return body;
}

// Presence is checked for all three fields before the form of the two IDs, so a missing field is
// reported as missing and not as a malformed ID. The metric ID needs the second check because it
// becomes part of a request path.
Status validateMetricTreeCreateBody(const json& body) {
  for (std::string_view key : {"metricId", "name", "parentDirId"}) {
    if (stringValue(field(body, key)).empty()) {
      return fail(fmt::format("指标树创建请求缺少必填字段 {}", key));
    }
  }
  for (std::string_view key : {"metricId", "parentDirId"}) {
    if (auto ok = validatePathParam(key, stringValue(field(body, key))); !ok) return ok;
  }
  return {};
}

Status normalizeMetricTreeBody(json& body) {
  json* config = mutableField(body, "config");
  // An absent or null config is accepted here and replaced by the defaults in metricTreeCreateRun.
  // Any other non-object is an error, so past this point config is absent, null or a normalized
  // object.
  if (config == nullptr || config->is_null()) return {};
  if (!config->is_object()) return fail("config 必须是 JSON 对象");
  return normalizeMetricTreeConfig(*config);
}

Result<json> readMetricTreeConfigFile(std::string_view path) {
  // update-config registers --file with an empty default and does not mark it as required there,
  // so leaving the flag out ends up at this check.
  if (text::isBlank(path)) return fail("请通过 --file 或 --config-file 指定指标树配置 JSON");
  auto obj = readJSONMapFile(text::trim(path));
  if (!obj) return std::unexpected(obj.error());
  // Accepts both a bare config and a wrapped one: {"config":{"comparisonEnabled":true}} gives
  // {"comparisonEnabled":true}, and keys beside config are dropped. When config is not an object
  // the whole document is taken as the bare config, and the checks in normalizeMetricTreeConfig
  // then decide on it.
  if (json* wrapped = mutableField(*obj, "config"); wrapped != nullptr && wrapped->is_object()) {
    return std::move(*wrapped);
  }
  return obj;
}

// An empty value passes and stays as it is; no default order is written into a configuration
// supplied by the user. The comparison is exact, so valuedesc is refused.
Status validateMetricTreeOrderBy(const json* value) {
  const std::string orderBy = stringValue(value);
  if (orderBy.empty() || orderBy == "valueAsc" || orderBy == "valueDesc" ||
      orderBy == "contributionAsc" || orderBy == "contributionDesc") {
    return {};
  }
  return fail(
      "dimensionDecompositionContent.orderBy 只支持 valueAsc、valueDesc、contributionAsc、"
      "contributionDesc");
}

// Rewrites the single-ID form of a level into the list form: {"dimensionId":"d1"} becomes
// {"dimensionIds":["d1"]}. It never fails; a missing or non-array drillDownLevels, and entries
// that are not objects, are left untouched.
void normalizeMetricTreeDrillDownLevels(json& dimensionDecomposition) {
  json* levels = mutableField(dimensionDecomposition, "drillDownLevels");
  if (levels == nullptr || !levels->is_array()) return;
  for (json& level : *levels) {
    if (!level.is_object()) continue;
    // The list form wins when both keys are present, whatever it holds, and the single ID is
    // discarded. Testing this first keeps an existing list from being overwritten, and makes a
    // second pass over the same config change nothing.
    if (level.contains("dimensionIds")) {
      level.erase("dimensionId");
      continue;
    }
    std::string id = stringValue(field(level, "dimensionId"));
    // Without a usable ID the level is left alone, so no list holding an empty ID is produced.
    if (id.empty()) continue;
    level["dimensionIds"] = json::array({id});
    level.erase("dimensionId");
  }
}

// Checks the nodes and also fills in a missing decomposeMode, hence the mutable pointer. An absent
// or null tree is accepted. The indexes in the messages start at 0, and the first bad node ends
// the pass, with defaults already written into the nodes before it.
Status validateMetricTreeRelationTree(json* value) {
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_array()) return fail("metricDecompositionContent.metricRelationTree 必须是数组");
  for (std::size_t i = 0; i < value->size(); ++i) {
    json& node = (*value)[i];
    if (!node.is_object()) return fail(fmt::format("metricRelationTree[{}] 必须是 JSON 对象", i));
    if (stringValue(field(node, "metricId")).empty()) {
      return fail(fmt::format("metricRelationTree[{}].metricId 不能为空", i));
    }
    const std::string mode = stringValue(field(node, "decomposeMode"));
    if (mode.empty()) {
      node["decomposeMode"] = "calculation";
    } else if (mode != "calculation" && mode != "relation") {
      return fail(
          fmt::format("metricRelationTree[{}].decomposeMode 只支持 calculation 或 relation", i));
    }
  }
  return {};
}

// Both content objects are required, even when the user wants to change only one of them. The
// config is edited step by step, so after a failure it may be partly normalized and should be
// dropped, as the callers here do by returning at once.
Status normalizeMetricTreeConfig(json& config) {
  json* dims = mutableField(config, "dimensionDecompositionContent");
  if (dims == nullptr || !dims->is_object()) {
    return fail("config.dimensionDecompositionContent 必须是 JSON 对象");
  }
  if (auto ok = validateMetricTreeOrderBy(field(*dims, "orderBy")); !ok) return ok;
  normalizeMetricTreeDrillDownLevels(*dims);
  json* metrics = mutableField(config, "metricDecompositionContent");
  if (metrics == nullptr || !metrics->is_object()) {
    return fail("config.metricDecompositionContent 必须是 JSON 对象");
  }
  return validateMetricTreeRelationTree(mutableField(*metrics, "metricRelationTree"));
}

// The result does not pass through normalizeMetricTreeConfig on the create path, so it must
// satisfy those rules by itself: both content objects present, an accepted orderBy, and a metricId
// and decomposeMode in the relation node. The relation tree starts with one node, the root metric,
// whose parentId is null.
json defaultMetricTreeConfig(std::string_view rootMetricID) {
  json config = json::object();
  // Null marks the comparison as not configured; applyMetricTreeDefaultTimeComparison replaces it
  // once the root metric's time dimension is known.
  config["timeComparisonSetting"] = nullptr;
  config["comparisonEnabled"] = true;
  config["contributionCalcEnabled"] = true;
  config["dimensionDecompositionContent"] = json{
      {"decomposableDimensionIds", json::array()},
      {"multipleDimensionEnabled", false},
      {"multipleDimensionList", json::array()},
      {"nodeNum", 5},
      {"orderBy", "valueDesc"},
      {"drillDownLevels", json::array()},
  };
  config["metricDecompositionContent"] = json{
      {"metricRelationTree", json::array({json{
                                 {"parentId", nullptr},
                                 {"metricId", std::string(rootMetricID)},
                                 {"operation", ""},
                                 {"decomposeMode", "calculation"},
                             }})},
  };
  config["reportDisplaySetting"] = json{{"conclusionSetting", nullptr}};
  return config;
}

// ---- time comparison -------------------------------------------------------

Result<json> getMetricTreeRootMetric(apiClient& client, std::string_view metricID) {
  auto resp = client.GetMetric(metricID);
  if (!resp) return failWrap("获取根指标详情失败: ", resp.error());
  auto parsed = parseCheckedReadResponse(*resp, "解析根指标详情响应失败: ", "获取根指标详情");
  if (!parsed) return std::unexpected(parsed.error());
  return unwrapAPIResponse(*parsed);
}

// update-config is given only a tree ID, while the time dimension belongs to the root metric; this
// read supplies the link. An empty metricId is an error here, since the next request would
// otherwise have no metric to ask for.
Result<std::string> getMetricTreeRootMetricID(apiClient& client, std::string_view treeID) {
  auto resp = client.GetMetricTree(treeID);
  if (!resp) return failWrap("获取指标树详情失败: ", resp.error());
  auto parsed = parseCheckedReadResponse(*resp, "解析指标树详情响应失败: ", "获取指标树详情");
  if (!parsed) return std::unexpected(parsed.error());
  std::string id = stringValue(field(unwrapAPIResponse(*parsed), "metricId"));
  if (id.empty()) return fail("指标树详情缺少根指标 ID，无法校验时间维度");
  return id;
}

// A time dimension counts only when it is an object with a non-empty fdId, because that ID becomes
// dateFdId in the default comparison. The result points into rootMetric, which must outlive it.
const json* metricTreeMetricTimeDim(const json& rootMetric) {
  const json* dim = field(rootMetric, "timeDim");
  if (dim == nullptr || !dim->is_object()) return nullptr;
  if (stringValue(field(*dim, "fdId")).empty()) return nullptr;
  return dim;
}

Error metricTreeMissingTimeDimError(std::string_view metricID, const json& rootMetric) {
  // The label is the metric's name, else its id, else the ID passed by the caller, so the message
  // still names the metric when the response carries neither.
  std::string label = firstStringValue({field(rootMetric, "name"), field(rootMetric, "id")});
  if (label.empty()) label = text::trim(metricID);
  return Error(fmt::format("根指标 {} 没有时间维度，无法创建指标树；请先为指标配置时间维度后再创建",
                           label));
}

// The calendar day depends on the local time zone: an instant at 23:30 UTC falls on the next day
// in a UTC+8 zone. tzset comes first because localtime_r, unlike localtime, is not required to
// pick up TZ by itself. A failed conversion gives an empty string.
std::string metricTreeLocalDate(TimePoint t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  ::tzset();
  std::tm tm{};
  if (::localtime_r(&secs, &tm) == nullptr) return "";
  // tm_year counts from 1900 and tm_mon from 0, so 125, 0 and 9 print as 2025-01-09.
  return fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// timeDim must have passed metricTreeMetricTimeDim, which guarantees the fdId; the name may be
// empty. The clock value comes in as a parameter, so one instant fixes the result: on local day
// 2025-03-09 the period is ["2025-03-09"]. advType appears both in the outer object and inside
// advValue.
json buildDefaultMetricTreeTimeComparison(const json& timeDim, TimePoint now) {
  json value = json::object();
  value["advType"] = "COMPARATIVE";
  value["mode"] = "NORMAL";
  value["valueType"] = "RAWDATA";
  value["dateFdId"] = stringValue(field(timeDim, "fdId"));
  value["dateFdName"] = stringValue(field(timeDim, "name"));
  value["granularity"] = "DAY";
  value["window"] = json{{"withMacro", false}, {"period", json::array({metricTreeLocalDate(now)})}};
  value["offset"] = 1;
  value["offsetType"] = "DAY";
  return json{{"advType", "COMPARATIVE"}, {"advValue", std::move(value)}};
}

Status applyMetricTreeDefaultTimeComparison(json& config, const json& rootMetric, TimePoint now) {
  // The time dimension is demanded before the existing setting is looked at, so a metric without
  // one is refused even if the user configured a comparison.
  const json* timeDim = metricTreeMetricTimeDim(rootMetric);
  if (timeDim == nullptr) {
    return std::unexpected(
        metricTreeMissingTimeDimError(stringValue(field(rootMetric, "id")), rootMetric));
  }
  const json* setting = field(config, "timeComparisonSetting");
  // An absent, null or empty-object setting counts as not configured. In that case the lines after
  // this block set both switches to true whatever they held; with a configured setting, a switch
  // given as false stays false.
  if (setting != nullptr && setting->is_object() && !setting->empty()) {
    // A configured comparison is the user's; only switches left out are filled.
    if (!config.contains("comparisonEnabled")) config["comparisonEnabled"] = true;
    if (!config.contains("contributionCalcEnabled")) config["contributionCalcEnabled"] = true;
    return {};
  }
  config["timeComparisonSetting"] = buildDefaultMetricTreeTimeComparison(*timeDim, now);
  config["comparisonEnabled"] = true;
  config["contributionCalcEnabled"] = true;
  return {};
}

Status prepareMetricTreeConfigForMetric(apiClient& client, std::string_view rootMetricID,
                                        json& config, TimePoint now) {
  auto root = getMetricTreeRootMetric(client, rootMetricID);
  if (!root) return std::unexpected(root.error());
  // applyMetricTreeDefaultTimeComparison makes the same check but can name the metric only from
  // the response. Checking here first lets the error fall back on the ID that was requested.
  if (metricTreeMetricTimeDim(*root) == nullptr) {
    return std::unexpected(metricTreeMissingTimeDimError(rootMetricID, *root));
  }
  return applyMetricTreeDefaultTimeComparison(config, *root, now);
}

// ---- directories -----------------------------------------------------------

Result<json> fetchMetricDirectoryTree(apiClient& client, std::string_view dirType) {
  auto resp = client.AuthorizedDirectoryTree(dirType);
  if (!resp) return std::unexpected(resp.error());
  auto parsed = parseCheckedReadResponse(*resp, "", "目录树请求");
  if (!parsed) return std::unexpected(parsed.error());
  return unwrapAPIResponse(*parsed);
}

// Must run before the write, while a wrong directory can still be refused without leaving a change
// behind. An empty ID skips the check, and a tree that cannot be read is a failure, not a pass.
Status validateMetricTreeParentDir(apiClient& client, std::string_view dirID) {
  if (dirID.empty()) return {};
  auto tree = fetchMetricDirectoryTree(client, "METRIC_TREE");
  if (!tree) return failWrap("目录校验失败: 无法获取 METRIC_TREE 目录树: ", tree.error());
  if (metricDirTreeContains(*tree, dirID)) return {};
  // Only for a more helpful message: a metric directory given by mistake.
  if (auto platform = fetchMetricDirectoryTree(client, "METRIC_PLATFORM");
      platform && metricDirTreeContains(*platform, dirID)) {
    return fail(fmt::format(
        "parent-dir-id={} 属于 METRIC_PLATFORM（指标目录）目录树，不属于 METRIC_TREE（指标树）目录树；"
        "指标树目录请从 METRIC_TREE 树获取（zururirodo fetch GET "
        "/api/directory/METRIC_TREE/authorized-tree）",
        dirID));
  }
  return fail(fmt::format(
      "parent-dir-id={} 未在 METRIC_TREE 目录树中找到；服务端对无效目录不报错而是静默落到根目录，"
      "请先确认目录 id",
      dirID));
}

// Runs after the write has taken effect, so being unable to confirm the parent only produces a
// warning on err and returns success; reporting a failure could lead the user to repeat a write
// that worked. Only a parent that was read back and differs from the requested one is an error.
// With no tree ID or no expected parent there is nothing to compare.
Status verifyMetricTreeParentAfterWrite(apiClient& client, std::ostream& err,
                                        std::string_view action, std::string_view treeID,
                                        std::string_view expectedParent) {
  if (treeID.empty() || expectedParent.empty()) return {};
  // The warnings quote the sibling and the platform: no control sequence of
  // theirs may reach the terminal.
  auto warn = [&err](const std::string& line) { err << text::escapeControls(line); };
  auto resp = client.GetMetricTree(treeID);
  if (!resp) {
    warn(fmt::format("警告 [{}.readback_unverified]: 无法回读指标树 {} 确认父目录: {}\n", action,
                     treeID, resp.error().message()));
    return {};
  }
  // Parsing is tried before the success check so that an unreadable answer gets its own warning.
  // The parsed value is then used for the comparison once ensureMutationOK has accepted the
  // response.
  auto parsed = unwrapEvalResult(*resp);
  if (!parsed) {
    warn(fmt::format("警告 [{}.readback_unverified]: 指标树 {} 响应无法解析，未确认父目录\n",
                     action, treeID));
    return {};
  }
  // A failed read-back says nothing about the parent.
  if (auto ok = ensureMutationOK("回读指标树", *resp); !ok) {
    warn(fmt::format("警告 [{}.readback_unverified]: 无法回读指标树 {} 确认父目录: {}\n", action,
                     treeID, ok.error().message()));
    return {};
  }
  const std::string actual = stringValue(field(unwrapAPIResponse(*parsed), "parentDirId"));
  if (actual.empty()) {
    warn(fmt::format(
        "警告 [{}.readback_unverified]: 指标树 {} 详情未携带 parentDirId，未确认父目录\n", action,
        treeID));
    return {};
  }
  if (actual != expectedParent) {
    return fail(fmt::format(
        "{}后回读发现指标树 {} 实际父目录为 {}，与请求的 {} 不一致（服务端可能静默纠正了无效目录）",
        action, treeID, actual, expectedParent));
  }
  return {};
}

// The order of names is the order of preference, and the first non-empty value wins. With mtId,
// metricTreeId, treeId, id, a payload {"id":"7","treeId":"9"} gives 9. An empty result means that
// no name matched.
std::string extractCreatedResourceID(const json& parsed,
                                     const std::vector<std::string_view>& names) {
  const json payload = unwrapAPIResponse(parsed);
  for (std::string_view name : names) {
    if (std::string id = stringValue(field(payload, name)); !id.empty()) return id;
  }
  return "";
}

// ---- commands --------------------------------------------------------------

Status metricTreeCreateRun(const MetricTreeCreateOptions& opts, CommandEnv& env) {
  // All local checks come before env.client(), so a bad file or a missing field is reported
  // without needing a client.
  auto built = buildMetricTreeCreateBody(opts);
  if (!built) return std::unexpected(built.error());
  json body = std::move(*built);
  if (auto ok = validateMetricTreeCreateBody(body); !ok) return ok;
  if (auto ok = normalizeMetricTreeBody(body); !ok) return ok;

  auto client = env.client();
  if (!client) return std::unexpected(client.error());

  const std::string rootID = stringValue(field(body, "metricId"));
  // A user config was normalized above and only needs its time comparison filled. The else branch
  // covers an absent or null config; a config of another type has already been refused.
  if (json* config = mutableField(body, "config"); config != nullptr && config->is_object()) {
    if (auto ok = prepareMetricTreeConfigForMetric(**client, rootID, *config, env.clock()); !ok) {
      return ok;
    }
  } else {
    json defaults = defaultMetricTreeConfig(rootID);
    if (auto ok = prepareMetricTreeConfigForMetric(**client, rootID, defaults, env.clock()); !ok) {
      return ok;
    }
    body["config"] = std::move(defaults);
  }

  // A dry run has already read the root metric, because the default comparison in the printed body
  // depends on it. It stops before the directory lookup and the POST, so a plan being printed does
  // not show that the parent directory exists.
  if (opts.dryRun) {
    json plan = dryRunPlan(json::array({
        dryRunStep("GET", std::string(kMetricPath) + rootID),
        dryRunStep("POST", kTreeAddPath),
    }));
    plan["body"] = body;
    return printJSONValue(*env.out, plan);
  }

  const std::string parent = stringValue(field(body, "parentDirId"));
  if (auto ok = validateMetricTreeParentDir(**client, parent); !ok) return ok;
  auto resp = (*client)->CreateMetricTree(body);
  if (!resp) return failWrap("创建指标树失败: ", resp.error());
  auto parsed = ensureMutationOK("创建指标树", *resp);
  if (!parsed) return std::unexpected(parsed.error());
  const std::string treeID =
      extractCreatedResourceID(*parsed, {"mtId", "metricTreeId", "treeId", "id"});
  // Without an ID in the response the tree cannot be read back; the creation still counts as a
  // success and its payload is printed. If the read-back finds another parent, the command fails
  // and prints no payload, although the tree exists.
  if (!treeID.empty()) {
    if (auto ok = verifyMetricTreeParentAfterWrite(**client, *env.err, "创建指标树", treeID, parent);
        !ok) {
      return ok;
    }
  }
  return printJSONValue(*env.out, unwrapAPIResponse(*parsed));
}

Status metricTreeGetRun(const MetricTreeGetOptions& opts, CommandEnv& env) {
  const std::string id = text::trim(opts.id);
  // The trimmed ID is what gets checked and sent, since it ends up in the request path.
  if (auto ok = validatePathParam("metric_tree_id", id); !ok) return ok;
  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  auto resp = (*client)->GetMetricTree(id);
  if (!resp) return failWrap("获取指标树详情失败: ", resp.error());
  return printMutationResult(*env.out, "获取指标树详情", *resp);
}

Status metricTreeRenameRun(const MetricTreeRenameOptions& opts, CommandEnv& env) {
  const std::string id = text::trim(opts.id);
  if (auto ok = validatePathParam("metric_tree_id", id); !ok) return ok;
  const std::string newName = text::trim(opts.name);
  if (newName.empty()) return fail("指标树名称不能为空");
  // Unlike create and update-config, this plan depends on nothing read from the platform, so it
  // returns before a client is asked for.
  if (opts.dryRun) {
    return printMetricMutationDryRun(*env.out, "POST", std::string(kTreePath) + id + "/rename",
                                     json{{"name", newName}});
  }
  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  auto resp = (*client)->UpdateMetricTreeName(id, newName);
  if (!resp) return failWrap("更新指标树名称失败: ", resp.error());
  return printMutationResult(*env.out, "更新指标树名称", *resp);
}

Status metricTreeMoveRun(const MetricTreeMoveOptions& opts, CommandEnv& env) {
  const std::string id = text::trim(opts.id);
  if (auto ok = validatePathParam("metric_tree_id", id); !ok) return ok;
  const std::string parent = text::trim(opts.parentDirID);
  if (auto ok = validatePathParam("parent_dir_id", parent); !ok) return ok;
  // The plan is printed before the directory lookup, so only the form of the parent ID has been
  // checked by then, not whether it exists in the METRIC_TREE tree.
  if (opts.dryRun) {
    return printMetricMutationDryRun(*env.out, "POST", std::string(kTreePath) + id + "/move",
                                     json{{"newParentDirId", parent}});
  }
  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  if (auto ok = validateMetricTreeParentDir(**client, parent); !ok) return ok;
  auto resp = (*client)->MoveMetricTree(id, parent);
  if (!resp) return failWrap("移动指标树失败: ", resp.error());
  // The response has to be accepted before the read-back, otherwise a refused move would be
  // reported as a parent mismatch. The response itself is printed only after the check, so a
  // mismatch leaves nothing on the output.
  if (auto ok = ensureMutationOK("移动指标树", *resp); !ok) return std::unexpected(ok.error());
  if (auto ok = verifyMetricTreeParentAfterWrite(**client, *env.err, "移动指标树", id, parent); !ok) {
    return ok;
  }
  return printMutationResult(*env.out, "移动指标树", *resp);
}

Status metricTreeUpdateConfigRun(const MetricTreeUpdateConfigOptions& opts, CommandEnv& env) {
  const std::string id = text::trim(opts.id);
  if (auto ok = validatePathParam("metric_tree_id", id); !ok) return ok;
  // The file is read and normalized before any request, so a faulty configuration costs no
  // platform reads.
  auto config = readMetricTreeConfigFile(opts.file);
  if (!config) return std::unexpected(config.error());
  if (auto ok = normalizeMetricTreeConfig(*config); !ok) return ok;

  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  // The two reads depend on each other: the tree gives the root metric's ID, and that metric gives
  // the time dimension. Both are needed to complete the configuration, so a dry run performs them
  // too.
  auto rootID = getMetricTreeRootMetricID(**client, id);
  if (!rootID) return std::unexpected(rootID.error());
  if (auto ok = prepareMetricTreeConfigForMetric(**client, *rootID, *config, env.clock()); !ok) {
    return ok;
  }

  if (opts.dryRun) {
    json plan = dryRunPlan(json::array({
        dryRunStep("GET", std::string(kTreePath) + id),
        dryRunStep("GET", std::string(kMetricPath) + *rootID),
        dryRunStep("POST", std::string(kTreePath) + id + "/update-config"),
    }));
    // The plan shows the config under a config key, while the client call below receives the bare
    // object.
    plan["body"] = json{{"config", *config}};
    return printJSONValue(*env.out, plan);
  }
  auto resp = (*client)->UpdateMetricTreeConfig(id, *config);
  if (!resp) return failWrap("更新指标树配置失败: ", resp.error());
  return printMutationResult(*env.out, "更新指标树配置", *resp);
}

// ---- registration ----------------------------------------------------------

namespace {

using cobrax::Args;
using cobrax::Command;
using cobrax::Spec;

}  // namespace

std::unique_ptr<Command> newMetricTreeCreateCmd(CommandEnv& env,
                                                CommandRun<MetricTreeCreateOptions> runF) {
  // The flags below are bound to addresses inside this record, so newCommand must be given the
  // same shared record; a copy would leave the run function with unset options.
  auto opts = std::make_shared<MetricTreeCreateOptions>();
  auto cmd = newCommand<MetricTreeCreateOptions>(
      Spec{.use = "create <name>", .shortHelp = "创建指标树", .args = cobrax::maximumNArgs(1)}, env,
      opts, metricTreeCreateRun, std::move(runF),
      [](MetricTreeCreateOptions& o, const Command&, const Args& args) {
        // Without an argument the name stays absent rather than empty. buildMetricTreeCreateBody
        // relies on that difference to allow --file alone and to refuse it together with a name.
        if (!args.empty()) o.name = args[0];
      });
  cobrax::FlagSet& f = cmd->flags();
  f.textVar(&opts->metricID, "metric-id", "", "根指标 ID");
  f.textVar(&opts->parentDirID, "parent-dir-id", "", "指标树父目录 ID（METRIC_TREE 目录）");
  f.textVar(&opts->configFile, "config-file", "",
            "指标树 config JSON 文件，可为裸 config 或 {config:{...}}")
      .withFileExtensions({"json"});
  f.textVar(&opts->file, "file", "", "指标树创建请求体 JSON 文件").withFileExtensions({"json"});
  f.switchVar(&opts->dryRun, "dry-run", false, kDryRunHelp);
  return cmd;
}

std::unique_ptr<Command> newMetricTreeGetCmd(CommandEnv& env,
                                             CommandRun<MetricTreeGetOptions> runF) {
  return newCommand<MetricTreeGetOptions>(
      Spec{
          .use = "get <metric_tree_id>",
          .shortHelp = "获取指标树详情",
          .args = cobrax::exactArgs(1),
      },
      env, std::make_shared<MetricTreeGetOptions>(), metricTreeGetRun, std::move(runF),
      takeID<MetricTreeGetOptions>);
}

std::unique_ptr<Command> newMetricTreeRenameCmd(CommandEnv& env,
                                                CommandRun<MetricTreeRenameOptions> runF) {
  auto opts = std::make_shared<MetricTreeRenameOptions>();
  auto cmd = newCommand<MetricTreeRenameOptions>(
      Spec{
          .use = "rename <metric_tree_id> <name>",
          .shortHelp = "原地更新指标树名称",
          .args = cobrax::exactArgs(2),
      },
      env, opts, metricTreeRenameRun, std::move(runF),
      [](MetricTreeRenameOptions& o, const Command&, const Args& args) {
        // Indexing without a size check relies on exactArgs(2) above; loosening that rule would
        // need a check here.
        o.id = args[0];
        o.name = args[1];
      });
  cmd->flags().switchVar(&opts->dryRun, "dry-run", false, kDryRunHelp);
  return cmd;
}

std::unique_ptr<Command> newMetricTreeMoveCmd(CommandEnv& env,
                                              CommandRun<MetricTreeMoveOptions> runF) {
  auto opts = std::make_shared<MetricTreeMoveOptions>();
  auto cmd = newCommand<MetricTreeMoveOptions>(
      Spec{
          .use = "move <metric_tree_id>",
          .shortHelp = "原地移动指标树目录",
          .args = cobrax::exactArgs(1),
      },
      env, opts, metricTreeMoveRun, std::move(runF), takeID<MetricTreeMoveOptions>);
  cmd->flags().textVar(&opts->parentDirID, "parent-dir-id", "",
                       "新的指标树父目录 ID（METRIC_TREE 目录）");
  cmd->flags().switchVar(&opts->dryRun, "dry-run", false, kDryRunHelp);
  return cmd;
}

std::unique_ptr<Command> newMetricTreeUpdateConfigCmd(
    CommandEnv& env, CommandRun<MetricTreeUpdateConfigOptions> runF) {
  auto opts = std::make_shared<MetricTreeUpdateConfigOptions>();
  auto cmd = newCommand<MetricTreeUpdateConfigOptions>(
      Spec{
          .use = "update-config <metric_tree_id>",
          .shortHelp = "原地更新指标树配置",
          .args = cobrax::exactArgs(1),
      },
      env, opts, metricTreeUpdateConfigRun, std::move(runF),
      takeID<MetricTreeUpdateConfigOptions>);
  cmd->flags()
      .textVar(&opts->file, "file", "", "指标树配置 JSON 文件，可为裸 config 或 {config:{...}}")
      .withFileExtensions({"json"});
  cmd->flags().switchVar(&opts->dryRun, "dry-run", false, kDryRunHelp);
  return cmd;
}

// The group is created inside root first, and the returned reference is used to attach the
// subcommands, each handed over as a unique_ptr. A new metric-tree command has to be added here to
// be reachable.
void addMetricTreeCommands(Command& root, CommandEnv& env) {
  Command& group = root.add(Spec{
      .use = "metric-tree",
      .aliases = {"tree"},
      .shortHelp = "指标树写操作",
  });
  group.addCommand(newMetricTreeCreateCmd(env));
  group.addCommand(newMetricTreeGetCmd(env));
  group.addCommand(newMetricTreeRenameCmd(env));
  group.addCommand(newMetricTreeMoveCmd(env));
  group.addCommand(newMetricTreeUpdateConfigCmd(env));
}

}  // namespace zururirodo::commands
