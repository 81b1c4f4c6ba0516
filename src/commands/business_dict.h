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
#include "commands/api_client.h"
#include "commands/context.h"

namespace zururirodo::commands {

using BusinessDictClientFactory = APIClientFactory;

// What every business-dict run function writes to and talks to.
struct BusinessDictEnv : CommandEnv {
  std::string format = "json";  // the root's --format as given
};

struct BusinessDictListOptions {
  std::string keyword;  // the optional positional argument
  std::string desc;
  std::string dirID;
  // --associated, only when given on the command line.
  std::optional<bool> associated;
  std::string orderBy = "utimeDesc";
  std::vector<std::string> bizAttrs;
};

struct BusinessDictWriteOptions {
  std::string file;
  bool stdinBody = false;
  std::vector<std::string> set;
  bool replace = false;
  bool confirm = false;
  bool dryRun = false;
};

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
Status printBusinessDictTable(std::ostream& out, const nlohmann::json& data, bool isList);
// stringValue of the value with every control character (C0, DEL, C1)
// blanked and invalid UTF-8 replaced, so platform text can neither break the
// table nor drive the terminal.
std::string sanitizeTableCell(const nlohmann::json* value);

// The commands.
Status runBusinessDictList(const BusinessDictListOptions& opts, BusinessDictEnv& env);
Status runBusinessDictGet(std::string_view id, BusinessDictEnv& env);
Status runBusinessDictTree(BusinessDictEnv& env);
Status runBusinessDictCreate(const BusinessDictWriteOptions& opts, BusinessDictEnv& env);
Status runBusinessDictEditCommand(std::string_view id, const BusinessDictWriteOptions& opts,
                                  BusinessDictEnv& env);
Status runBusinessDictDeleteCommand(std::string_view id, const BusinessDictWriteOptions& opts,
                                    BusinessDictEnv& env);

}  // namespace zururirodo::commands
