/*
 * Implements the business-dict command group, which searches, shows, creates, edits and deletes
 * business dictionary entries through a platform client. Each command's run function settles its
 * input first, then obtains a client, makes the call and prints the checked answer as JSON or, for
 * list and get, optionally as a table. Create and edit share one body validator, and edit and
 * delete share the step that turns a detail answer into a usable object. The dry-run branches
 * return before anything is changed on the platform. The constructors at the end bind flags and
 * arguments to option structs and attach the commands to the root.
 */
#include "commands/internal/business_dict.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <ostream>

#include "base/text.h"
#include "commands/internal/body.h"
#include "commands/internal/json_util.h"
#include "commands/internal/root.h"
#include "commands/internal/tabwriter.h"

namespace zururirodo::commands {

using nlohmann::json;

namespace {

// Feeds the dry-run output, directly or through dictPath. Real requests go through client methods,
// so a change here alters what is shown, not what is called.
constexpr std::string_view kDictPath = "/api/metric-platform/business-metrics";
// Counted in UTF-16 code units, so a character outside the Basic Multilingual Plane, such as most
// emoji, uses two. The number is repeated in the error text of validateBusinessDictBody.
constexpr std::size_t kMaxNameUnits = 250;
// The --order-by flag lists the same six names in its withChoices call; a name added to one place
// has to be added to the other.
constexpr std::array<std::string_view, 6> kOrderBy = {"nameAsc",   "nameDesc", "ctimeAsc",
                                                      "ctimeDesc", "utimeAsc", "utimeDesc"};
// The two non-ASCII separators take three bytes each in UTF-8, which is why splitValues advances
// by the matched length instead of by one.
constexpr std::array<std::string_view, 3> kValueSeparators = {",", "，", "、"};

std::string dictPath(std::string_view id) { return fmt::format("{}/{}", kDictPath, id); }

// A missing key and a stored null both come back as null, so callers need not tell them apart. The
// value is copied and does not depend on obj afterwards.
json valueOrNull(const json& obj, std::string_view key) {
  const json* v = field(obj, key);
  return v == nullptr ? json(nullptr) : *v;
}

// Pieces of s between any of the value separators.
std::vector<std::string_view> splitValues(std::string_view s) {
  // The pieces are views into s and must not outlive it. Empty pieces are kept, so "a,,b" gives
  // "a", "" and "b"; the caller trims and drops them.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Stepping byte by byte is enough for UTF-8: a separator's first byte is never a continuation
  // byte, so no match can begin inside another character.
  for (std::size_t i = 0; i < s.size();) {
    std::size_t sepLen = 0;
    for (std::string_view sep : kValueSeparators) {
      if (s.substr(i).starts_with(sep)) {
        sepLen = sep.size();
        break;
      }
    }
    if (sepLen == 0) {
      ++i;
      continue;
    }
    // For "a，b" the separator is found at i = 1 with length 3: the piece is bytes 0 to 1, and both
    // i and start move on to 4.
    pieces.push_back(s.substr(start, i - start));
    i += sepLen;
    start = i;
  }
  // The tail is pushed even when it is empty, so the result has at least one piece, also for an
  // empty s.
  pieces.push_back(s.substr(start));
  return pieces;
}

// Control characters become one space each instead of vanishing, so the words around them stay
// apart: "a\tb" turns into "a b", and a CR LF pair into two spaces.
std::string sanitizeText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 0;
    const char32_t r = text::decodeRune(s, i, &n);
    // C0, DEL and C1: line breaks and tabs would break the table, escape
    // sequences would reach the terminal.
    if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) {
      out.push_back(' ');
    } else {
      text::appendRune(out, r);  // an invalid byte comes back as U+FFFD
    }
    // Progress depends on n, the number of bytes decodeRune consumed. It differs per character, so
    // i cannot simply be incremented.
    i += n;
  }
  return out;
}

}  // namespace

// ---- bodies -------------------------------------------------------------------------

Result<json> parseBusinessDictAttrSearch(const std::vector<std::string>& entries) {
  // The map sorts by attribute ID, so the order in which IDs first appear is recorded separately
  // and used to build the output array.
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> values;
  for (const std::string& entry : entries) {
    // Only the first '=' splits the entry, so a value may contain the sign itself: "7=a=b" gives
    // ID "7" and value "a=b".
    const std::size_t eq = entry.find('=');
    const std::string attrID =
        eq == std::string::npos ? std::string() : text::trim(std::string_view(entry).substr(0, eq));
    // The npos test has to come first. npos + 1 wraps to 0, and the blank check would then look at
    // the whole entry instead of the part after the sign.
    if (eq == std::string::npos || attrID.empty() ||
        text::isBlank(std::string_view(entry).substr(eq + 1))) {
      return fail(
          fmt::format("--biz-attr 格式错误，应为 attr_id=value[,value]: {}", text::quote(entry)));
    }
    // A repeated ID reuses its existing list. The entries "7=a" and "7=b,c" end up as one object
    // with attrId "7" and value ["a","b","c"].
    auto [it, added] = values.try_emplace(attrID);
    if (added) order.push_back(attrID);
    for (std::string_view piece : splitValues(std::string_view(entry).substr(eq + 1))) {
      std::string v = text::trim(piece);
      if (!v.empty()) it->second.push_back(std::move(v));
    }
    // Catches an entry such as "7=,", which passes the blank check above because a comma is not
    // whitespace, yet splits into empty pieces only.
    if (it->second.empty()) {
      return fail(fmt::format("--biz-attr {} 至少需要一个非空值", attrID));
    }
  }
  json out = json::array();
  for (const std::string& id : order) {
    out.push_back(json{{"attrId", id}, {"value", values[id]}});
  }
  return out;
}

// Options that are blank after trimming leave their key out of the body, so with nothing set the
// result is an empty object. An unsupported order or a malformed attribute condition fails the
// whole build.
Result<json> buildBusinessDictSearchBody(const BusinessDictListOptions& opts) {
  json body = json::object();
  if (auto v = text::trim(opts.keyword); !v.empty()) body["nameLike"] = v;
  if (auto v = text::trim(opts.desc); !v.empty()) body["desc"] = v;
  if (auto v = text::trim(opts.dirID); !v.empty()) body["dirId"] = v;
  // Three states: unset sends no key, while true and false are both sent. Testing the value
  // instead of its presence would lose the filter for unlinked entries.
  if (opts.associated) body["associated"] = *opts.associated;
  if (auto v = text::trim(opts.orderBy); !v.empty()) {
    // The match is exact and case-sensitive. The flag restricts the choices too, but this function
    // can also be given options that were not filled from flags.
    if (std::find(kOrderBy.begin(), kOrderBy.end(), v) == kOrderBy.end()) {
      return fail(fmt::format("--order-by 不支持 {}", text::quote(v)));
    }
    body["orderBy"] = v;
  }
  if (!opts.bizAttrs.empty()) {
    auto search = parseBusinessDictAttrSearch(opts.bizAttrs);
    if (!search) return std::unexpected(search.error());
    body["bizAttrSearch"] = std::move(*search);
  }
  return body;
}

// Checks a complete body and stops at the first problem, leaving the body unchanged. Create runs
// it on the input, edit on the merged or replacing body, so a patch alone need not satisfy it.
Status validateBusinessDictBody(const json& body) {
  const std::string name = stringValue(field(body, "name"));
  if (name.empty()) return fail("业务字典 name 不能为空");
  // A name of exactly 250 units passes and 251 is refused.
  if (text::utf16Len(name) > kMaxNameUnits) return fail("业务字典 name 不能超过 250 个字符");
  if (stringValue(field(body, "desc")).empty()) return fail("业务字典 desc（业务口径）不能为空");
  const json* attrs = field(body, "bizAttrs");
  // Attributes are optional, and null counts as absent. An edit relies on this, since its stored
  // body carries null for any key the detail lacks.
  if (attrs == nullptr || attrs->is_null()) return {};
  if (!attrs->is_array()) return fail("业务字典 bizAttrs 必须是数组");
  for (std::size_t i = 0; i < attrs->size(); ++i) {
    const json& attr = (*attrs)[i];
    if (!attr.is_object() || stringValue(field(attr, "id")).empty()) {
      // The index in the message counts from zero, so a fault in the second attribute is reported
      // as bizAttrs[1].
      return fail(fmt::format("业务字典 bizAttrs[{}].id 不能为空", i));
    }
    const json* vals = field(attr, "values");
    // Unlike bizAttrs itself, values may be neither absent nor null. An empty array is accepted,
    // and the elements are not inspected.
    if (vals == nullptr || !vals->is_array()) {
      return fail(fmt::format("业务字典 bizAttrs[{}].values 必须是数组", i));
    }
  }
  return {};
}

namespace {

// An answer without an ID is treated as a missing entry. This turns an empty payload into an error
// instead of a blank result.
Status requireDictID(std::string_view action, const std::string& id) {
  if (id.empty()) return fail(fmt::format("{}失败: 业务字典不存在或响应为空", action));
  return {};
}

}  // namespace

// Passes an answer through three steps in order: the check of the response, the unwrapping of its
// payload, and the ID test. Callers can therefore rely on the returned detail having a non-empty
// ID.
Result<json> businessDictDetailFromResult(std::string_view action, std::string_view response) {
  auto parsed = ensureMutationOK(action, response);
  if (!parsed) return std::unexpected(parsed.error());
  json detail = unwrapAPIResponse(*parsed);
  if (auto ok = requireDictID(action, stringValue(field(detail, "id"))); !ok) {
    return std::unexpected(ok.error());
  }
  return detail;
}

// ---- edit and delete --------------------------------------------------------------------

Result<BusinessDictEditOutcome> runBusinessDictEdit(businessDictEditClient* client,
                                                    std::string_view id, const json& patch,
                                                    bool replace, bool send) {
  // Replacing without sending is the one combination that makes no call, so it is the only one
  // allowed to come without a client.
  if (client == nullptr && (!replace || send)) {
    return fail("编辑业务字典失败: 未初始化平台客户端");
  }
  BusinessDictEditOutcome outcome;
  if (replace) {
    outcome.body = patch;
  } else {
    // The stored entry is fetched here, even when send is false, because the merged body cannot be
    // worked out without it. The lambda reduces the answer to a submittable body, to which the
    // patch is then applied.
    auto merged = mergeIntoStored(
        client->GetBusinessDictionary(id), "获取业务字典详情",
        [](std::string_view answer) -> Result<json> {
          auto detail = businessDictDetailFromResult("获取业务字典详情", answer);
          if (!detail) return detail;
          json body = json::object();
          // Only these four keys are carried over. Other fields of the detail, such as id, utime
          // and associatedMetric, stay out of the body unless the patch adds them.
          for (std::string_view key : {"name", "desc", "dirId", "bizAttrs"}) {
            body[std::string(key)] = valueOrNull(*detail, key);
          }
          return body;
        },
        patch);
    if (!merged) return std::unexpected(merged.error());
    outcome.body = std::move(*merged);
  }
  // Validation runs after the merge because only then are stored and patched values together: a
  // patch holding just desc passes when the stored name is valid.
  if (auto ok = validateBusinessDictBody(outcome.body); !ok) return std::unexpected(ok.error());
  // Without send the outcome still holds the finished body, which the dry run prints, and the
  // response keeps its initial value.
  if (send) {
    auto resp = client->UpdateBusinessDictionary(id, outcome.body);
    if (!resp) return failWrap("编辑业务字典失败: ", resp.error());
    outcome.response = std::move(*resp);
  }
  return outcome;
}

// Reads the entry first in both modes. Without confirm it prints a report of what a deletion would
// affect; with confirm it deletes and then prints the outcome. An entry that cannot be read is
// never sent for deletion.
Status runBusinessDictDelete(businessDictDeleteClient& client, std::string_view id, bool confirm,
                             std::ostream& out) {
  auto resp = client.GetBusinessDictionary(id);
  if (!resp) return failWrap("获取业务字典详情失败: ", resp.error());
  auto detail = businessDictDetailFromResult("获取业务字典详情", *resp);
  if (!detail) return std::unexpected(detail.error());
  // Taken before the deletion, because the final output still names the metric that was linked at
  // that point.
  const json linked = valueOrNull(*detail, "associatedMetric");

  if (!confirm) {
    // A link counts only if it is an object with an ID; null or an object without one gets the
    // shorter message.
    const bool isLinked = linked.is_object() && !stringValue(field(linked, "id")).empty();
    json report = json::object();
    report["deletable"] = true;
    report["deleted"] = false;
    report["businessDictionary"] = *detail;
    report["associatedMetric"] = linked;
    report["message"] = isLinked ? "该业务字典已关联指标；删除会解除正式指标和草稿的关联，"
                                   "并保留业务口径与业务属性。确认删除请重新执行并追加 --confirm"
                                 : "确认删除请重新执行并追加 --confirm";
    return printJSONValue(out, report);
  }

  auto deleted = client.DeleteBusinessDictionary(id);
  if (!deleted) return failWrap("删除业务字典失败: ", deleted.error());
  // The call returning is not taken as success: the answer itself is checked as well before the
  // deletion is reported.
  if (auto ok = ensureMutationOK("删除业务字典", *deleted); !ok) {
    return std::unexpected(ok.error());
  }
  json result = json::object();
  result["deleted"] = true;
  result["businessDictionaryId"] = std::string(id);
  result["associatedMetric"] = linked;
  result["associationCleanup"] =
      "如原先存在关联，服务端已解除正式指标和草稿的 bizMetricId，并保留业务口径与业务属性";
  return printJSONValue(out, result);
}

// ---- output -----------------------------------------------------------------------------

std::string sanitizeTableCell(const json* value) { return sanitizeText(stringValue(value)); }

std::string sanitizeTableCell(std::optional<jsonx::ValueRef> value) {
  return sanitizeText(stringValue(value));
}

namespace {

// What the table prints of an answer; the rest of it is read but not held.
std::vector<jsonx::Keep> tableKeep(bool isList) {
  // These keys have to cover all that printBusinessDictTable reads from a row. A new column whose
  // key is missing here would have nothing to show. The id is also needed by the check in
  // printBusinessDictResult.
  std::vector<jsonx::Keep> row = {
      {"id", {}},          {"name", {}},    {"desc", {}},
      {"dirId", {}},       {"creatorName", {}}, {"creator", {}},
      {"associatedMetric", {{"name", {}}}},   {"utime", {}},
  };
  if (!isList) {
    // The detail is data, response or the whole answer.
    std::vector<jsonx::Keep> keep = {{"data", row}, {"response", row}};
    // The row keys are added at the top level as well, for an answer that is the detail itself
    // with no wrapper.
    keep.insert(keep.end(), row.begin(), row.end());
    return keep;
  }
  // A list can sit under data, under response or at the top level, so the same row keys are kept
  // at all three places.
  const std::vector<jsonx::Keep> list = {{"list", row}};
  return {{"data", list}, {"response", list}, {"list", row}};
}

}  // namespace

// Prints the header even when there are no rows, so an empty search still shows the columns. A
// list takes its rows from the list key; a detail is itself the single row.
Status printBusinessDictTable(std::ostream& out, std::optional<jsonx::ValueRef> data, bool isList) {
  std::vector<jsonx::ValueRef> rows;
  if (!data) {
    // An answer that is not an object has no rows.
  } else if (isList) {
    if (auto list = field(*data, "list"); list && list->isArray()) {
      for (std::size_t i = 0; i < list->size(); ++i) {
        // Items that are not objects are skipped, since no columns could be read from them.
        if (const jsonx::ValueRef item = list->at(i); item.isObject()) rows.push_back(item);
      }
    }
  } else {
    rows.push_back(*data);
  }

  TabWriter w(out);
  // The seven headings match the cells array below by position; a column has to be added to both
  // at the same place.
  w.write("ID\t名称\t业务口径\t目录ID\t创建人\t关联指标\t更新时间\n");
  for (const jsonx::ValueRef row : rows) {
    // May be absent, null or something other than an object. The cell is then empty but still
    // present, so the update time stays in its own column.
    const auto metric = field(row, "associatedMetric");
    std::string creator = stringValue(field(row, "creatorName"));
    // The creator field stands in when there is no creatorName.
    if (creator.empty()) creator = stringValue(field(row, "creator"));
    // Every cell is sanitized, IDs and times included: they come from the
    // platform as much as names do.
    const std::string cells[] = {
        sanitizeTableCell(field(row, "id")),
        sanitizeTableCell(field(row, "name")),
        sanitizeTableCell(field(row, "desc")),
        sanitizeTableCell(field(row, "dirId")),
        sanitizeText(creator),
        metric && metric->isObject() ? sanitizeTableCell(field(*metric, "name")) : std::string(),
        sanitizeTableCell(field(row, "utime")),
    };
    std::string line;
    // The tabs are added after the cells are sanitized, so the tabs in a line are exactly the
    // column separators.
    for (std::size_t i = 0; i < std::size(cells); ++i) {
      if (i > 0) line += '\t';
      line += cells[i];
    }
    line += '\n';
    w.write(line);
  }
  return w.flush();
}

Status printBusinessDictTable(std::ostream& out, const json& data, bool isList) {
  // The written text read back is the same value (integers digit for digit).
  auto text = jsonx::write(data);
  if (!text) return std::unexpected(text.error());
  auto doc = jsonx::parseDocument(*text);
  if (!doc) return std::unexpected(doc.error());
  // doc stays in scope until the table has been written, which matters because the rows are
  // references rather than copies.
  return printBusinessDictTable(out, doc->root(), isList);
}

Status printBusinessDictResult(std::ostream& out, std::string_view format, std::string_view action,
                               std::string_view response, bool isList) {
  // The format is looked at only once the answer has passed its checks, but
  // decides up front what of it to hold.
  const std::string f = text::toLower(text::trimSpace(format));
  const bool table = f == "table";
  // JSON output prints the whole payload, so the list of kept keys is narrowed for the table
  // alone.
  auto answer = ensureAnswerOK(action, response, table ? tableKeep(isList) : std::vector<jsonx::Keep>{});
  if (!answer) return std::unexpected(answer.error());
  const std::optional<jsonx::ValueRef> data = unwrapAPIResponse(*answer);
  // A detail must have an ID, and a payload that is not an object fails here through the empty
  // string. A list gets no such check, since finding nothing is a valid answer.
  if (!isList) {
    if (auto ok = requireDictID(action, data ? stringValue(field(*data, "id")) : std::string());
        !ok) {
      return ok;
    }
  }
  // No format means JSON. Case and surrounding spaces are ignored, so " Table " selects the table,
  // while the error below quotes the format as it was given.
  if (f.empty() || f == "json") return printJSONValue(out, data);
  if (table) return printBusinessDictTable(out, data, isList);
  return fail(fmt::format("business-dict 仅支持输出格式 json 或 table: {}", text::quote(format)));
}

// ---- commands ---------------------------------------------------------------------------

Status businessDictListRun(const BusinessDictListOptions& opts, CommandEnv& env) {
  // Built before the client is requested, so a bad option is reported without needing one.
  auto body = buildBusinessDictSearchBody(opts);
  if (!body) return std::unexpected(body.error());
  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  auto resp = (*client)->SearchBusinessDictionaries(*body);
  if (!resp) return failWrap("查询业务字典列表失败: ", resp.error());
  return printBusinessDictResult(*env.out, opts.format, "查询业务字典列表", *resp, true);
}

Status businessDictGetRun(const BusinessDictGetOptions& opts, CommandEnv& env) {
  // The trimmed ID is the one checked and sent. Validation comes before the request because the ID
  // becomes part of a path.
  const std::string id = text::trim(opts.id);
  if (auto ok = validatePathParam("business_dict_id", id); !ok) return ok;
  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  auto resp = (*client)->GetBusinessDictionary(id);
  if (!resp) return failWrap("获取业务字典详情失败: ", resp.error());
  return printBusinessDictResult(*env.out, opts.format, "获取业务字典详情", *resp, false);
}

Status businessDictTreeRun(const BusinessDictTreeOptions&, CommandEnv& env) {
  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  auto resp = (*client)->BusinessDictionaryTree();
  if (!resp) return failWrap("查询业务字典目录树失败: ", resp.error());
  // Uses the same printing helper as create and edit, so there is no format to choose here.
  return printMutationResult(*env.out, "查询业务字典目录树", *resp);
}

Status businessDictCreateRun(const BusinessDictCreateOptions& opts, CommandEnv& env) {
  auto body = readCreateBody(opts.body.file, opts.body.stdinBody, opts.body.set, *env.in);
  if (!body) return std::unexpected(body.error());
  // Comes before the dry-run branch, so a dry run refuses the same bodies a real create would. The
  // dry run itself needs no client.
  if (auto ok = validateBusinessDictBody(*body); !ok) return ok;
  if (opts.dryRun) return printMetricMutationDryRun(*env.out, "POST", kDictPath, *body);
  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  auto resp = (*client)->CreateBusinessDictionary(*body);
  if (!resp) return failWrap("新建业务字典失败: ", resp.error());
  return printMutationResult(*env.out, "新建业务字典", *resp);
}

Status businessDictEditRun(const BusinessDictEditOptions& opts, CommandEnv& env) {
  const std::string id = text::trim(opts.id);
  if (auto ok = validatePathParam("business_dict_id", id); !ok) return ok;
  auto readPatch = readEditPatch(opts.body.file, opts.body.stdinBody, opts.body.set, *env.in);
  if (!readPatch) return std::unexpected(readPatch.error());
  json patch = std::move(*readPatch);
  // With --replace the input is the whole body: a bad one is refused before
  // the sibling is needed, as create refuses it.
  if (opts.replace) {
    if (auto ok = validateBusinessDictBody(patch); !ok) return ok;
  }

  std::shared_ptr<apiClient> client;
  // Leaves client null for a replacing dry run, the one case runBusinessDictEdit accepts without a
  // client. Any other edit reads or writes on the platform.
  if (!(opts.replace && opts.dryRun)) {
    auto made = env.platform();
    if (!made) return std::unexpected(made.error());
    client = std::move(*made);
  }
  // The function borrows the raw pointer for the length of the call; the shared pointer here keeps
  // the client alive.
  auto outcome = runBusinessDictEdit(client.get(), id, patch, opts.replace, !opts.dryRun);
  if (!outcome) return std::unexpected(outcome.error());
  if (!opts.dryRun) return printMutationResult(*env.out, "编辑业务字典", outcome->response);

  json steps = json::array();
  // Lists the requests a real run would make. A merging dry run has already done the GET by now to
  // compute the body; a replacing one has no such step.
  if (!opts.replace) steps.push_back(dryRunStep("GET", dictPath(id)));
  steps.push_back(dryRunStep("POST", dictPath(id)));
  json plan = dryRunPlan(std::move(steps));
  plan["replace"] = opts.replace;
  plan["body"] = std::move(outcome->body);
  return printJSONValue(*env.out, plan);
}

Status businessDictDeleteRun(const BusinessDictDeleteOptions& opts, CommandEnv& env) {
  const std::string id = text::trim(opts.id);
  if (auto ok = validatePathParam("business_dict_id", id); !ok) return ok;
  // Nothing is requested here, not even the detail, unlike the dry run of a merging edit.
  if (opts.dryRun) {
    json steps = json::array();
    steps.push_back(dryRunStep("GET", dictPath(id)));
    // The second step appears only with --confirm, as a real run without it stops after reading
    // the detail.
    if (opts.confirm) steps.push_back(dryRunStep("POST", dictPath(id) + "/delete"));
    json plan = dryRunPlan(std::move(steps));
    plan["confirm"] = opts.confirm;
    return printJSONValue(*env.out, plan);
  }
  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  return runBusinessDictDelete(**client, id, opts.confirm, *env.out);
}

// ---- registration -----------------------------------------------------------------------

namespace {

using cobrax::Args;
using cobrax::Command;
using cobrax::Spec;

constexpr const char* kDictSetHelp = "覆盖字段 key=value；支持点路径，可重复";

}  // namespace

std::unique_ptr<Command> newBusinessDictListCmd(CommandEnv& env,
                                                CommandRun<BusinessDictListOptions> runF) {
  // The flags below write through pointers into this object, and the command reads its options
  // from the same one. It has to live as long as the command, hence the shared pointer.
  auto opts = std::make_shared<BusinessDictListOptions>();
  auto cmd = newCommand<BusinessDictListOptions>(
      Spec{
          .use = "list [keyword]",
          .shortHelp = "查询业务字典列表",
          .longHelp = "查询业务字典列表。keyword 按名称模糊匹配；还可按业务口径、目录、业务属性、\n"
                      "是否已关联指标和更新时间/名称排序。服务端接口不分页，因此返回全部匹配项。",
          .args = cobrax::maximumNArgs(1),
      },
      env, opts, businessDictListRun, std::move(runF),
      [](BusinessDictListOptions& o, const Command& cmd, const Args& args) {
        if (!args.empty()) o.keyword = args[0];
        // Copies the switch only when the flag was given. Otherwise its default of false would be
        // sent as a filter and hide linked entries.
        if (cmd.flagChanged("associated")) o.associated = o.associatedFlag;
        o.format = formatFlag(cmd);
      });
  cobrax::FlagSet& f = cmd->flags();
  f.textVar(&opts->desc, "desc", "", "按业务口径模糊匹配");
  f.textVar(&opts->dirID, "dir-id", "", "按业务字典目录 ID 精确匹配");
  f.switchVar(&opts->associatedFlag, "associated", false,
              "仅查询已关联指标的字典；显式传 --associated=false 查询未关联字典");
  // The default is not empty, so a plain list command still sends an orderBy, with the latest
  // updates first.
  f.textVar(&opts->orderBy, "order-by", "utimeDesc",
            "排序：nameAsc/nameDesc/ctimeAsc/ctimeDesc/utimeAsc/utimeDesc")
      .withChoices({"nameAsc", "nameDesc", "ctimeAsc", "ctimeDesc", "utimeAsc", "utimeDesc"});
  f.textArrayVar(&opts->bizAttrs, "biz-attr", "业务属性条件 attr_id=value[,value]；可重复");
  return cmd;
}

std::unique_ptr<Command> newBusinessDictGetCmd(CommandEnv& env,
                                               CommandRun<BusinessDictGetOptions> runF) {
  return newCommand<BusinessDictGetOptions>(
      Spec{
          .use = "get <business_dict_id>",
          .shortHelp = "获取业务字典详情",
          .args = cobrax::exactArgs(1),
      },
      env, std::make_shared<BusinessDictGetOptions>(), businessDictGetRun, std::move(runF),
      [](BusinessDictGetOptions& o, const Command& cmd, const Args& args) {
        // Indexing is in range because exactArgs(1) has already refused any other number of
        // arguments.
        o.id = args[0];
        o.format = formatFlag(cmd);
      });
}

std::unique_ptr<Command> newBusinessDictTreeCmd(CommandEnv& env,
                                                CommandRun<BusinessDictTreeOptions> runF) {
  return newCommand<BusinessDictTreeOptions>(
      Spec{.use = "tree", .shortHelp = "查询业务字典目录树", .args = cobrax::noArgs()}, env,
      std::make_shared<BusinessDictTreeOptions>(), businessDictTreeRun, std::move(runF));
}

std::unique_ptr<Command> newBusinessDictCreateCmd(CommandEnv& env,
                                                  CommandRun<BusinessDictCreateOptions> runF) {
  // The body flags are common to the create commands, so only the help texts are given here. The
  // run function does the reading and checking.
  return newBodyCreateCmd(
      Spec{
          .use = "create",
          .shortHelp = "新建业务字典",
          .longHelp = "新建业务字典。请求体字段为 name、desc、可选 dirId 和 bizAttrs。\n\n"
                      "示例:\n"
                      "  zururirodo business-dict create --file business_dict.json\n"
                      "  zururirodo business-dict create --file business_dict.json --dry-run",
          .args = cobrax::noArgs(),
      },
      env, businessDictCreateRun, std::move(runF),
      {.file = "业务字典请求体 JSON 文件",
       .stdinBody = "从 stdin 读取业务字典请求体 JSON",
       .set = kDictSetHelp,
       .dryRun = "只输出请求，不提交"});
}

std::unique_ptr<Command> newBusinessDictEditCmd(CommandEnv& env,
                                                CommandRun<BusinessDictEditOptions> runF) {
  // Differs from create by the extra replace flag, which decides whether the input is a patch over
  // the stored entry or the complete body.
  return newBodyEditCmd(
      Spec{
          .use = "edit <business_dict_id>",
          .shortHelp = "原地编辑业务字典",
          .longHelp =
              "原地编辑业务字典。默认先获取现有详情，转换为可提交 payload 后再合并 "
              "JSON/stdin/--set patch。\n"
              "使用 --replace 时不读取线上详情，直接提交完整输入 JSON；不会通过删除重建模拟编辑。",
          .args = cobrax::exactArgs(1),
      },
      env, businessDictEditRun, std::move(runF),
      {.file = "业务字典 patch/full JSON 文件",
       .stdinBody = "从 stdin 读取业务字典 patch/full JSON",
       .set = kDictSetHelp,
       .replace = "直接提交完整输入 JSON，不先读取详情合并",
       .dryRun = "只输出请求，不提交"});
}

std::unique_ptr<Command> newBusinessDictDeleteCmd(CommandEnv& env,
                                                  CommandRun<BusinessDictDeleteOptions> runF) {
  // The confirm and dryRun flags are independent: with both set, the run function takes the
  // dry-run branch first and deletes nothing.
  return newDeleteCmd(
      Spec{
          .use = "delete <business_dict_id>",
          .shortHelp = "删除业务字典",
          .longHelp =
              "删除业务字典。默认只读取详情并展示关联指标影响；追加 --confirm 才提交删除。\n"
              "如果字典已关联指标，服务端会解除正式指标和草稿的关联，同时保留字典的业务口径和"
              "业务属性，然后逻辑删除字典。",
          .args = cobrax::exactArgs(1),
      },
      env, businessDictDeleteRun, std::move(runF),
      {.confirm = "确认删除；未设置时只展示影响", .dryRun = "只输出将执行的请求，不提交"});
}

// The commands keep working with env after this function returns, so env has to outlive the root
// command's execution.
void addBusinessDictCommands(Command& root, CommandEnv& env) {
  Command& group = root.add(Spec{
      .use = "business-dict",
      .aliases = {"business-metric", "biz-dict"},
      .shortHelp = "业务字典相关操作",
      .longHelp = "业务字典相关操作，包括列表/搜索、详情、目录树、新建、原地编辑和删除。",
  });
  group.addCommand(newBusinessDictListCmd(env));
  group.addCommand(newBusinessDictGetCmd(env));
  group.addCommand(newBusinessDictTreeCmd(env));
  group.addCommand(newBusinessDictCreateCmd(env));
  group.addCommand(newBusinessDictEditCmd(env));
  group.addCommand(newBusinessDictDeleteCmd(env));
}

}  // namespace zururirodo::commands
