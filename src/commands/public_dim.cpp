/*
 * Builds the command group for public dimensions and carries out its subcommands. A factory ties
 * an options object to flags and positional arguments and hands it to a run function, which checks
 * the input, gets a client from the environment, makes the request and prints the answer. Create,
 * edit, owner change and delete can stop at a dry run that prints the planned request. Edit has
 * the longest path: unless told to replace, it reads the stored dimension, cuts it down to a
 * submittable body and merges the patch into that. Delete runs a dependency check first and needs
 * confirmation to go further.
 */
#include "commands/internal/public_dim.h"

#include <fmt/format.h>

#include <ostream>

#include "base/text.h"
#include "commands/internal/body.h"
#include "commands/internal/json_util.h"
#include "commands/internal/root.h"

namespace zururirodo::commands {

using nlohmann::json;

namespace {

// Used here for the paths that dry runs print; real requests go through the client's own methods.
// A change here alters the printed plan, not where requests are sent, so the two must be kept in
// step.
constexpr std::string_view kBasePath = "/api/metric-platform/public-dimensions";

// The id of a related-field item: its own key, else the nested info object's.
std::string relatedID(const json& item, std::string_view key, std::string_view infoKey) {
  // The item's own key wins, and the nested object is consulted just when that key yields an empty
  // string. For key "dsId" and infoKey "dsInfo", {"dsInfo": {"id": "7"}} gives "7". An empty
  // result tells the caller that no id was found.
  std::string id = stringValue(field(item, key));
  if (!id.empty()) return id;
  const json* info = field(item, infoKey);
  if (info == nullptr || !info->is_object()) return id;
  return firstStringValue({field(*info, key), field(*info, "id")});
}

}  // namespace

// Rebuilds the list from scratch, so anything in an item besides the two ids is left behind. For
// example, [{"dsId": "d1", "fdInfo": {"id": "f1"}}, {"dsId": "d2"}] becomes [{"dsId": "d1",
// "fdId": "f1"}], the second item having no field id. Order is kept and duplicates are not merged.
json publicDimensionRelatedFieldsToPayload(const json* value) {
  json out = json::array();
  if (value == nullptr || !value->is_array()) return out;
  for (const json& item : *value) {
    if (!item.is_object()) continue;
    std::string dsID = relatedID(item, "dsId", "dsInfo");
    std::string fdID = relatedID(item, "fdId", "fdInfo");
    if (dsID.empty() || fdID.empty()) continue;
    out.push_back(json{{"dsId", std::move(dsID)}, {"fdId", std::move(fdID)}});
  }
  return out;
}

// The three keys are present in the result whatever the detail holds: a missing name or owner
// becomes null and a missing relatedFields becomes []. Other keys of the detail are not carried
// over. An owner that is not an object, such as a plain ID string, is copied as it is.
json publicDimensionDetailToPayload(const json& detail) {
  json body = json::object();
  const json* name = field(detail, "name");
  body["name"] = name == nullptr ? json(nullptr) : *name;
  const json* owner = field(detail, "businessOwner");
  if (owner != nullptr && owner->is_object()) {
    body["businessOwner"] = firstStringValue({field(*owner, "uId"), field(*owner, "id")});
  } else {
    body["businessOwner"] = owner == nullptr ? json(nullptr) : *owner;
  }
  body["relatedFields"] = publicDimensionRelatedFieldsToPayload(field(detail, "relatedFields"));
  return body;
}

Status publicDimListRun(const PublicDimListOptions& opts, CommandEnv& env) {
  const std::string nameLike = text::trim(opts.keyword);
  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  auto resp = (*client)->ListPublicDimensions(nameLike, text::trimSpace(opts.orderBy), opts.limit,
                                              opts.offset);
  if (!resp) return failWrap("查询公共维度列表失败: ", resp.error());
  return printMutationResult(*env.out, "查询公共维度列表", *resp);
}

Status publicDimGetRun(const PublicDimGetOptions& opts, CommandEnv& env) {
  const std::string id = text::trim(opts.id);
  // The id becomes part of a request path, so it is checked after trimming and before a client is
  // asked for.
  if (auto ok = validatePathParam("public_dim_id", id); !ok) return ok;
  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  auto resp = (*client)->GetPublicDimension(id);
  if (!resp) return failWrap("获取公共维度详情失败: ", resp.error());
  return printMutationResult(*env.out, "获取公共维度详情", *resp);
}

Status publicDimFieldMapRun(const PublicDimFieldMapOptions& opts, CommandEnv& env) {
  const std::string id = text::trim(opts.datasetID);
  if (auto ok = validatePathParam("ds_id", id); !ok) return ok;
  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  auto resp = (*client)->PublicDimensionFieldMap(id);
  if (!resp) return failWrap("查询公共维度字段映射失败: ", resp.error());
  return printMutationResult(*env.out, "查询公共维度字段映射", *resp);
}

Status publicDimCreateRun(const PublicDimCreateOptions& opts, CommandEnv& env) {
  // The body is read before the client is created, so unreadable input ends the command without a
  // request.
  auto body = readCreateBody(opts.body.file, opts.body.stdinBody, opts.body.set, *env.in);
  if (!body) return std::unexpected(body.error());
  // Returns before a client is asked for, so this dry run sends nothing.
  if (opts.dryRun) return printMetricMutationDryRun(*env.out, "POST", kBasePath, *body);
  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  auto resp = (*client)->CreatePublicDimension(*body);
  if (!resp) return failWrap("新建公共维度失败: ", resp.error());
  return printMutationResult(*env.out, "新建公共维度", *resp);
}

Status publicDimEditRun(const PublicDimEditOptions& opts, CommandEnv& env) {
  const std::string id = text::trim(opts.id);
  if (auto ok = validatePathParam("public_dim_id", id); !ok) return ok;
  // Patch or full body, the input is read the same way; opts.replace decides below how it is used.
  auto readPatch = readEditPatch(opts.body.file, opts.body.stdinBody, opts.body.set, *env.in);
  if (!readPatch) return std::unexpected(readPatch.error());
  json patch = std::move(*readPatch);

  std::shared_ptr<apiClient> client;
  json body;
  if (opts.replace) {
    // The input is the whole new body here. Nothing is read from the platform, so fields the user
    // left out are not filled in from the stored dimension.
    body = std::move(patch);
  } else {
    auto made = env.platform();
    if (!made) return std::unexpected(made.error());
    client = std::move(*made);
    // The lambda turns the raw answer into the base that the patch is applied to. It has to reduce
    // the detail to a submittable body, because what comes out of the merge is posted as it
    // stands.
    auto merged = mergeIntoStored(
        client->GetPublicDimension(id), "获取公共维度详情",
        [](std::string_view answer) -> Result<json> {
          auto detail = checkedResult(answer, "解析公共维度详情响应失败: ", "获取公共维度详情");
          if (!detail) return detail;
          // A successful answer without the dimension (data null, say) would
          // otherwise become an update that blanks the name and empties
          // relatedFields.
          if (stringValue(field(*detail, "id")).empty() &&
              stringValue(field(*detail, "name")).empty()) {
            // Both id and name must be empty to end up here. An answer with an id but an empty
            // name still goes on to the merge.
            return fail("获取公共维度详情失败: 公共维度不存在或响应为空");
          }
          return publicDimensionDetailToPayload(*detail);
        },
        patch);
    if (!merged) return std::unexpected(merged.error());
    body = std::move(*merged);
  }

  // Placed after the merge so that the printed body is the complete one an update would post.
  // Without replace, a dry run therefore still reads the stored dimension, but it does not update
  // it.
  if (opts.dryRun) {
    return printMetricMutationDryRun(*env.out, "POST", fmt::format("{}/{}", kBasePath, id), body);
  }
  auto made = env.platform();
  if (!made) return std::unexpected(made.error());
  client = *made;
  auto resp = client->UpdatePublicDimension(id, body);
  if (!resp) return failWrap("编辑公共维度失败: ", resp.error());
  return printMutationResult(*env.out, "编辑公共维度", *resp);
}

Status publicDimOwnerRun(const PublicDimOwnerOptions& opts, CommandEnv& env) {
  const std::string id = text::trim(opts.id);
  if (auto ok = validatePathParam("public_dim_id", id); !ok) return ok;
  // The flag defaults to an empty string, so leaving it out is caught here, for dry runs as well.
  if (text::isBlank(opts.businessOwner)) {
    return fail("请通过 --business-owner 指定责任人用户 ID");
  }
  if (opts.dryRun) {
    return printMetricMutationDryRun(*env.out, "POST",
                                     fmt::format("{}/business-owner/{}", kBasePath, id),
                                     json{{"businessOwner", opts.businessOwner}});
  }
  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  auto resp = (*client)->ChangePublicDimensionBusinessOwner(id, opts.businessOwner);
  if (!resp) return failWrap("转移公共维度责任人失败: ", resp.error());
  return printMutationResult(*env.out, "转移公共维度责任人", *resp);
}

Status publicDimDeleteRun(const PublicDimDeleteOptions& opts, CommandEnv& env) {
  const std::string id = text::trim(opts.id);
  if (auto ok = validatePathParam("public_dim_id", id); !ok) return ok;
  // Sends nothing, not even the dependency check. For id "p1" the plan holds the GET on
  // depend-check/p1, and the POST on delete/p1 is added when confirm is set, mirroring the real
  // run below.
  if (opts.dryRun) {
    json steps = json::array();
    steps.push_back(
        json{{"method", "GET"}, {"path", fmt::format("{}/depend-check/{}", kBasePath, id)}});
    if (opts.confirm) {
      steps.push_back(
          json{{"method", "POST"}, {"path", fmt::format("{}/delete/{}", kBasePath, id)}});
    }
    json plan = dryRunPlan(std::move(steps));
    plan["confirm"] = opts.confirm;
    return printJSONValue(*env.out, plan);
  }

  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  // The check runs with or without confirmation, and a failed request or an unusable answer ends
  // the command before any deletion.
  auto resp = (*client)->CheckPublicDimensionDepend(id);
  if (!resp) return failWrap("公共维度依赖检查失败: ", resp.error());
  auto depend = checkedResult(*resp, "解析公共维度依赖检查响应失败: ", "公共维度依赖检查");
  if (!depend) return std::unexpected(depend.error());
  const bool depended = boolValue(field(*depend, "isDepended"));

  // Without confirmation the outcome is a report and nothing is deleted. An existing dependency
  // changes the message and the depended flag; it warns about the effect on metrics but does not
  // rule out deletion.
  if (!opts.confirm) {
    json report = json::object();
    report["deletable"] = true;
    report["deleted"] = false;
    report["depended"] = depended;
    report["message"] = depended
                            ? "该公共维度已有指标在使用，删除后将影响有公共维度的指标计算准确性。"
                              "确认删除请重新执行并追加 --confirm"
                            : "依赖检查通过。确认删除请重新执行并追加 --confirm";
    // Moves the answer into the report, so isDepended has to be read from it beforehand.
    report["depend"] = std::move(*depend);
    return printJSONValue(*env.out, report);
  }
  // Reached with confirmation given and the check completed. A dependency found by the check does
  // not stop the deletion.
  auto deleted = (*client)->DeletePublicDimension(id);
  if (!deleted) return failWrap("删除公共维度失败: ", deleted.error());
  return printMutationResult(*env.out, "删除公共维度", *deleted);
}

// ---- registration -----------------------------------------------------------------------

using cobrax::Args;
using cobrax::Command;
using cobrax::Spec;

std::unique_ptr<Command> newPublicDimListCmd(CommandEnv& env,
                                             CommandRun<PublicDimListOptions> runF) {
  // The flags below write straight into this object through raw pointers, so it must outlive flag
  // parsing. It is shared with the command for that reason.
  auto opts = std::make_shared<PublicDimListOptions>();
  auto cmd = newCommand<PublicDimListOptions>(
      Spec{.use = "list [keyword]", .shortHelp = "查询公共维度列表", .args = cobrax::maximumNArgs(1)},
      env, opts, publicDimListRun, std::move(runF),
      [](PublicDimListOptions& o, const Command&, const Args& args) {
        // The keyword is optional, so args may be empty and must be tested before indexing.
        // Commands declared with exactArgs(1) can read args[0] directly.
        if (!args.empty()) o.keyword = args[0];
      });
  cmd->flags().intVar(&opts->limit, "limit", 50, "返回条数");
  cmd->flags().intVar(&opts->offset, "offset", 0, "分页偏移");
  // The default has to stay one of the listed choices.
  cmd->flags()
      .textVar(&opts->orderBy, "order-by", "utimeDesc", "排序方式：utimeDesc 或 utimeAsc")
      .withChoices({"utimeDesc", "utimeAsc"});
  return cmd;
}

std::unique_ptr<Command> newPublicDimGetCmd(CommandEnv& env, CommandRun<PublicDimGetOptions> runF) {
  return newCommand<PublicDimGetOptions>(
      Spec{.use = "get <public_dim_id>", .shortHelp = "获取公共维度详情", .args = cobrax::exactArgs(1)},
      env, std::make_shared<PublicDimGetOptions>(), publicDimGetRun, std::move(runF),
      takeID<PublicDimGetOptions>);
}

std::unique_ptr<Command> newPublicDimFieldMapCmd(CommandEnv& env,
                                                 CommandRun<PublicDimFieldMapOptions> runF) {
  return newCommand<PublicDimFieldMapOptions>(
      Spec{
          .use = "fd-map <ds_id>",
          .shortHelp = "查询数据集字段到公共维度的映射",
          .args = cobrax::exactArgs(1),
      },
      env, std::make_shared<PublicDimFieldMapOptions>(), publicDimFieldMapRun, std::move(runF),
      [](PublicDimFieldMapOptions& o, const Command&, const Args& args) { o.datasetID = args[0]; });
}

std::unique_ptr<Command> newPublicDimCreateCmd(CommandEnv& env,
                                               CommandRun<PublicDimCreateOptions> runF) {
  return newBodyCreateCmd(
      Spec{.use = "create", .shortHelp = "新建公共维度", .args = cobrax::noArgs()}, env,
      publicDimCreateRun, std::move(runF),
      {.file = "公共维度请求体 JSON 文件", .stdinBody = "从 stdin 读取公共维度请求体 JSON"});
}

std::unique_ptr<Command> newPublicDimEditCmd(CommandEnv& env,
                                             CommandRun<PublicDimEditOptions> runF) {
  return newBodyEditCmd(
      Spec{.use = "edit <public_dim_id>", .shortHelp = "编辑公共维度", .args = cobrax::exactArgs(1)},
      env, publicDimEditRun, std::move(runF),
      {.file = "公共维度 patch/full JSON 文件", .stdinBody = "从 stdin 读取公共维度 patch/full JSON"});
}

std::unique_ptr<Command> newPublicDimOwnerCmd(CommandEnv& env,
                                              CommandRun<PublicDimOwnerOptions> runF) {
  // Kept in a local because flags are bound to its members after the command is built; commands
  // without flags of their own create their options inline.
  auto opts = std::make_shared<PublicDimOwnerOptions>();
  auto cmd = newCommand<PublicDimOwnerOptions>(
      Spec{
          .use = "owner <public_dim_id>",
          .shortHelp = "转移公共维度责任人",
          .args = cobrax::exactArgs(1),
      },
      env, opts, publicDimOwnerRun, std::move(runF), takeID<PublicDimOwnerOptions>);
  cmd->flags().textVar(&opts->businessOwner, "business-owner", "", "责任人用户 ID");
  cmd->flags().switchVar(&opts->dryRun, "dry-run", false, kDryRunHelp);
  return cmd;
}

std::unique_ptr<Command> newPublicDimDeleteCmd(CommandEnv& env,
                                               CommandRun<PublicDimDeleteOptions> runF) {
  return newDeleteCmd(
      Spec{.use = "delete <public_dim_id>", .shortHelp = "删除公共维度", .args = cobrax::exactArgs(1)},
      env, publicDimDeleteRun, std::move(runF),
      {.confirm = "确认删除；未设置时只执行依赖检查",
       .dryRun = "只输出将执行的依赖检查和删除请求，不提交"});
}

// The subcommands hang under one group, which is also reachable through its two aliases. A new
// subcommand needs its factory called here to become available.
void addPublicDimCommands(Command& root, CommandEnv& env) {
  Command& group = root.add(Spec{
      .use = "public-dim",
      .aliases = {"public-dimension", "pubdim"},
      .shortHelp = "公共维度相关操作",
  });
  group.addCommand(newPublicDimListCmd(env));
  group.addCommand(newPublicDimGetCmd(env));
  group.addCommand(newPublicDimFieldMapCmd(env));
  group.addCommand(newPublicDimCreateCmd(env));
  group.addCommand(newPublicDimEditCmd(env));
  group.addCommand(newPublicDimOwnerCmd(env));
  group.addCommand(newPublicDimDeleteCmd(env));
}

}  // namespace zururirodo::commands
