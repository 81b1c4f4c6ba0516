#pragma once
// `template init`: a minimal template workbook with one example row, written
// under a temporary name in the target folder and committed with a hard link
// that never replaces an existing file.
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zururirodo::metrictemplate {

struct InitResult {
  std::string SchemaVersion;
  std::string Type;
  std::string Sheet;
  std::string Path;  // absolute
};

// Payload of the error "模板已生成，但清理临时文件失败: %v": the template is in
// place and only the temporary file is left over. The wrapped inner error
// (Error::inner()) is the failed removal.
struct committedTemplateCleanupError : ErrorPayload {};
Error newCommittedTemplateCleanupError(const Error& removeErr);

// Process-wide replaceable steps, so tests can make the commit lose a race or
// the removal fail. InitTemplate and the helpers below reach the commit and
// file removal only through these.
using templateCommitFunc =
    std::function<Status(const std::string& tempPath, const std::string& finalPath)>;
using templateRemoveFunc = std::function<Status(const std::string& path)>;
templateCommitFunc& templateCommitHook();  // default: commitTemplateNoReplace
templateRemoveFunc& templateRemoveHook();  // default: removeFile

// Plain file removal; the error carries a pathError payload ("remove <path>: <cause>").
Status removeFile(const std::string& path);

Result<InitResult> InitTemplate(std::string_view templateType, std::string_view outputPath);

// Hard-links tempPath to finalPath (never replacing anything there), then
// removes tempPath through the removal hook.
Status commitTemplateNoReplace(const std::string& tempPath, const std::string& finalPath);

// Removes tempPath through the removal hook and returns err, extended with the
// removal failure when the file could not be removed.
Error cleanupTemplateFile(const std::string& tempPath, const Error& err);

nlohmann::ordered_json initResultJSON(const InitResult& result);
// What `template init` prints: {"command":"template.init","result":...,"schemaVersion":"1.1"}.
nlohmann::ordered_json initOutputJSON(const InitResult& result);

}  // namespace zururirodo::metrictemplate
