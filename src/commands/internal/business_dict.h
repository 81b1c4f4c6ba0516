#pragma once
// `business-dict`: list/search, get, tree, create, in-place edit and delete of
// business dictionaries; list and get can print a text table.
#include <functional>
#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "commands/internal/api_client.h"
#include "jsonx/jsonx.h"
#include "cobrax/cobrax.h"
#include "commands/internal/command.h"
#include "commands/internal/shared_flags.h"

namespace zururirodo::commands {

struct BusinessDictListOptions {
  std::string keyword{};  // the optional positional argument
  std::string desc{};
  std::string dirID{};
  // --associated, only when given on the command line.
  std::optional<bool> associated{};
  bool associatedFlag = false;  // the variable --associated is bound to
  std::string orderBy = "utimeDesc";
  std::vector<std::string> bizAttrs{};
  std::string format = "json";  // the root's --format as given
};

struct BusinessDictGetOptions {
  std::string id{};  // <business_dict_id> as given
  std::string format = "json";
};

struct BusinessDictTreeOptions {};

using BusinessDictCreateOptions = BodyCreateOptions;
using BusinessDictEditOptions = BodyEditOptions;
using BusinessDictDeleteOptions = DeleteOptions;

// The search body of `list`; order-by and --biz-attr errors come before any
// request.
Result<nlohmann::json> buildBusinessDictSearchBody(const BusinessDictListOptions& opts);
// The bizAttrSearch list: [{attrId, value: [..]}] in order of first
// appearance; values split at "," "，" "、".
Result<nlohmann::json> parseBusinessDictAttrSearch(const std::vector<std::string>& entries);
Status validateBusinessDictBody(const nlohmann::json& body);
// Checks the envelope; the detail must carry an id.
Result<nlohmann::json> businessDictDetailFromResult(std::string_view action,
                                                    std::string_view response);

struct BusinessDictEditOutcome {
  nlohmann::json body;
  std::string response;  // empty when nothing was sent
};
// Reads the detail (unless replace), merges the patch into its submittable
// form, validates, and sends when send is set. client may be null only when
// neither a read nor a write is due.
Result<BusinessDictEditOutcome> runBusinessDictEdit(businessDictEditClient* client,
                                                    std::string_view id,
                                                    const nlohmann::json& patch, bool replace,
                                                    bool send);
// Shows the impact, or deletes with confirm; prints on out.
Status runBusinessDictDelete(businessDictDeleteClient& client, std::string_view id, bool confirm,
                             std::ostream& out);

// Prints the list or the single detail as JSON or as a table, by format.
Status printBusinessDictResult(std::ostream& out, std::string_view format, std::string_view action,
                               std::string_view response, bool isList);
// data nullopt: an answer that was not an object (no rows).
Status printBusinessDictTable(std::ostream& out, std::optional<jsonx::ValueRef> data, bool isList);
Status printBusinessDictTable(std::ostream& out, const nlohmann::json& data, bool isList);
// stringValue of the value with every control character (C0, DEL, C1)
// blanked and invalid UTF-8 replaced, so platform text can neither break the
// table nor drive the terminal.
std::string sanitizeTableCell(const nlohmann::json* value);
std::string sanitizeTableCell(std::optional<jsonx::ValueRef> value);

// The commands.
Status businessDictListRun(const BusinessDictListOptions& opts, CommandEnv& env);
Status businessDictGetRun(const BusinessDictGetOptions& opts, CommandEnv& env);
Status businessDictTreeRun(const BusinessDictTreeOptions& opts, CommandEnv& env);
Status businessDictCreateRun(const BusinessDictCreateOptions& opts, CommandEnv& env);
Status businessDictEditRun(const BusinessDictEditOptions& opts, CommandEnv& env);
Status businessDictDeleteRun(const BusinessDictDeleteOptions& opts, CommandEnv& env);

std::unique_ptr<cobrax::Command> newBusinessDictListCmd(
    CommandEnv& env, CommandRun<BusinessDictListOptions> runF = {});
std::unique_ptr<cobrax::Command> newBusinessDictGetCmd(
    CommandEnv& env, CommandRun<BusinessDictGetOptions> runF = {});
std::unique_ptr<cobrax::Command> newBusinessDictTreeCmd(
    CommandEnv& env, CommandRun<BusinessDictTreeOptions> runF = {});
std::unique_ptr<cobrax::Command> newBusinessDictCreateCmd(
    CommandEnv& env, CommandRun<BusinessDictCreateOptions> runF = {});
std::unique_ptr<cobrax::Command> newBusinessDictEditCmd(
    CommandEnv& env, CommandRun<BusinessDictEditOptions> runF = {});
std::unique_ptr<cobrax::Command> newBusinessDictDeleteCmd(
    CommandEnv& env, CommandRun<BusinessDictDeleteOptions> runF = {});

}  // namespace zururirodo::commands
