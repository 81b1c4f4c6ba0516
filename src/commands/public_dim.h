#pragma once
// `public-dim`: list, get, field map, create, in-place edit, owner change and
// delete of public dimensions.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "commands/api_client.h"
#include "commands/context.h"

namespace zururirodo::commands {

using PublicDimClientFactory = APIClientFactory;
using PublicDimEnv = CommandEnv;

struct PublicDimOptions {
  // list
  std::int64_t limit = 50;
  std::int64_t offset = 0;
  std::string orderBy = "utimeDesc";
  // create, edit
  std::string file;
  bool stdinBody = false;
  std::vector<std::string> set;
  bool replace = false;
  // owner
  std::string businessOwner;
  // delete
  bool confirm = false;
  bool dryRun = false;
};

// The submittable body of a stored detail: name, businessOwner (the user ID
// when the detail holds the owner as an object) and relatedFields.
nlohmann::json publicDimensionDetailToPayload(const nlohmann::json& detail);
// [{dsId, fdId}] from a detail's relatedFields; items without both are
// dropped, a value that is not a list gives [].
nlohmann::json publicDimensionRelatedFieldsToPayload(const nlohmann::json* value);

Status runPublicDimList(std::string_view keyword, const PublicDimOptions& opts, PublicDimEnv& env);
Status runPublicDimGet(std::string_view id, PublicDimEnv& env);
Status runPublicDimFieldMap(std::string_view datasetID, PublicDimEnv& env);
Status runPublicDimCreate(const PublicDimOptions& opts, PublicDimEnv& env);
Status runPublicDimEdit(std::string_view id, const PublicDimOptions& opts, PublicDimEnv& env);
Status runPublicDimOwner(std::string_view id, const PublicDimOptions& opts, PublicDimEnv& env);
Status runPublicDimDelete(std::string_view id, const PublicDimOptions& opts, PublicDimEnv& env);

}  // namespace zururirodo::commands
