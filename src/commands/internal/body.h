#pragma once
// Request bodies, --set patches, identifiers bound for URL paths, and the
// platform's success envelope: the plumbing every writing command shares.
#include <functional>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "commands/internal/json_util.h"

namespace zururirodo::commands {

// The JSON object body named by the shared --file/--stdin pair; standard
// input is read from in. The literal null reads as an empty object.
Result<nlohmann::json> readMetricMutationBody(std::string_view file, bool useStdin,
                                              std::istream& in);

// The body of a create: the JSON object from --file/--stdin with the --set
// entries applied.
Result<nlohmann::json> readCreateBody(std::string_view file, bool useStdin,
                                      const std::vector<std::string>& set, std::istream& in);

// The patch of an in-place edit: the JSON body from --file/--stdin when one
// of them is given (else an empty object), with the --set entries applied.
// Neither input nor --set: "请通过 --file、--stdin 或 --set 指定要编辑的内容".
Result<nlohmann::json> readEditPatch(std::string_view file, bool useStdin,
                                     const std::vector<std::string>& set, std::istream& in);

// The update body of an in-place edit: the answer to the read of the stored
// record (a failed read is "<action>失败: <error>"), checked and turned into
// an update body by storedBody, with the patch merged over it. storedBody
// refuses an answer without a record, so an empty answer never becomes an
// update that blanks every stored field.
using StoredBody = std::function<Result<nlohmann::json>(std::string_view answer)>;
Result<nlohmann::json> mergeIntoStored(const Result<std::string>& answer, std::string_view action,
                                       const StoredBody& storedBody, const nlohmann::json& patch);

Result<nlohmann::json> readJSONMapFile(const std::string& path);

// Applies --set key=value entries in order; key is a dotted path. An invalid
// entry stops the run (entries before it stay applied).
Status applyMetricSetFlags(nlohmann::json& object, const std::vector<std::string>& entries);
// object[path...] = value, replacing any non-object met on the way.
void setMetricMutationValue(nlohmann::json& object, std::span<const std::string> path,
                            nlohmann::json value);
// true/false/null, a number (00012, +5, .5, 1e3), JSON, else the trimmed text.
nlohmann::json parseMetricSetValue(std::string_view text);

// Checks an identifier bound for a URL path (after trimming): not empty, no
// / ? #, not . or .., no control characters.
Status validatePathParam(std::string_view label, std::string_view value);

// One step of a dry-run plan: {"method": method, "path": path}.
nlohmann::json dryRunStep(std::string_view method, std::string_view path);
// The plan form of a dry run, {"dryRun": true, "steps": steps}; commands add
// their own keys to it.
nlohmann::json dryRunPlan(nlohmann::json steps);

// Checks the success envelope of a mutation response; returns the parsed
// object (an empty object for a JSON value that is not an object).
Result<nlohmann::json> ensureMutationOK(std::string_view action, std::string_view response);
// Parses the response of a read or a check (a list, a tree, a detail) and
// holds it to its success envelope before anything in it is believed: a
// failed read must not pass for an empty list, a tree without a directory
// or "nothing found". A parse error is "<parsePrefix><reader's message>"; a
// failed envelope gives the ensureMutationOK message for action.
Result<nlohmann::json> parseCheckedReadResponse(std::string_view response,
                                                std::string_view parsePrefix,
                                                std::string_view action);
// parseCheckedReadResponse, then its result object (unwrapAPIResponse).
Result<nlohmann::json> checkedResult(std::string_view response, std::string_view parsePrefix,
                                     std::string_view action);
// ensureMutationOK on an answer held as a jsonx::Document: the same checks
// and messages. With keep, only what it names is held (the envelope's error
// message, result and success are added to it).
Result<jsonx::Document> ensureAnswerOK(std::string_view action, std::string_view response,
                                       std::vector<jsonx::Keep> keep = {});
// ensureMutationOK, then prints the result object (unwrapAPIResponse).
Status printMutationResult(std::ostream& out, std::string_view action, std::string_view response);
// Prints {"body":..., "dryRun":true, "method":..., "path":...}.
Status printMetricMutationDryRun(std::ostream& out, std::string_view method, std::string_view path,
                                 const nlohmann::json& body);

}  // namespace zururirodo::commands
