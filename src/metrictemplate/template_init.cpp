/*
 * Builds a two-row workbook for one metric type and publishes it without overwriting anything.
 * InitTemplate validates the type and path, turns the schema's column layout into a sheet, writes
 * it to a temporary file beside the target, then commits and syncs the folder. Commit and removal
 * go through two process-wide hooks, so replacing one changes later runs too. The JSON helpers at
 * the end turn the result into command output.
 */
#include "metrictemplate/template_init.h"

#include "base/outfile.h"
#include "base/sys.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/text.h"
#include "jsonx/jsonx.h"
#include "metrictemplate/schema.h"
#include "metrictemplate/xlsx_writer.h"

namespace zururirodo::metrictemplate {

using sys::isNotExist;
using sys::linkErrorOf;
using sys::mkdirAll;
using sys::parentDir;
using sys::pathErrorOf;

namespace {

constexpr std::string_view kTempPrefix = ".zururirodo-template-";
// The suffix has to be an extension writeXLSX accepts, because it checks the temporary path it is
// given and refuses other formats.
constexpr std::string_view kTempSuffix = ".xlsx";

}  // namespace

Error newCommittedTemplateCleanupError(const Error& removeErr) {
  // The payload type is what InitTemplate searches for to tell "committed, leftover remains" from
  // "not committed".
  return Error::wrap("模板已生成，但清理临时文件失败: " + removeErr.message(), removeErr,
                     std::make_shared<committedTemplateCleanupError>());
}

Status removeFile(const std::string& path) {
  if (::remove(path.c_str()) != 0) return fail(pathErrorOf("remove", path, errno));
  return {};
}

templateCommitFunc& templateCommitHook() {
  static templateCommitFunc hook = commitTemplateNoReplace;
  return hook;
}

templateRemoveFunc& templateRemoveHook() {
  static templateRemoveFunc hook = removeFile;
  return hook;
}

Status commitTemplateNoReplace(const std::string& tempPath, const std::string& finalPath) {
  int rc;
  do {
    // link fails with EEXIST when the target exists, whereas rename would replace it. This covers
    // a file that appears after InitTemplate's earlier lstat check. Hard links cannot cross file
    // systems, which is why the temporary file is created in the target's own folder.
    rc = ::link(tempPath.c_str(), finalPath.c_str());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, since building the messages may change errno.
    const int err = errno;
    if (err == EEXIST) return fail("输出文件在生成期间已出现，拒绝覆盖: " + finalPath);
    return failWrap("提交模板文件失败: ", linkErrorOf("link", tempPath, finalPath, err));
  }
  if (auto removed = templateRemoveHook()(tempPath); !removed) {
    return fail(newCommittedTemplateCleanupError(removed.error()));
  }
  return {};
}

Error cleanupTemplateFile(const std::string& tempPath, const Error& err) {
  auto removed = templateRemoveHook()(tempPath);
  // A file that is already gone counts as cleaned up, so the original error is returned unchanged.
  if (removed || isNotExist(removed.error())) return err;
  return Error::wrap(err.message() + "；清理临时文件失败: " + removed.error().message(), err);
}

Result<InitResult> InitTemplate(std::string_view templateType, std::string_view outputPath) {
  auto types = normalizeTemplateTypes(templateType);
  if (!types) return std::unexpected(types.error());
  if (types->size() != 1) return fail("template init --type 只支持 atomic 或 composite");
  const std::string type = types->front();

  std::string out = text::trim(outputPath);
  // For example, type atomic with an empty path gives metric_atomic_template.xlsx.
  if (out.empty()) out = "metric_" + type + "_template.xlsx";
  auto abs = sys::absolutePath(out);
  if (!abs) return std::unexpected(abs.error());

  // Anything at the path counts, a dangling symbolic link included.
  struct stat st {};
  if (::lstat(abs->c_str(), &st) == 0) return fail("输出文件已存在，拒绝覆盖: " + *abs);
  // ENOENT also covers a missing parent folder, which is created further down.
  if (const int err = errno; err != ENOENT) {
    return failWrap("检查输出文件失败: ", pathErrorOf("lstat", *abs, err));
  }

  const TemplateLayout layout = templateLayout(type);
  outputSheet sheet;
  sheet.Name = layout.Sheet;
  sheet.HeaderRow = 0;
  std::vector<std::string> header, example;
  for (const auto& col : layout.Columns) {
    header.push_back(col.Name);
    example.push_back(col.Example);
    sheet.Required[col.Name] = col.Required;
    // Columns without fixed values get no Choices entry, hence no dropdown.
    if (auto values = cellChoices(col.Name); !values.empty()) sheet.Choices[col.Name] = std::move(values);
  }
  sheet.Rows = {std::move(header), std::move(example)};

  const std::string dir = parentDir(*abs);
  if (auto made = mkdirAll(dir, 0755); !made) return std::unexpected(made.error());

  // Removed by a signal that ends the run, until committed or cleaned up.
  auto temp = sys::createPendingTemp(dir, kTempPrefix, kTempSuffix);
  if (!temp) return std::unexpected(temp.error());
  const std::string tmp = std::move(temp->path);
  // Ends the signal-time registration on every return path below. It holds a reference, so it must
  // be declared after tmp in order to be destroyed before it.
  struct Forget {
    const std::string& path;
    ~Forget() { sys::forgetPendingTemp(path); }
  } forget{tmp};
  // The descriptor only reserved the name; writeXLSX works from the path.
  if (::close(temp->fd) != 0) {
    const int err = errno;
    return fail(cleanupTemplateFile(tmp, pathErrorOf("close", tmp, err)));
  }

  if (auto written = writeXLSX(tmp, {sheet}); !written) {
    return fail(cleanupTemplateFile(tmp, written.error()));
  }

  if (auto committed = templateCommitHook()(tmp, *abs); !committed) {
    const Error& commitErr = committed.error();
    // Without this payload the commit failed, so the temporary file is removed and the error
    // returned. With it the link succeeded, and a successful second removal lets the run continue
    // as a success.
    if (commitErr.find<committedTemplateCleanupError>() == nullptr) {
      return fail(cleanupTemplateFile(tmp, commitErr));
    }
    // The template is in place; only the temporary file is left. Try once more.
    auto again = templateRemoveHook()(tmp);
    if (!again && !isNotExist(again.error())) {
      return fail(Error::wrap(
          commitErr.message() + "；再次清理临时文件失败: " + again.error().message(), commitErr));
    }
  }
  // The new name lasts through a power failure once the folder is synced.
  if (auto synced = sys::syncDir(dir); !synced) return std::unexpected(synced.error());
  return InitResult{std::string(kSchemaVersion), type, layout.Sheet, *abs};
}

nlohmann::ordered_json initResultJSON(const InitResult& r) {
  // ordered_json keeps insertion order, so these assignments fix the order of the printed keys.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["schemaVersion"] = r.SchemaVersion;
  j["type"] = r.Type;
  j["sheet"] = r.Sheet;
  j["path"] = r.Path;
  return j;
}

nlohmann::ordered_json initOutputJSON(const InitResult& r) {
  // Keys in ascending order, as the shared printer writes a map.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["command"] = "template.init";
  j["result"] = initResultJSON(r);
  j["schemaVersion"] = std::string(kSchemaVersion);
  return j;
}

}  // namespace zururirodo::metrictemplate
