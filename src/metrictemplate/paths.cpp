/*
 * Settles where the workbook and the report go and refuses paths that would overwrite the input or
 * each other. outputPaths trims what was given, fills blanks from the input path and then has
 * checkOutputPaths compare the three files by identity rather than by spelling. In a check-only
 * run it returns the trimmed paths without defaults or checks.
 */
#include "metrictemplate/internal/paths.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "base/text.h"

namespace zururirodo::metrictemplate {

namespace {

// path without its extension (the part from the last "." of the file name),
// or, when that leaves no file name, the folder plus "standard_metrics".
std::string stemOrDefault(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view name = path.substr(nameStart);
  // Only the file name is searched, so a dot in a folder name is left alone. "data/list.v2.xlsx"
  // gives "data/list.v2", and "data/.xlsx" gives "data/standard_metrics".
  if (std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  std::string out(path.substr(0, nameStart));
  out += name.empty() ? std::string_view("standard_metrics") : name;
  return out;
}

struct fileIdentity {
  std::string resolved;
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

fileIdentity identify(const std::string& path) {
  namespace fs = std::filesystem;
  fileIdentity id;
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(path), ec);
  if (ec) abs = fs::path(path);
  // weakly_canonical accepts a path whose last parts do not exist yet, as is usual for an output
  // file, and resolves links in the part that does. If it fails, the path is only normalized as
  // text.
  fs::path resolved = fs::weakly_canonical(abs, ec);
  if (ec) resolved = abs.lexically_normal();
  id.resolved = resolved.string();
  struct stat st {};
  // stat follows symbolic links, so a link to the input yields the input's own device and inode.
  if (::stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  return id;
}

bool sameFile(const fileIdentity& a, const fileIdentity& b) {
  // Device and inode also match hard links, which differ as paths. If either file is missing, the
  // resolved paths decide.
  if (a.exists && b.exists) return a.dev == b.dev && a.ino == b.ino;
  return a.resolved == b.resolved;
}

}  // namespace

Result<OutputPaths> outputPaths(bool checkOnly, std::string_view out, std::string_view report,
                                std::string_view input) {
  const std::string inputPath = text::trim(input);
  OutputPaths paths{.OutputPath = text::trim(out), .ReportPath = text::trim(report)};
  if (checkOnly) return paths;  // nothing is written
  if (paths.OutputPath.empty()) paths.OutputPath = defaultMetricTemplateOut(inputPath);
  // Needs the final OutputPath, so it comes after the output default. Input "a/m.xlsx" gives
  // "a/m.standard_metrics.xlsx" and then "a/m.standard_metrics.report.json".
  if (paths.ReportPath.empty()) paths.ReportPath = defaultMetricTemplateReport(paths.OutputPath);
  if (auto ok = checkOutputPaths(inputPath, paths.OutputPath, paths.ReportPath); !ok) {
    return std::unexpected(ok.error());
  }
  return paths;
}

std::string defaultMetricTemplateOut(std::string_view input) {
  return stemOrDefault(input) + ".standard_metrics.xlsx";
}

std::string defaultMetricTemplateReport(std::string_view output) {
  return stemOrDefault(output) + ".report.json";
}

// An empty output or report path skips the comparisons that involve it. The first clash found is
// the one returned.
Status checkOutputPaths(std::string_view input, std::string_view output, std::string_view report) {
  const fileIdentity in = identify(std::string(input));
  const fileIdentity outID = identify(std::string(output));
  const fileIdentity reportID = identify(std::string(report));
  if (!output.empty() && sameFile(in, outID)) {
    return fail(fmt::format(
        "输出路径 {} 与输入文件是同一个文件，写入会覆盖原始文件；请用 --out 指定其他路径",
        text::quote(output)));
  }
  if (!report.empty() && sameFile(in, reportID)) {
    return fail(fmt::format(
        "报告路径 {} 与输入文件是同一个文件，写入会覆盖原始文件；请用 --report 指定其他路径",
        text::quote(report)));
  }
  if (!output.empty() && !report.empty() && sameFile(outID, reportID)) {
    return fail(
        fmt::format("输出路径 {} 与报告路径 {} 是同一个文件；请用 --out 和 --report 指定不同的路径",
                    text::quote(output), text::quote(report)));
  }
  return {};
}

}  // namespace zururirodo::metrictemplate
