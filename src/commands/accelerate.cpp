/*
 * Creates, edits, deletes and reorders the query accelerations of a metric, and registers the
 * commands for it. The run functions check the id first, then prepare their request, and either
 * print a dry-run plan or call the client. Create and edit bodies are built in layers: file or
 * stdin, then single flags, then --set, with validation last. Edit lays the result over a payload
 * rebuilt from the stored record unless --replace is given. Priorities likewise start from a file
 * or stdin and are then overridden by --priority entries.
 */
#include "commands/internal/accelerate.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "base/sys.h"
#include "base/text.h"
#include "commands/internal/body.h"
#include "commands/internal/json_util.h"
#include "commands/internal/project_dir.h"
#include "commands/internal/root.h"
#include "jsonx/jsonx.h"
#include "webfilter/webfilter.h"

namespace zururirodo::commands {

using nlohmann::json;

namespace {

// Both prefixes serve only the dry-run plans here. The real requests go through client methods, so
// a changed endpoint has to be updated in both places for the plan to stay true.
constexpr std::string_view kMetricsPath = "/api/metric-platform/metrics/";
constexpr std::string_view kAcceleratePath = "/api/metric-platform/metrics/accelerate-queries/";

// Go's strconv.Atoi: an optional sign and decimal digits, within 64 bits.
Result<std::int64_t> parseDecimalInt(std::string_view s) {
  auto syntax = [&] {
    return fail(fmt::format("strconv.Atoi: parsing {}: invalid syntax", text::quote(s)));
  };
  std::size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  // Catches the empty text as well as a lone sign.
  if (i == s.size()) return syntax();
  // Magnitude limit: 2^63 for negatives, 2^63-1 otherwise.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return syntax();
    const auto digit = static_cast<std::uint64_t>(s[i] - '0');
    // Tests magnitude * 10 + digit against the limit without computing it, since the product
    // itself could wrap. With 922337203685477580 read so far, a final 7 fits. A final 8 fits only
    // for a negative number, whose limit is one higher.
    if (overflow || magnitude > (limit - digit) / 10) {
      overflow = true;  // keep scanning: a later non-digit is a syntax error
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (overflow) {
    return fail(fmt::format("strconv.Atoi: parsing {}: value out of range", text::quote(s)));
  }
  // The subtraction is done unsigned because a magnitude of 2^63 has no positive signed
  // counterpart to negate. It wraps to the bit pattern of the smallest 64-bit value.
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

// The integer part of a JSON number, when it fits 64 bits.
std::optional<std::int64_t> integerPart(const json& number) {
  // nlohmann reports unsigned numbers as integers too, so they are excluded here and get their own
  // range check below.
  if (number.is_number_integer() && !number.is_number_unsigned()) {
    return number.get<std::int64_t>();
  }
  if (number.is_number_unsigned()) {
    const auto u = number.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  // Truncation goes towards zero: 2.9 becomes 2 and -2.9 becomes -2. It comes before the range
  // test, so the bounds apply to the value that is converted.
  const double d = std::trunc(number.get<double>());
  // [-2^63, 2^63): converting anything outside is undefined.
  if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(d);
}

}  // namespace

// ---- bodies ----------------------------------------------------------------

std::vector<std::string> normalizeAccelerateDims(const std::vector<std::string>& dims) {
  // Pieces keep their order and duplicates, while blank ones are dropped. The entry "省份, 城市、、日期"
  // gives 省份, 城市 and 日期.
  std::vector<std::string> out;
  for (const std::string& entry : dims) {
    std::string_view rest = entry;
    while (true) {
      // The earliest of the three separators.
      std::size_t cut = std::string_view::npos;
      std::size_t width = 0;
      for (std::string_view sep : {std::string_view(","), std::string_view("，"),
                                   std::string_view("、")}) {
        std::size_t at = rest.find(sep);
        // npos is the largest size_t, so a separator that was not found never wins, and cut stays
        // npos when none is left. The width is remembered because the two full-width separators
        // take three bytes in UTF-8 and the comma one.
        if (at < cut) {
          cut = at;
          width = sep.size();
        }
      }
      std::string piece = text::trim(rest.substr(0, cut));
      if (!piece.empty()) out.push_back(std::move(piece));
      // Without a separator the piece just handled was the whole remainder. This also keeps cut +
      // width from being computed with npos.
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + width);
    }
  }
  return out;
}

// There are three outcomes: an error, an empty optional when neither flag was given, and a parsed
// value. The value may be JSON null, which is not the same as empty: null is written to the body,
// empty leaves the body alone.
Result<std::optional<json>> readAccelerateFilterFlag(const AccelerateBodyOptions& opts) {
  // A flag holding only white space counts as not given, so it neither conflicts with the other
  // source nor reaches the parser.
  const bool hasJSON = !text::isBlank(opts.filterJSON);
  const bool hasFile = !text::isBlank(opts.filterFile);
  if (hasJSON && hasFile) return fail("--filter-json 与 --filter-file 只能指定一个");
  std::string source;
  if (hasJSON) {
    source = text::trim(opts.filterJSON);
  } else if (hasFile) {
    auto content = sys::readWholeFile(text::trim(opts.filterFile));
    if (!content) return failWrap("读取筛选条件 JSON 文件失败: ", content.error());
    source = std::move(*content);
  } else {
    return std::optional<json>();
  }
  auto value = jsonx::parse(source);
  if (!value) return failWrap("解析筛选条件 JSON 失败: ", value.error());
  return std::optional<json>(std::move(*value));
}

// Flags override what the body already holds, but a blank flag leaves its key untouched, so a text
// field cannot be cleared this way. If the filter cannot be read, the earlier keys are already
// written, and the caller has to discard the body.
Status mergeAccelerateFlagBody(json& body, const AccelerateBodyOptions& opts) {
  auto setText = [&body](const char* key, std::string_view value) {
    std::string v = text::trim(value);
    if (!v.empty()) body[key] = std::move(v);
  };
  setText("dsId", opts.dsID);
  setText("fdId", opts.fdID);
  setText("aggrType", opts.aggrType);
  // The flag's names replace an existing applicableDims list as a whole and are not appended to
  // it.
  if (auto dims = normalizeAccelerateDims(opts.dims); !dims.empty()) body["applicableDims"] = dims;
  setText("timeDim", opts.timeDim);
  auto filter = readAccelerateFilterFlag(opts);
  if (!filter) return std::unexpected(filter.error());
  if (filter->has_value()) body["filter"] = std::move(**filter);
  return {};
}

Result<json> readAccelerateMutationBody(const AccelerateBodyOptions& opts, std::istream& in,
                                        bool requireNonEmpty) {
  json body = json::object();
  if (opts.stdinBody || !text::isBlank(opts.file)) {
    // The input becomes the base of the body, so the merge has to follow it. In the other order
    // this assignment would throw away the flag values.
    auto read = readMetricMutationBody(opts.file, opts.stdinBody, in);
    if (!read) return std::unexpected(read.error());
    body = std::move(*read);
  }
  if (auto ok = mergeAccelerateFlagBody(body, opts); !ok) return std::unexpected(ok.error());
  // Create asks for this check and edit does not, because an edit can take its fields from the
  // stored record. It runs before the callers apply --set, so --set alone does not count as input.
  if (requireNonEmpty && body.empty()) {
    return fail(
        "请通过 --file、--stdin 或 --ds-id/--fd-id/--aggr-type/--filter-json 等参数指定查询加速配置");
  }
  return body;
}

Status validateAccelerateFilter(json& value) {
  // null is accepted as it stands and stays in the body, which is how an existing filter is
  // cleared.
  if (value.is_null()) return {};
  if (auto ok = webfilter::NormalizeDefinition(value); !ok) {
    return failWrap("filter 必须是合法 WebFilterData 对象或 null: ", ok.error());
  }
  return {};
}

// Expects the finished body, after the flags, --set and any stored record have been merged. It
// also changes the body by adding an empty applicableDims list when the key is missing, so it must
// run before the body is printed or sent. An absent filter stays absent.
Status validateAccelerateQueryBody(json& body) {
  for (const char* key : {"dsId", "fdId", "aggrType"}) {
    if (stringValue(field(body, key)).empty()) return fail(fmt::format("{} 不能为空", key));
  }
  if (!body.contains("applicableDims")) body["applicableDims"] = json::array();
  if (auto it = body.find("filter"); it != body.end()) return validateAccelerateFilter(*it);
  return {};
}

// Entries that are not objects or have no fdId are passed over: [{"fdId":""},{"fdId":"fd_2"}]
// gives "fd_2". An empty result makes the payload builder omit the key, which the body validation
// then reports unless the patch supplies it.
std::string firstAccelerateFieldID(const json* value) {
  if (value == nullptr || !value->is_array()) return "";
  for (const json& item : *value) {
    if (!item.is_object()) continue;
    if (std::string id = stringValue(field(item, "fdId")); !id.empty()) return id;
  }
  return "";
}

// Accepts objects and plain strings in one list. An object gives its name, or its fdId when the
// name is empty, so [{"name":"省份"},{"fdId":"fd_1"},"日期"] gives 省份, fd_1 and 日期.
std::vector<std::string> accelerateDimNames(const json* value) {
  std::vector<std::string> names;
  if (value == nullptr || !value->is_array()) return names;
  for (const json& item : *value) {
    std::string name;
    if (item.is_object()) {
      name = firstStringValue({field(item, "name"), field(item, "fdId")});
    } else if (item.is_string()) {
      name = text::trim(item.get_ref<const std::string&>());
    }
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

// The stored record nests what the update request wants flat: dsInfo.id becomes dsId, the first
// usable entry of fdInfos becomes fdId, and timeDim shrinks from an object to its name. Empty
// texts are left out, but applicableDims is written even when it has no entries.
json metricAccelerateDetailToPayload(const json& detail) {
  json body = json::object();
  auto setText = [&body](const char* key, std::string value) {
    if (!value.empty()) body[key] = std::move(value);
  };
  const json* dsInfo = field(detail, "dsInfo");
  const json* timeDim = field(detail, "timeDim");
  // Gives the two references below something to bind to when dsInfo or timeDim is missing. It has
  // to be declared before them and live as long as they do.
  const json empty;
  const json& ds = dsInfo != nullptr ? *dsInfo : empty;
  const json& td = timeDim != nullptr ? *timeDim : empty;
  setText("dsId", firstStringValue({field(ds, "id"), field(ds, "dsId"), field(detail, "dsId")}));
  setText("fdId", firstAccelerateFieldID(field(detail, "fdInfos")));
  setText("aggrType", stringValue(field(detail, "aggrType")));
  body["applicableDims"] = accelerateDimNames(field(detail, "applicableDims"));
  setText("timeDim", firstStringValue({field(td, "name"), field(td, "fdId")}));
  if (const json* filter = field(detail, "filter"); filter != nullptr) body["filter"] = *filter;
  return body;
}

// ---- priorities ------------------------------------------------------------

Result<AcceleratePriorities> parseAcceleratePriorityMap(const json& value) {
  if (!value.is_object()) return fail("acceleratePriorities 必须是对象");
  AcceleratePriorities priorities;
  for (const auto& [key, v] : value.items()) {
    std::optional<std::int64_t> n;
    if (v.is_number()) {
      // Numbers and strings follow different rules. The number 2.7 is cut to 2, while the string
      // "2.7" is rejected because only a sign and decimal digits are allowed. One bad entry fails
      // the whole map.
      n = integerPart(v);
    } else if (v.is_string()) {
      if (auto parsed = parseDecimalInt(text::trimSpace(v.get_ref<const std::string&>()))) {
        n = *parsed;
      }
    }
    if (!n) return fail(fmt::format("acceleratePriorities.{} 必须是整数", key));
    priorities[key] = *n;
  }
  return priorities;
}

Result<AcceleratePriorities> readAcceleratePriorities(const AcceleratePriorityOptions& opts,
                                                      std::istream& in) {
  AcceleratePriorities priorities;
  if (opts.stdinBody || !text::isBlank(opts.file)) {
    auto body = readMetricMutationBody(opts.file, opts.stdinBody, in);
    if (!body) return std::unexpected(body.error());
    // The input may be the full request {"acceleratePriorities":{"acc_1":1}} or just the inner map
    // {"acc_1":1}.
    const json* wrapped = field(*body, "acceleratePriorities");
    auto parsed = parseAcceleratePriorityMap(
        wrapped != nullptr && !wrapped->is_null() ? *wrapped : *body);
    if (!parsed) return std::unexpected(parsed.error());
    priorities = std::move(*parsed);
  }
  // These entries come after the file or stdin, so they override the same id there, and the last
  // of several entries for one id wins. The result may still be empty, which the run function
  // rejects.
  for (const std::string& entry : opts.priorities) {
    // Only the first equals sign splits the entry. "acc_1 = 5" gives acc_1 and 5, while
    // "acc_1=b=5" fails because "b=5" is not a number.
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) return fail("--priority 格式应为 acc_id=数字");
    std::string id = text::trim(std::string_view(entry).substr(0, eq));
    if (id.empty()) return fail("--priority 中 acc_id 不能为空");
    auto n = parseDecimalInt(text::trimSpace(std::string_view(entry).substr(eq + 1)));
    if (!n) return failWrap(fmt::format("--priority {} 的值必须是整数: ", id), n.error());
    priorities[id] = *n;
  }
  return priorities;
}

// ---- commands --------------------------------------------------------------

Status accelerateCreateRun(const AccelerateCreateOptions& opts, CommandEnv& env) {
  const std::string id = text::trim(opts.metricID);
  if (auto ok = validatePathParam("metric_id", id); !ok) return ok;
  auto body = readAccelerateMutationBody(opts.body, *env.in, true);
  if (!body) return std::unexpected(body.error());
  // Applied after the other sources so that --set has the last word, and before validation so that
  // it can supply a required field.
  if (auto ok = applyMetricSetFlags(*body, opts.body.set); !ok) return ok;
  if (auto ok = validateAccelerateQueryBody(*body); !ok) return ok;
  // Returns before a client is requested, so the plan can be printed without one.
  if (opts.dryRun) {
    return printMetricMutationDryRun(
        *env.out, "POST", std::string(kMetricsPath) + id + "/accelerate-queries/add", *body);
  }
  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  auto resp = (*client)->CreateMetricAccelerateQuery(id, *body);
  if (!resp) return failWrap("创建指标查询加速失败: ", resp.error());
  return printMutationResult(*env.out, "创建指标查询加速", *resp);
}

Status accelerateEditRun(const AccelerateEditOptions& opts, CommandEnv& env) {
  const std::string id = text::trim(opts.id);
  if (auto ok = validatePathParam("accelerate_metric_id", id); !ok) return ok;
  // An empty patch is allowed here. Without --replace the stored values are then sent back after
  // their conversion to the request form.
  auto patch = readAccelerateMutationBody(opts.body, *env.in, false);
  if (!patch) return std::unexpected(patch.error());
  if (auto ok = applyMetricSetFlags(*patch, opts.body.set); !ok) return ok;

  std::shared_ptr<apiClient> client;
  json body;
  if (opts.replace) {
    // With --replace nothing is read from the server, so the input itself must contain dsId, fdId
    // and aggrType to pass the validation below.
    body = std::move(*patch);
  } else {
    auto made = env.platform();
    if (!made) return std::unexpected(made.error());
    client = std::move(*made);
    auto resp = client->GetMetric(id);
    if (!resp) return failWrap("获取查询加速详情失败: ", resp.error());
    // A failed detail read must not become a body of empty values written
    // over the stored acceleration.
    auto parsed = parseCheckedReadResponse(*resp, "解析查询加速详情响应失败: ", "获取查询加速详情");
    if (!parsed) return std::unexpected(parsed.error());
    // Nor may an answer without the acceleration ({"success":true,
    // "data":null}) become a body built from the envelope.
    auto detail = storedRecordOf(*parsed);
    if (!detail) return fail("获取查询加速详情失败: 查询加速不存在或响应为空");
    body = metricAccelerateDetailToPayload(*detail);
    // The stored record is the base and the patch goes on top, so changing only --aggr-type keeps
    // the data set, field and dimensions. Validating before this merge would reject such a partial
    // edit.
    mergeJSONObjects(body, *patch);
  }
  if (auto ok = validateAccelerateQueryBody(body); !ok) return ok;
  const std::string path = std::string(kAcceleratePath) + id + "/update";
  // Without --replace the stored record has been read by now, so this dry run shows the merged
  // body but still needs a working connection.
  if (opts.dryRun) return printMetricMutationDryRun(*env.out, "POST", path, body);
  // The --replace branch has not obtained a client, so it is requested here for both paths.
  auto made = env.platform();
  if (!made) return std::unexpected(made.error());
  client = *made;
  auto resp = client->UpdateMetricAccelerateQuery(id, body);
  if (!resp) return failWrap("编辑指标查询加速失败: ", resp.error());
  return printMutationResult(*env.out, "编辑指标查询加速", *resp);
}

Status accelerateDeleteRun(const AccelerateDeleteOptions& opts, CommandEnv& env) {
  const std::string id = text::trim(opts.id);
  if (auto ok = validatePathParam("accelerate_metric_id", id); !ok) return ok;
  // Comes before the confirmation check, so the plan can be shown without --confirm. It records
  // whether the flag was given.
  if (opts.dryRun) {
    json plan =
        dryRunPlan(json::array({dryRunStep("POST", std::string(kAcceleratePath) + id + "/delete")}));
    plan["confirm"] = opts.confirm;
    return printJSONValue(*env.out, plan);
  }
  // A missing confirmation is reported as a normal JSON answer with deleted set to false and not
  // as an error. Scripts have to look at that field, since the status does not tell them.
  if (!opts.confirm) {
    return printJSONValue(*env.out, json{{"deleted", false},
                                    {"message", "确认删除请重新执行并追加 --confirm"}});
  }
  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  auto resp = (*client)->DeleteMetricAccelerateQuery(id);
  if (!resp) return failWrap("删除指标查询加速失败: ", resp.error());
  return printMutationResult(*env.out, "删除指标查询加速", *resp);
}

Status acceleratePriorityRun(const AcceleratePriorityOptions& opts, CommandEnv& env) {
  const std::string id = text::trim(opts.metricID);
  if (auto ok = validatePathParam("metric_id", id); !ok) return ok;
  auto priorities = readAcceleratePriorities(opts, *env.in);
  if (!priorities) return std::unexpected(priorities.error());
  // Checked before the dry run, so a plan without priorities is never printed.
  if (priorities->empty()) {
    return fail("请通过 --priority、--file 或 --stdin 指定 acceleratePriorities");
  }
  if (opts.dryRun) {
    json body = json::object();
    body["acceleratePriorities"] = *priorities;
    return printMetricMutationDryRun(
        *env.out, "POST", std::string(kMetricsPath) + id + "/accelerate-priority", body);
  }
  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  auto resp = (*client)->UpdateMetricAcceleratePriority(id, *priorities);
  if (!resp) return failWrap("调整指标查询加速优先级失败: ", resp.error());
  return printMutationResult(*env.out, "调整指标查询加速优先级", *resp);
}

// ---- registration ----------------------------------------------------------

namespace {

using cobrax::Args;
using cobrax::Command;
using cobrax::Spec;


// The body flags of create and edit.
void bindAccelerateBodyFlags(cobrax::FlagSet& f, AccelerateBodyOptions& b, bool& dryRun) {
  // The flags keep raw pointers into b and to dryRun, so the options object must stay at its
  // address for as long as the command can parse flags.
  f.textVar(&b.file, "file", "", "查询加速请求体 JSON 文件").withFileExtensions({"json"});
  f.switchVar(&b.stdinBody, "stdin", false, "从 stdin 读取查询加速请求体 JSON");
  f.textVar(&b.dsID, "ds-id", "", "加速数据集 ID");
  f.textVar(&b.fdID, "fd-id", "", "加速指标字段 ID");
  f.textVar(&b.aggrType, "aggr-type", "", "聚合方式，如 SUM/AVG/COUNT");
  // As a slice flag, --dim is already split at commas by the CSV reader. normalizeAccelerateDims
  // later handles the full-width separators and trims the names.
  f.textSliceVar(&b.dims, "dim", "适用维度名称，可多次指定，也支持逗号/顿号分隔");
  f.textVar(&b.timeDim, "time-dim", "", "时间维度名称或字段 ID");
  f.textVar(&b.filterJSON, "filter-json", "", "查询加速筛选条件 WebFilterData JSON；传 null 可清空");
  f.textVar(&b.filterFile, "filter-file", "", "查询加速筛选条件 WebFilterData JSON 文件")
      .withFileExtensions({"json"});
  // An array flag keeps each value whole, so a --set value may contain commas.
  f.textArrayVar(&b.set, "set", kSetHelp);
  f.switchVar(&dryRun, "dry-run", false, kDryRunHelp);
}

}  // namespace

std::unique_ptr<Command> newAccelerateCreateCmd(CommandEnv& env,
                                                CommandRun<AccelerateCreateOptions> runF) {
  // Shared ownership gives the options a fixed address that the flags bound below can point to.
  // The id is not a flag: it is copied from args[0], which exactArgs(1) guarantees to exist.
  auto opts = std::make_shared<AccelerateCreateOptions>();
  auto cmd = newCommand<AccelerateCreateOptions>(
      Spec{
          .use = "create <metric_id>",
          .shortHelp = "创建指标查询加速",
          .longHelp =
              "创建指标查询加速。请求体字段为 dsId、fdId、aggrType、applicableDims、timeDim、filter。\n"
              "\t可通过 --file / --stdin 提供 JSON，也可通过 --ds-id、--fd-id、--aggr-type、--dim、"
              "--time-dim、--filter-json / --filter-file 直接指定。\n"
              "\n"
              "\t示例:\n"
              "\tzururirodo accelerate create metric_xxx --ds-id ds_xxx --fd-id fd_xxx --aggr-type "
              "SUM --dim 省份 --time-dim 日期\n"
              "\tzururirodo accelerate create metric_xxx --ds-id ds_xxx --fd-id fd_xxx --aggr-type "
              "SUM --filter-file filter.json --dry-run\n"
              "\tzururirodo accelerate create metric_xxx --file accelerate.json --dry-run",
          .args = cobrax::exactArgs(1),
      },
      env, opts, accelerateCreateRun, std::move(runF),
      [](AccelerateCreateOptions& o, const Command&, const Args& args) { o.metricID = args[0]; });
  bindAccelerateBodyFlags(cmd->flags(), opts->body, opts->dryRun);
  return cmd;
}

std::unique_ptr<Command> newAccelerateEditCmd(CommandEnv& env,
                                              CommandRun<AccelerateEditOptions> runF) {
  auto opts = std::make_shared<AccelerateEditOptions>();
  auto cmd = newCommand<AccelerateEditOptions>(
      Spec{
          .use = "edit <accelerate_metric_id>",
          .shortHelp = "编辑指标查询加速",
          .longHelp =
              "编辑指标查询加速。请求体字段为 dsId、fdId、aggrType、applicableDims、timeDim、filter。\n"
              "\t默认先获取加速指标详情，再合并 JSON 文件/stdin、快捷参数和 --set；使用 --replace "
              "时直接提交输入 JSON。\n"
              "\t后端接口按加速指标 ID 原地更新，不删除重建。",
          .args = cobrax::exactArgs(1),
      },
      env, opts, accelerateEditRun, std::move(runF), takeID<AccelerateEditOptions>);
  bindAccelerateBodyFlags(cmd->flags(), opts->body, opts->dryRun);
  // Bound here and not in the shared helper, because create has no stored record to replace.
  cmd->flags().switchVar(&opts->replace, "replace", false,
                         "直接提交输入 JSON，不先读取现有详情并合并");
  return cmd;
}

std::unique_ptr<Command> newAccelerateDeleteCmd(CommandEnv& env,
                                                CommandRun<AccelerateDeleteOptions> runF) {
  return newDeleteCmd(
      Spec{
          .use = "delete <accelerate_metric_id>",
          .shortHelp = "删除指标查询加速",
          .longHelp = "删除指标查询加速。默认只输出阻断提示；确认删除请追加 --confirm。",
          .args = cobrax::exactArgs(1),
      },
      env, accelerateDeleteRun, std::move(runF), {.confirm = "确认删除"});
}

std::unique_ptr<Command> newAcceleratePriorityCmd(CommandEnv& env,
                                                  CommandRun<AcceleratePriorityOptions> runF) {
  auto opts = std::make_shared<AcceleratePriorityOptions>();
  auto cmd = newCommand<AcceleratePriorityOptions>(
      Spec{
          .use = "priority <metric_id>",
          .shortHelp = "调整指标查询加速优先级",
          .longHelp =
              "调整指标查询加速优先级。请求体为 {\"acceleratePriorities\":{\"acc_id\":1}}。\n"
              "可通过 --file / --stdin 提供完整请求体，也可重复指定 --priority acc_id=数字。",
          .args = cobrax::exactArgs(1),
      },
      env, opts, acceleratePriorityRun, std::move(runF),
      [](AcceleratePriorityOptions& o, const Command&, const Args& args) { o.metricID = args[0]; });
  cobrax::FlagSet& f = cmd->flags();
  f.textVar(&opts->file, "file", "", "优先级请求体 JSON 文件").withFileExtensions({"json"});
  f.switchVar(&opts->stdinBody, "stdin", false, "从 stdin 读取优先级请求体 JSON");
  // An array flag does not split at commas, so several priorities need the flag repeated.
  // "a=1,b=2" stays one entry and fails, because "1,b=2" is not an integer.
  f.textArrayVar(&opts->priorities, "priority", "优先级，格式 acc_id=数字；可重复");
  f.switchVar(&opts->dryRun, "dry-run", false, kDryRunHelp);
  return cmd;
}

void addAccelerateCommands(Command& root, CommandEnv& env) {
  Command& group = root.add(Spec{
      .use = "accelerate",
      .aliases = {"acceleration", "acc"},
      .shortHelp = "指标查询加速写操作",
      .longHelp = "指标查询加速写操作，包括创建、编辑、删除和优先级调整。\n\n"
                  "查询加速列表请使用 vuzozir:\n"
                  "  vuzozir metric accelerate list <metric_id>",
  });
  group.addCommand(newAccelerateCreateCmd(env));
  group.addCommand(newAccelerateEditCmd(env));
  group.addCommand(newAccelerateDeleteCmd(env));
  group.addCommand(newAcceleratePriorityCmd(env));
}

}  // namespace zururirodo::commands
