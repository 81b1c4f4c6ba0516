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
#include "commands/internal/api_client.h"
#include "cobrax/cobrax.h"
#include "commands/internal/command.h"
#include "commands/internal/shared_flags.h"

namespace zururirodo::commands {

struct PublicDimListOptions {
  std::string keyword{};  // the optional positional argument
  std::int64_t limit = 50;
  std::int64_t offset = 0;
  std::string orderBy = "utimeDesc";
};

struct PublicDimGetOptions {
  std::string id{};  // <public_dim_id> as given
};

struct PublicDimFieldMapOptions {
  std::string datasetID{};  // <ds_id> as given
};

using PublicDimCreateOptions = BodyCreateOptions;
using PublicDimEditOptions = BodyEditOptions;

struct PublicDimOwnerOptions {
  std::string id{};
  std::string businessOwner{};
  bool dryRun = false;
};

using PublicDimDeleteOptions = DeleteOptions;

// The submittable body of a stored detail: name, businessOwner (the user ID
// when the detail holds the owner as an object) and relatedFields.
nlohmann::json publicDimensionDetailToPayload(const nlohmann::json& detail);
// [{dsId, fdId}] from a detail's relatedFields; items without both are
// dropped, a value that is not a list gives [].
nlohmann::json publicDimensionRelatedFieldsToPayload(const nlohmann::json* value);

Status publicDimListRun(const PublicDimListOptions& opts, CommandEnv& env);
Status publicDimGetRun(const PublicDimGetOptions& opts, CommandEnv& env);
Status publicDimFieldMapRun(const PublicDimFieldMapOptions& opts, CommandEnv& env);
Status publicDimCreateRun(const PublicDimCreateOptions& opts, CommandEnv& env);
Status publicDimEditRun(const PublicDimEditOptions& opts, CommandEnv& env);
Status publicDimOwnerRun(const PublicDimOwnerOptions& opts, CommandEnv& env);
Status publicDimDeleteRun(const PublicDimDeleteOptions& opts, CommandEnv& env);

std::unique_ptr<cobrax::Command> newPublicDimListCmd(CommandEnv& env,
                                                     CommandRun<PublicDimListOptions> runF = {});
std::unique_ptr<cobrax::Command> newPublicDimGetCmd(CommandEnv& env,
                                                    CommandRun<PublicDimGetOptions> runF = {});
std::unique_ptr<cobrax::Command> newPublicDimFieldMapCmd(
    CommandEnv& env, CommandRun<PublicDimFieldMapOptions> runF = {});
std::unique_ptr<cobrax::Command> newPublicDimCreateCmd(
    CommandEnv& env, CommandRun<PublicDimCreateOptions> runF = {});
std::unique_ptr<cobrax::Command> newPublicDimEditCmd(CommandEnv& env,
                                                     CommandRun<PublicDimEditOptions> runF = {});
std::unique_ptr<cobrax::Command> newPublicDimOwnerCmd(CommandEnv& env,
                                                      CommandRun<PublicDimOwnerOptions> runF = {});
std::unique_ptr<cobrax::Command> newPublicDimDeleteCmd(
    CommandEnv& env, CommandRun<PublicDimDeleteOptions> runF = {});

}  // namespace zururirodo::commands
