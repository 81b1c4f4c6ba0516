/*
 * Runs two template commands: one normalizes or merely checks a metric workbook, the other
 * explains a saved report. A normalize run settles the paths, loads the business attributes, scans
 * the workbook for referenced names, resolves those names to IDs through platform lookups, and
 * hands everything to the toolkit's Normalize, whose report is printed as JSON. The resolver maps
 * built on the way store a result under the raw name and under a normalized key, so readers try
 * both. An explain run makes no platform calls: it decodes a report file with the JSON decoders
 * here and prints its diagnostics.
 */
#include "commands/internal/template_normalize.h"

#include "metrictemplate/internal/report.h"
#include "metrictemplate/normalize.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <ostream>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/sys.h"
#include "base/text.h"
#include "commands/internal/body.h"
#include "commands/internal/json_util.h"
#include "commands/internal/metric_checks.h"
#include "commands/internal/project_dir.h"
#include "jsonx/jsonx.h"

namespace zururirodo::commands {

using metrictemplate::Diagnostic;
using metrictemplate::Report;
using metrictemplate::SheetReport;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The value --output must have in check-only mode; metricTemplateNormalizePaths refuses others.
constexpr std::string_view kOutputContract = "json-v1";
constexpr std::string_view kSchemaVersion = "1.1";

// Keys of the RemoteLookups counters, which buildMetricTemplateResolvers raises after a request
// has returned without an error.
constexpr std::string_view kLookupProjects = "metricProjects";
constexpr std::string_view kLookupDirectoryTree = "metricDirectoryTree";
constexpr std::string_view kLookupDatasetSearch = "datasetSearch";

// These words appear in messages and are also compared in resolveIDs to choose the "not found"
// text, so callers must pass these constants rather than their own spelling.
constexpr std::string_view kKindProject = "指标主题";
constexpr std::string_view kKindDirectory = "指标目录";
constexpr std::string_view kKindDataset = "数据集";

// Characters a name key leaves out.
constexpr std::u32string_view kKeyDropped = U"\t\n\r ()-/:[\\]_【】（）：";
// Where a path is cut into pieces.
constexpr std::u32string_view kPathSeparators = U",/>\\›、，";

// Trimmed, blank ones dropped, first occurrence kept.
std::vector<std::string> uniqueTrimmed(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const auto& v : values) {
    std::string t = text::trim(v);
    // insert reports a repeat through its second member, so the set finds duplicates while the
    // vector keeps the order of arrival: {" 7", "7", "", "8"} gives {"7", "8"}.
    if (t.empty() || !seen.insert(t).second) continue;
    out.push_back(std::move(t));
  }
  return out;
}

// Empty parts keep their separators: {"a", "", "b"} joined with "/" gives "a//b".
std::string joinWith(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// ---- paths -------------------------------------------------------------------

// path without its extension (the part from the last "." of the file name),
// or, when that leaves no file name, the folder plus "standard_metrics".
std::string stemOrDefault(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view name = path.substr(nameStart);
  // The dot is searched in the file name alone, so a dot in a folder does no harm: "v1.2/in" stays
  // whole, "d/my.v2.xlsx" gives "d/my.v2", and "d/.xlsx" gives "d/standard_metrics".
  if (std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  std::string out(path.substr(0, nameStart));
  out += name.empty() ? std::string_view("standard_metrics") : name;
  return out;
}

// What a path leads to. dev and ino mean something only when exists is true; otherwise resolved is
// all there is to compare.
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
  // weakly_canonical follows links in the part of the path that exists and tidies the rest, so an
  // output that has not been created yet can still be compared. If it fails, the path is only
  // tidied as text.
  fs::path resolved = fs::weakly_canonical(abs, ec);
  if (ec) resolved = abs.lexically_normal();
  id.resolved = resolved.string();
  struct stat st {};
  // stat follows symbolic links, so a link gets the device and inode of its target. A failure is
  // not reported; it leaves exists false.
  if (::stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  return id;
}

bool sameFile(const fileIdentity& a, const fileIdentity& b) {
  // Two existing files are compared by device and inode, which also catches a hard link whose path
  // looks unrelated. If either is absent, the resolved paths decide.
  if (a.exists && b.exists) return a.dev == b.dev && a.ino == b.ino;
  return a.resolved == b.resolved;
}

// ---- envelope-checked reads ----------------------------------------------------

Result<json> readTreeResponse(std::string_view response, std::string_view projectID) {
  // A refused read must not pass for an empty tree: every path would then be
  // reported as missing and planned for creation.
  auto parsed =
      parseCheckedReadResponse(response, fmt::format("解析主题 {} 目录树响应失败: ", projectID),
                               fmt::format("解析标准模板 ID 时获取主题 {} 目录树", projectID));
  if (!parsed) return std::unexpected(parsed.error());
  return unwrapAPIResponse(*parsed);
}

// Project IDs that listed names resolved to (under the name or its key).
std::vector<std::string> resolvedProjectIDs(const ResolverMap& projects,
                                            const std::vector<std::string>& names) {
  std::vector<std::string> ids;
  for (const auto& name : names) {
    auto it = projects.find(name);
    // The raw name is tried first because indexMetricTemplateProjects may have stored a listed
    // name only under its key. Entries without an ID, whether not found or ambiguous, are skipped.
    if (it == projects.end()) it = projects.find(normalizeMetricTemplateKey(name));
    if (it != projects.end() && !it->second.ID.empty()) ids.push_back(it->second.ID);
  }
  return ids;
}

// Collects pointers into value rather than copies, so the document must outlive the list and stay
// unchanged. An object that qualifies is still searched for further hits inside it.
void collectInto(const json& value, std::vector<const json*>& out) {
  if (value.is_object()) {
    if (!stringValue(field(value, "name")).empty() &&
        !firstStringValue({field(value, "id"), field(value, "resourceId"), field(value, "dsId")})
             .empty()) {
      out.push_back(&value);
    }
    for (const auto& [key, member] : value.items()) collectInto(member, out);
  } else if (value.is_array()) {
    for (const json& item : value) collectInto(item, out);
  }
}

// ---- report decoding ---------------------------------------------------------------

std::string_view kindOf(const ordered_json& v) {
  // Null would fall to the default and be called a number, so callers deal with null before they
  // ask for a kind.
  switch (v.type()) {
    case ordered_json::value_t::string: return "string";
    case ordered_json::value_t::object: return "object";
    case ordered_json::value_t::array: return "array";
    case ordered_json::value_t::boolean: return "bool";
    default: return "number";
  }
}

Error typeError(const ordered_json& v, std::string_view key, std::string_view want) {
  return Error(
      fmt::format("json: cannot unmarshal {} into field {} of type {}", kindOf(v), key, want));
}

Status decodeString(const ordered_json& v, std::string_view key, std::string& into) {
  // Null counts as success and leaves the target as it was, which for a fresh record means its
  // default value. decodeInt does the same.
  if (v.is_null()) return {};
  if (!v.is_string()) return std::unexpected(typeError(v, key, "string"));
  into = v.get<std::string>();
  return {};
}

Status decodeInt(const ordered_json& v, std::string_view key, int& into) {
  if (v.is_null()) return {};
  // This test also holds for unsigned values, which the library stores as a separate kind, so the
  // range check below reads each kind in its own type. 2147483647 is accepted with a 32-bit int;
  // 2147483648 falls through to the error.
  if (v.is_number_integer()) {
    // Unsigned values beyond int64 and anything beyond int are out of range.
    const bool fits =
        v.is_number_unsigned()
            ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())
            : (v.get<std::int64_t>() >= std::numeric_limits<int>::min() &&
               v.get<std::int64_t>() <= std::numeric_limits<int>::max());
    if (fits) {
      into = v.is_number_unsigned() ? static_cast<int>(v.get<std::uint64_t>())
                                    : static_cast<int>(v.get<std::int64_t>());
      return {};
    }
  }
  // Reached by integers out of range and by numbers held as floating point, even when their value
  // is whole. The message quotes the number itself, while other kinds are named by type.
  if (v.is_number()) {
    return fail(fmt::format("json: cannot unmarshal number {} into field {} of type int",
                            jsonx::numberText(json(v), false), key));
  }
  return std::unexpected(typeError(v, key, "int"));
}

Status decodeStringList(const ordered_json& v, std::string_view key,
                        std::vector<std::string>& into) {
  // Null empties a list, unlike the scalar decoders, which keep the old value.
  if (v.is_null()) {
    into.clear();
    return {};
  }
  if (!v.is_array()) return std::unexpected(typeError(v, key, "[]string"));
  // Built aside and moved in at the end, so a bad item leaves the target untouched. A null item
  // becomes an empty string: ["a", null] gives {"a", ""}.
  std::vector<std::string> out;
  for (const auto& item : v) {
    std::string s;
    if (auto ok = decodeString(item, key, s); !ok) return ok;
    out.push_back(std::move(s));
  }
  into = std::move(out);
  return {};
}

// Decodes an object into a map, using decodeValue for the members. The error names the field that
// holds the map, not the member that failed. A null member is stored as T's zero value, 0 for int
// or an empty string.
template <class T, class DecodeValue>
Status decodeMap(const ordered_json& v, std::string_view key, std::string_view want,
                 std::map<std::string, T>& into, DecodeValue decodeValue) {
  if (v.is_null()) {
    into.clear();
    return {};
  }
  if (!v.is_object()) return std::unexpected(typeError(v, key, want));
  std::map<std::string, T> out;
  for (const auto& [k, item] : v.items()) {
    T value{};
    if (auto ok = decodeValue(item, key, value); !ok) return ok;
    out.insert_or_assign(k, std::move(value));
  }
  into = std::move(out);
  return {};
}

// Calls assign(key, value) for each member of an object whose key equals
// one of names ignoring case; other members are skipped.
template <class Assign>
Status forEachKnownMember(const ordered_json& object, std::initializer_list<std::string_view> names,
                          Assign assign) {
  // Members are taken in document order, and assign receives the spelling from names, so its
  // comparisons can be exact. If an object holds both "Row" and "row", both are assigned and the
  // later non-null number wins.
  for (const auto& [key, value] : object.items()) {
    for (std::string_view name : names) {
      if (!text::equalFold(key, name)) continue;
      if (auto ok = assign(name, value); !ok) return ok;
      break;
    }
  }
  return {};
}

Status decodeDiagnostic(const ordered_json& v, Diagnostic& d) {
  if (v.is_null()) return {};
  if (!v.is_object()) return std::unexpected(typeError(v, "diagnostics", "Diagnostic"));
  // This list and the chain of tests below must change together. A name added to the list without
  // its own test would be decoded into Example, which is what the last line handles.
  return forEachKnownMember(
      v, {"code", "severity", "sheet", "row", "column", "message", "expected", "example"},
      [&](std::string_view name, const ordered_json& value) -> Status {
        if (name == "code") return decodeString(value, name, d.Code);
        if (name == "severity") return decodeString(value, name, d.Severity);
        if (name == "sheet") return decodeString(value, name, d.Sheet);
        if (name == "row") return decodeInt(value, name, d.Row);
        if (name == "column") return decodeString(value, name, d.Column);
        if (name == "message") return decodeString(value, name, d.Message);
        if (name == "expected") return decodeString(value, name, d.Expected);
        return decodeString(value, name, d.Example);
      });
}

Status decodeSheetReport(const ordered_json& v, SheetReport& s) {
  if (v.is_null()) return {};
  if (!v.is_object()) return std::unexpected(typeError(v, "sheets", "SheetReport"));
  // As in decodeDiagnostic, the last return takes whatever the tests did not, so a new listed name
  // needs its own test or it lands in ErrorRowCount.
  return forEachKnownMember(
      v, {"name", "outputRowCount", "readyRowCount", "needsReviewCount", "errorRowCount"},
      [&](std::string_view name, const ordered_json& value) -> Status {
        if (name == "name") return decodeString(value, name, s.Name);
        if (name == "outputRowCount") return decodeInt(value, name, s.OutputRowCount);
        if (name == "readyRowCount") return decodeInt(value, name, s.ReadyRowCount);
        if (name == "needsReviewCount") return decodeInt(value, name, s.NeedsReviewCount);
        return decodeInt(value, name, s.ErrorRowCount);
      });
}

template <class T, class DecodeItem>
Status decodeRecordList(const ordered_json& v, std::string_view key, std::string_view want,
                        std::vector<T>& into, DecodeItem decodeItem) {
  if (v.is_null()) {
    into.clear();
    return {};
  }
  if (!v.is_array()) return std::unexpected(typeError(v, key, want));
  std::vector<T> out;
  for (const auto& item : v) {
    // The record decoders accept null and leave the record alone, so a null element becomes a
    // default record and still counts towards the length of the list.
    T record{};
    if (auto ok = decodeItem(item, record); !ok) return ok;
    out.push_back(std::move(record));
  }
  into = std::move(out);
  return {};
}

}  // namespace

// ---- paths -------------------------------------------------------------------

Result<metricTemplatePaths> metricTemplateNormalizePaths(bool checkOnly, bool outputGiven,
                                                         std::string_view output,
                                                         std::string_view out,
                                                         std::string_view report,
                                                         std::string_view input) {
  // Check-only mode demands --output json-v1 outright; leaving it empty fails too. Surrounding
  // blanks are trimmed before the comparison, but case matters.
  if (checkOnly && text::trimSpace(output) != kOutputContract) {
    return fail("--check-only 的 --output 仅支持 json-v1");
  }
  // Here the flag's presence decides and its value is not looked at, so even an empty --output is
  // refused when a workbook is to be written.
  if (!checkOnly && outputGiven) {
    return fail("--output json-v1 仅用于 --check-only；写入 Excel 请使用 --out");
  }
  const std::string inputPath = text::trim(input);
  metricTemplatePaths paths{.OutputPath = text::trim(out), .ReportPath = text::trim(report)};
  if (checkOnly) return paths;  // nothing is written
  // The output path must be settled before the report path, which is derived from it: input
  // "d/sales.xlsx" gives "d/sales.standard_metrics.xlsx" and then
  // "d/sales.standard_metrics.report.json". A report path given by the user is kept.
  if (paths.OutputPath.empty()) paths.OutputPath = defaultMetricTemplateOut(inputPath);
  if (paths.ReportPath.empty()) paths.ReportPath = defaultMetricTemplateReport(paths.OutputPath);
  if (auto ok = checkMetricTemplateOutputPaths(inputPath, paths.OutputPath, paths.ReportPath);
      !ok) {
    return std::unexpected(ok.error());
  }
  return paths;
}

// Replaces the extension of the input, so the result stays in the same folder. An empty input
// gives "standard_metrics.standard_metrics.xlsx".
std::string defaultMetricTemplateOut(std::string_view input) {
  return stemOrDefault(input) + ".standard_metrics.xlsx";
}

std::string defaultMetricTemplateReport(std::string_view output) {
  return stemOrDefault(output) + ".report.json";
}

// Compares input, output and report pairwise. The identities reflect the disk at the time of the
// call, so this has to run before anything is written. An empty output or report path takes no
// part in the comparisons.
Status checkMetricTemplateOutputPaths(std::string_view input, std::string_view output,
                                      std::string_view report) {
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

// ---- keys --------------------------------------------------------------------

std::string normalizeMetricTemplateKey(std::string_view value) {
  const std::string lowered = text::toLower(value);
  const std::string_view s = text::trimSpace(lowered);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    const char32_t r = text::decodeRune(s, i, &len);
    if (kKeyDropped.find(r) == std::u32string_view::npos) out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string normalizeMetricTemplatePath(std::string_view path) {
  std::vector<std::string> keys;
  std::size_t start = 0;
  // Handles the piece from start up to end; start is captured by reference, so the loop moves it
  // past each separator. Blank pieces vanish, and "/a//b/" gives "a/b". A piece such as "()" is
  // not blank but has an empty key, so "a/()/b" gives "a//b".
  auto piece = [&](std::size_t end) {
    std::string_view p = path.substr(start, end - start);
    if (!text::isBlank(p)) keys.push_back(normalizeMetricTemplateKey(p));
  };
  for (std::size_t i = 0; i < path.size();) {
    std::size_t len = 0;
    const char32_t r = text::decodeRune(path, i, &len);
    if (kPathSeparators.find(r) != std::u32string_view::npos) {
      piece(i);
      start = i + len;
    }
    i += len;
  }
  // The last piece has no separator after it and must be added by hand.
  piece(path.size());
  return joinWith(keys, "/");
}

// Turns candidate IDs into a result holding either an ID or a message, not both. Repeats count
// once: {"7", "7 "} resolves to 7, while {"7", "8"} stays unresolved and the message lists "7,8"
// for the user to choose from.
ResolveResult resolveIDs(std::string_view kind, std::string_view name,
                         const std::vector<std::string>& candidates) {
  const std::vector<std::string> ids = uniqueTrimmed(candidates);
  if (ids.size() == 1) return ResolveResult{.ID = ids.front(), .Message = {}};
  if (ids.size() > 1) {
    return ResolveResult{.ID = {},
                         .Message = fmt::format("{} {} 命中多个候选，需确认 ID: {}", kind,
                                                text::quote(name), joinWith(ids, ","))};
  }
  std::string message;
  // A missing project or directory may be confirmed as new, and its message says that the creation
  // plan will then create it. Other kinds, such as datasets, are only reported as not found.
  if (kind == kKindProject) {
    message =
        fmt::format("指标主题 {} 未找到，需确认；若确认使用该名称，创建计划将默认新建该指标主题",
                    text::quote(name));
  } else if (kind == kKindDirectory) {
    message = fmt::format(
        "指标目录 {} 未找到，需确认；若确认使用该路径，创建计划将默认在目标主题下新建该目录",
        text::quote(name));
  } else {
    message = fmt::format("{} {} 未找到，需确认", kind, text::quote(name));
  }
  return ResolveResult{.ID = {}, .Message = std::move(message)};
}

// ---- projects and directories --------------------------------------------------

ResolverMap indexMetricTemplateProjects(const std::vector<json>& projects,
                                        const std::vector<std::string>& names) {
  std::map<std::string, std::vector<std::string>> candidates;
  for (const json& p : projects) {
    const std::string name = stringValue(field(p, "name"));
    const std::string id = stringValue(field(p, "id"));
    if (name.empty() || id.empty()) continue;
    // Filed under the exact name and under the key, so an exact spelling can win where the key is
    // ambiguous. With "A B" as 1 and "a-b" as 2, both names resolve alone, while "ab" has two
    // candidates. A name equal to its own key is filed twice, which resolveIDs folds.
    candidates[name].push_back(id);
    candidates[normalizeMetricTemplateKey(name)].push_back(id);
  }
  ResolverMap out;
  for (const auto& [key, ids] : candidates) {
    if (key.empty()) continue;
    out.insert_or_assign(key, resolveIDs(kKindProject, key, ids));
  }
  for (const std::string& listed : names) {
    const std::string key = normalizeMetricTemplateKey(listed);
    // The looser search below is for names with no entry yet; an ambiguous entry counts as present
    // and is left alone. A name known through its key gets no entry of its own, so readers must
    // also look under the key.
    if (out.contains(listed) || (!key.empty() && out.contains(key))) continue;
    std::vector<std::string> ids;
    // An empty key is contained in every name; it must not match them all.
    if (!key.empty()) {
      for (const json& p : projects) {
        const std::string projectKey = normalizeMetricTemplateKey(stringValue(field(p, "name")));
        if (projectKey.empty()) continue;
        // Containment in either direction is enough: a listed "Sales" finds "Sales Metrics", and
        // so does a listed "Sales Metrics 2024". If several projects qualify, resolveIDs reports
        // them as ambiguous.
        if (projectKey.find(key) != std::string::npos ||
            key.find(projectKey) != std::string::npos) {
          ids.push_back(stringValue(field(p, "id")));
        }
      }
    }
    ResolveResult result = resolveIDs(kKindProject, listed, ids);
    // Stored even when unresolved, so the message can be found under the name later. The entry
    // under the key also makes a later listed name with the same key skip this search.
    out.insert_or_assign(listed, result);
    if (!key.empty()) out.insert_or_assign(key, std::move(result));
  }
  return out;
}

std::vector<std::string> metricTemplateProjectIDs(const std::vector<json>& projects,
                                                  const std::vector<std::string>& names,
                                                  std::string_view projectID) {
  // A given project ID wins outright and is not looked up in the project list.
  if (std::string given = text::trim(projectID); !given.empty()) return {given};
  std::set<std::string, std::less<>> wanted;
  for (const auto& name : names) {
    wanted.insert(name);
    wanted.insert(normalizeMetricTemplateKey(name));
  }
  // A set, so the IDs come out sorted and without repeats. With no names listed, each project that
  // has an ID is taken.
  std::set<std::string> ids;
  for (const json& p : projects) {
    std::string id = stringValue(field(p, "id"));
    if (id.empty()) continue;
    const std::string name = stringValue(field(p, "name"));
    if (names.empty() || wanted.contains(name) ||
        wanted.contains(normalizeMetricTemplateKey(name))) {
      ids.insert(std::move(id));
    }
  }
  return {ids.begin(), ids.end()};
}

ResolverMap indexMetricTemplateDirs(std::string_view projectID, const json& root) {
  // Keys have the form "projectID|path", so the trees of several projects can share one map. The
  // bare prefix "p1|" stands for the root directory of project p1.
  const std::string prefix = std::string(projectID) + "|";
  ResolverMap out;
  if (std::string rootID = metricDirNodeID(root); !rootID.empty()) {
    out.insert_or_assign(prefix, ResolveResult{.ID = std::move(rootID), .Message = {}});
  }
  std::map<std::string, std::vector<std::string>> candidates;
  // Iterative depth-first walk, parents before children, so a deep tree
  // cannot exhaust the stack.
  struct Item {
    const json* node;
    std::vector<std::string> parentPath;
  };
  std::vector<Item> stack{{&root, {}}};
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    const json& node = *item.node;
    std::vector<std::string> path = std::move(item.parentPath);
    const std::string name = metricDirNodeName(node);
    if (!name.empty()) path.push_back(name);
    const std::string id = metricDirNodeID(node);
    if (!id.empty() && !path.empty()) {
      const std::string joined = joinWith(path, "/");
      // A directory can be found by full path or by its own name, raw or normalized: "Sales/Net
      // Value" in p1 is filed as "p1|Sales/Net Value", "p1|sales/netvalue", "p1|Net Value" and
      // "p1|netvalue". A short name used in two branches collects two IDs and becomes ambiguous,
      // while the full paths still resolve.
      for (const std::string& x :
           {joined, normalizeMetricTemplatePath(joined), name, normalizeMetricTemplateKey(name)}) {
        if (text::isBlank(x)) continue;
        auto& ids = candidates[prefix + x];
        ids.push_back(id);
      }
    }
    if (const json* contents = field(node, "contents"); contents && contents->is_array()) {
      // Reverse order here makes the stack return children in document order, so candidate IDs are
      // listed in the order of the tree.
      for (auto it = contents->rbegin(); it != contents->rend(); ++it) {
        if (it->is_object()) stack.push_back({&*it, path});
      }
    }
  }
  // IDs are resolved after the whole walk, since a later branch may add a second candidate to a
  // key.
  for (const auto& [key, ids] : candidates) {
    out.insert_or_assign(key, resolveIDs(kKindDirectory, key, ids));
  }
  return out;
}

// ---- datasets ------------------------------------------------------------------

std::vector<const json*> collectNameIDMaps(const json& root) {
  std::vector<const json*> out;
  collectInto(root, out);
  return out;
}

// Finding no dataset, or several, is not an error: the result then carries a message. Only a
// failed or refused search returns an error.
Result<ResolveResult> resolveMetricTemplateDataset(apiClient& client, std::string_view name) {
  const std::string quoted = text::quote(name);
  auto response = client.SearchWithPagination("DATA_SET", name, "", 20, 0);
  if (!response) {
    return failWrap(fmt::format("解析标准模板 ID 时搜索数据集 {} 失败: ", quoted),
                    response.error());
  }
  // A refused search must not read as "not found".
  auto parsed =
      parseCheckedReadResponse(*response, fmt::format("解析数据集 {} 搜索响应失败: ", quoted),
                               fmt::format("解析标准模板 ID 时搜索数据集 {} ", quoted));
  if (!parsed) return std::unexpected(parsed.error());
  // Kept in a local because the hits below point into it.
  const json root = unwrapAPIResponse(*parsed);
  const std::string key = normalizeMetricTemplateKey(name);
  std::vector<std::string> ids;
  for (const json* hit : collectNameIDMaps(root)) {
    const std::string hitName = stringValue(field(*hit, "name"));
    // The search may return other datasets as well, so a hit must have the same name or the same
    // non-empty key. Without the test for an empty key, a name of pure punctuation would match
    // other such names.
    if (hitName != name && (key.empty() || normalizeMetricTemplateKey(hitName) != key)) continue;
    ids.push_back(
        firstStringValue({field(*hit, "id"), field(*hit, "resourceId"), field(*hit, "dsId")}));
  }
  return resolveIDs(kKindDataset, name, ids);
}

// ---- resolvers and context -------------------------------------------------------

Result<metricTemplateResolvers> buildMetricTemplateResolvers(
    apiClient& client, const std::vector<std::string>& projectNames,
    const std::vector<std::string>& dirPaths, const std::vector<std::string>& datasetNames,
    std::string_view projectID, std::string_view parentDirID, std::string_view datasetID) {
  metricTemplateResolvers maps;
  const bool projectGiven = !text::isBlank(projectID);
  const bool parentGiven = !text::isBlank(parentDirID);
  const bool namesListed = !projectNames.empty() || !dirPaths.empty();

  // Project lookups are skipped when the project ID is given and there is either a parent
  // directory ID or nothing listed to resolve. Without a project ID they run even if no names are
  // listed, and the trees of all listed projects with an ID are then read.
  if (!projectGiven || (!parentGiven && namesListed)) {
    auto response = client.ListMetricProjects();
    if (!response) return failWrap("解析标准模板 ID 时获取指标主题失败: ", response.error());
    ++maps.RemoteLookups[std::string(kLookupProjects)];
    auto projects = parseMetricProjects(*response);
    if (!projects) return std::unexpected(projects.error());
    maps.Projects = indexMetricTemplateProjects(*projects, projectNames);

    // With a project ID given, this is just that ID, so a single tree is read.
    std::vector<std::string> treeIDs = metricTemplateProjectIDs(*projects, projectNames, projectID);
    if (!projectGiven) {
      // A name resolved by the containment fallback points at a project whose
      // name differs from it; its tree is needed for the rows' 保存至 paths
      // all the same, or they would read as missing directories.
      auto extra = resolvedProjectIDs(maps.Projects, projectNames);
      treeIDs.insert(treeIDs.end(), extra.begin(), extra.end());
      // The two lists can overlap; sorting brings repeats together for unique, so a tree is not
      // requested twice.
      std::sort(treeIDs.begin(), treeIDs.end());
      treeIDs.erase(std::unique(treeIDs.begin(), treeIDs.end()), treeIDs.end());
    }
    for (const std::string& id : treeIDs) {
      auto tree = client.MetricDirectoryTree(id);
      if (!tree) {
        return failWrap(fmt::format("解析标准模板 ID 时获取主题 {} 目录树失败: ", id),
                        tree.error());
      }
      ++maps.RemoteLookups[std::string(kLookupDirectoryTree)];
      auto root = readTreeResponse(*tree, id);
      if (!root) return std::unexpected(root.error());
      for (auto& [key, result] : indexMetricTemplateDirs(id, *root)) {
        maps.Directories.insert_or_assign(key, std::move(result));
      }
    }
  }

  // A given dataset ID makes name searches needless. Otherwise one request is sent per listed
  // name, repeats included.
  if (text::isBlank(datasetID)) {
    for (const std::string& name : datasetNames) {
      auto result = resolveMetricTemplateDataset(client, name);
      if (!result) return std::unexpected(result.error());
      ++maps.RemoteLookups[std::string(kLookupDatasetSearch)];
      // Copied here and moved below; in the other order the raw name would receive an emptied
      // result. When two names share a key, the later one owns the key entry, while the raw names
      // keep their own.
      maps.Datasets.insert_or_assign(name, *result);
      if (std::string key = normalizeMetricTemplateKey(name); !key.empty()) {
        maps.Datasets.insert_or_assign(std::move(key), std::move(*result));
      }
    }
  }
  return maps;
}

Result<metricTemplateContext> loadMetricTemplateContext(
    const metricTemplateContextOptions& opts, const ClientFactory& getClient,
    const metricTemplateReferenceScanner& scanReferences) {
  metricTemplateContext ctx;
  std::shared_ptr<apiClient> client;
  // Creates the client on first need and reuses it, so a run that skips both the attributes and
  // the ID lookups does not call getClient.
  auto ensureClient = [&]() -> Status {
    if (client) return {};
    auto made = getClient();
    if (!made) return std::unexpected(made.error());
    client = std::move(*made);
    return {};
  };

  // Must come before the reference scan, which is given these attributes. When this step is
  // skipped, the scan gets an empty list.
  if (!opts.SkipBizAttrs) {
    if (auto ok = ensureClient(); !ok) return std::unexpected(ok.error());
    auto response = client->MetricAttrConfig();
    if (!response) return failWrap("读取指标业务属性配置失败: ", response.error());
    auto attrs = parseMetricTemplateBizAttrs(*response);
    if (!attrs) return std::unexpected(attrs.error());
    // A refused read must not pass for an empty configuration, which would
    // drop every required attribute from the check.
    if (auto ok = ensureMutationOK("读取指标业务属性配置", *response); !ok) {
      return std::unexpected(ok.error());
    }
    ctx.BizAttrs = std::move(*attrs);
  }
  // Returns with the resolver maps empty and without scanning the workbook.
  if (opts.SkipIDResolve) return ctx;

  // Needed again because the attribute step may have been skipped. Since it precedes the scan, a
  // client that cannot be made is reported before a workbook that cannot be read.
  if (auto ok = ensureClient(); !ok) return std::unexpected(ok.error());
  auto refs = scanReferences(text::trim(opts.InputPath), ctx.BizAttrs);
  if (!refs) return std::unexpected(refs.error());
  auto maps = buildMetricTemplateResolvers(*client, refs->ProjectNames, refs->DirectoryPaths,
                                           refs->DatasetNames, opts.ProjectID, opts.ParentDirID,
                                           opts.DatasetID);
  if (!maps) return std::unexpected(maps.error());
  ctx.Projects = std::move(maps->Projects);
  ctx.Directories = std::move(maps->Directories);
  ctx.Datasets = std::move(maps->Datasets);
  ctx.RemoteLookups = std::move(maps->RemoteLookups);
  return ctx;
}

// Takes the context by value and moves its maps into the options, so callers should move theirs in
// to avoid a copy. The input path is trimmed; the three IDs are passed on as typed.
metrictemplate::NormalizeOptions metricTemplateNormalizeOptions(
    std::string_view input, const metricTemplatePaths& paths, std::string_view projectID,
    std::string_view parentDirID, std::string_view datasetID, bool checkOnly,
    metricTemplateContext context) {
  metrictemplate::NormalizeOptions o;
  o.InputPath = text::trim(input);
  o.OutputPath = paths.OutputPath;
  o.ReportPath = paths.ReportPath;
  o.ProjectID = std::string(projectID);
  o.ParentDirID = std::string(parentDirID);
  o.DatasetID = std::string(datasetID);
  o.BizAttrs = std::move(context.BizAttrs);
  o.Projects = std::move(context.Projects);
  o.Directories = std::move(context.Directories);
  o.Datasets = std::move(context.Datasets);
  o.RemoteLookups = std::move(context.RemoteLookups);
  o.CheckOnly = checkOnly;
  // Diagnostics for missing columns are switched on for a check and off when a workbook is
  // written.
  o.MissingColumnDiagnostics = checkOnly;
  return o;
}

// ---- results -----------------------------------------------------------------

int metricTemplateErrorCount(const Report& report) {
  int count = 0;
  for (const Diagnostic& d : report.Diagnostics) {
    if (d.Severity == metrictemplate::kSeverityError) ++count;
  }
  // Covers a report that counts error rows but has no error diagnostics, which would otherwise
  // pass as valid. Without such diagnostics, 3 error rows give 3; with 2 of them and 5 error rows,
  // the result is 2.
  if (count == 0 && report.ErrorRowCount > 0) return report.ErrorRowCount;
  return count;
}

std::vector<std::string> metricTemplateErrorCodes(const Report& report) {
  // The set gives sorted codes without repeats. The list can be empty for an invalid report, when
  // metricTemplateErrorCount falls back to the row count.
  std::set<std::string> codes;
  for (const Diagnostic& d : report.Diagnostics) {
    if (d.Severity == metrictemplate::kSeverityError) codes.insert(d.Code);
  }
  return {codes.begin(), codes.end()};
}

namespace {

// Takes the diagnostics from the report's JSON form, so they match what the summary shows; gives
// null if the key is absent.
ordered_json diagnosticsOf(const ordered_json& reportJSON) {
  if (reportJSON.is_object()) {
    if (auto it = reportJSON.find("diagnostics"); it != reportJSON.end()) return *it;
  }
  return nullptr;
}

}  // namespace

ordered_json metricTemplateCheckResult(const Report& report, const ordered_json& reportJSON) {
  // Keys in ascending order, as the printer sorts every other object.
  ordered_json result = ordered_json::object();
  result["command"] = "template.normalize.check";
  result["diagnostics"] = diagnosticsOf(reportJSON);
  result["errorCodes"] = metricTemplateErrorCodes(report);
  result["schemaVersion"] = kSchemaVersion;
  result["summary"] = reportJSON;
  // Uses the same count as printMetricTemplateCheckResult, so the printed flag and the returned
  // status agree.
  result["valid"] = metricTemplateErrorCount(report) == 0;
  return result;
}

// The count travels in the payload as well as in the text, so a caller can tell this error apart
// and read the number without parsing the message.
Error newMetricTemplateValidationError(int count) {
  auto payload = std::make_shared<metricTemplateValidationError>();
  payload->Count = count;
  return Error(fmt::format("[TEMPLATE_VALIDATION_FAILED] 模板存在 {} 个真实错误", count),
               std::move(payload));
}

Status printMetricTemplateCheckResult(std::ostream& out, const Report& report,
                                      const ordered_json& reportJSON) {
  // The result is printed before the count is judged, so a failed validation still delivers its
  // full JSON. A write error takes precedence over the validation error.
  if (auto ok = printJSONValue(out, metricTemplateCheckResult(report, reportJSON)); !ok) return ok;
  if (int count = metricTemplateErrorCount(report); count >= 1) {
    return std::unexpected(newMetricTemplateValidationError(count));
  }
  return {};
}

std::string metricTemplateNormalizeMessage(const Report& report) {
  // metricTemplateNormalizeNextStep tests the exact opposite of this condition; change them
  // together, or the message and the next step will contradict each other.
  if (report.ErrorRowCount <= 0 && report.NeedsReviewCount <= 0) {
    return "已生成标准指标模板，所有真实指标行均为可创建。请先让用户确认该 Excel；"
           "确认后再生成指标创建计划，确认前不要执行指标创建。";
  }
  return fmt::format(
      "已生成标准指标模板，但仍有 {} 行错误、{} 行待确认。请让用户在本次返回的标准模板 Excel "
      "中修改/确认，修改完成后重新上传给我，再次执行 template "
      "normalize；所有真实指标行变为可创建前，"
      "不要进入创建计划或执行指标创建。",
      report.ErrorRowCount, report.NeedsReviewCount);
}

std::string metricTemplateNormalizeNextStep(const Report& report) {
  if (report.ErrorRowCount > 0 || report.NeedsReviewCount > 0) {
    return "把本次生成的标准模板 Excel 返回给用户，提示用户直接在该 Excel 中查看“汇总”“行状态”"
           "“问题说明”和高亮字段并完成修改；用户修改完成后重新上传给我，再执行 zururirodo "
           "template normalize。";
  }
  return "返回标准 Excel 给用户做最终确认；用户确认后，按依赖顺序生成指标创建计划。";
}

ordered_json metricTemplateNormalizeResult(const Report& report, const ordered_json& reportJSON) {
  // ordered_json keeps insertion order, so a new key belongs at its alphabetical place below.
  ordered_json result = ordered_json::object();
  result["message"] = metricTemplateNormalizeMessage(report);
  result["nextStep"] = metricTemplateNormalizeNextStep(report);
  // Means that normalization ran to its end, not that the rows are free of errors; those counts
  // are in the message and the summary.
  result["normalized"] = true;
  result["output"] = report.OutputPath;
  result["report"] = report.ReportPath;
  result["summary"] = reportJSON;
  return result;
}

Status checkMetricTemplateExplainFormat(bool jsonFlag, std::string_view format) {
  // Either the flag or the format is enough, and the format ignores case and surrounding blanks,
  // so " JSON " is accepted.
  if (jsonFlag || text::toLower(text::trimSpace(format)) == "json") return {};
  return fail("template explain-error 只支持 --json 或 -f json");
}

ordered_json metricTemplateExplainResult(const Report& report, const ordered_json& reportJSON) {
  ordered_json result = ordered_json::object();
  result["command"] = "template.explain-error";
  // The caller encodes the decoded report again, so members of the file that the decoder does not
  // know do not show up here.
  result["diagnostics"] = diagnosticsOf(reportJSON);
  result["schemaVersion"] = kSchemaVersion;
  result["valid"] = metricTemplateErrorCount(report) == 0;
  return result;
}

Result<Report> decodeMetricTemplateReport(std::string_view text) {
  auto parsed = jsonx::parseOrdered(text);
  if (!parsed) return std::unexpected(parsed.error());
  Report r;
  // A file holding just null gives a default report rather than an error.
  if (parsed->is_null()) return r;
  if (!parsed->is_object()) {
    return fail(fmt::format("json: cannot unmarshal {} into an object", kindOf(*parsed)));
  }
  // The names listed here and the tests in the lambda must change together: a listed name without
  // a test ends in the last line and is decoded as Notes. Members not listed are ignored.
  auto ok = forEachKnownMember(
      *parsed,
      {"inputPath", "outputPath", "reportPath", "sheetName", "headerRow", "rowCount",
       "outputRowCount", "readyRowCount", "needsReviewCount", "errorRowCount", "droppedColumnCount",
       "autoFilledCellCount", "mappedColumns", "droppedColumns", "requiredBizAttrs",
       "remoteLookups", "sheets", "diagnostics", "notes"},
      [&](std::string_view name, const ordered_json& v) -> Status {
        if (name == "inputPath") return decodeString(v, name, r.InputPath);
        if (name == "outputPath") return decodeString(v, name, r.OutputPath);
        if (name == "reportPath") return decodeString(v, name, r.ReportPath);
        if (name == "sheetName") return decodeString(v, name, r.SheetName);
        if (name == "headerRow") return decodeInt(v, name, r.HeaderRow);
        if (name == "rowCount") return decodeInt(v, name, r.RowCount);
        if (name == "outputRowCount") return decodeInt(v, name, r.OutputRowCount);
        if (name == "readyRowCount") return decodeInt(v, name, r.ReadyRowCount);
        if (name == "needsReviewCount") return decodeInt(v, name, r.NeedsReviewCount);
        if (name == "errorRowCount") return decodeInt(v, name, r.ErrorRowCount);
        if (name == "droppedColumnCount") return decodeInt(v, name, r.DroppedColumnCount);
        if (name == "autoFilledCellCount") return decodeInt(v, name, r.AutoFilledCellCount);
        if (name == "mappedColumns") {
          return decodeMap<std::string>(v, name, "map[string]string", r.MappedColumns,
                                        decodeString);
        }
        if (name == "droppedColumns") return decodeStringList(v, name, r.DroppedColumns);
        if (name == "requiredBizAttrs") {
          // An unset value and an empty list are kept apart: null clears the optional, while []
          // leaves it set to an empty list.
          if (v.is_null()) {
            r.RequiredBizAttrs.reset();
            return {};
          }
          std::vector<std::string> names;
          if (auto st = decodeStringList(v, name, names); !st) return st;
          r.RequiredBizAttrs = std::move(names);
          return {};
        }
        if (name == "remoteLookups") {
          return decodeMap<int>(v, name, "map[string]int", r.RemoteLookups, decodeInt);
        }
        if (name == "sheets") {
          return decodeRecordList<SheetReport>(v, name, "[]SheetReport", r.Sheets,
                                               decodeSheetReport);
        }
        if (name == "diagnostics") {
          return decodeRecordList<Diagnostic>(v, name, "[]Diagnostic", r.Diagnostics,
                                              decodeDiagnostic);
        }
        return decodeStringList(v, name, r.Notes);
      });
  if (!ok) return std::unexpected(ok.error());
  return r;
}

Result<Report> readMetricTemplateReport(std::string_view path) {
  // Reading and decoding failures get different prefixes, so the user can tell a missing file from
  // a malformed one.
  auto data = sys::readWholeFile(text::trim(path));
  if (!data) return failWrap("读取模板 report 失败: ", data.error());
  auto report = decodeMetricTemplateReport(*data);
  if (!report) return failWrap("解析模板 report 失败: ", report.error());
  return report;
}

// ---- the two commands --------------------------------------------------------

Status runMetricTemplateNormalize(const metricTemplateNormalizeRequest& request, std::ostream& out,
                                  const ClientFactory& getClient) {
  const std::string input = text::trim(request.Input);
  // Path and flag mistakes are found first, before a client is created or the workbook is scanned.
  auto paths = metricTemplateNormalizePaths(request.CheckOnly, request.OutputGiven, request.Output,
                                            request.Out, request.Report, input);
  if (!paths) return std::unexpected(paths.error());

  // Adapts the toolkit's scanner to the type loadMetricTemplateContext expects. The fields are
  // filled by position, so their order must follow metricTemplateReferences.
  auto scan = [](const std::string& path,
                 const std::vector<BizAttrConfig>& attrs) -> Result<metricTemplateReferences> {
    auto names = metrictemplate::ScanReferences(path, attrs);
    if (!names) return std::unexpected(names.error());
    return metricTemplateReferences{std::move(names->ProjectNames),
                                    std::move(names->DirectoryPaths),
                                    std::move(names->DatasetNames)};
  };
  // These options are also filled by position; swapping two IDs or the two skip flags would still
  // compile.
  auto context = loadMetricTemplateContext(
      {input, request.ProjectID, request.ParentDirID, request.DatasetID, request.SkipBizAttrs,
       request.SkipIDResolve},
      getClient, scan);
  if (!context) return std::unexpected(context.error());

  auto report = metrictemplate::Normalize(metricTemplateNormalizeOptions(
      input, *paths, request.ProjectID, request.ParentDirID, request.DatasetID, request.CheckOnly,
      std::move(*context)));
  if (!report) return std::unexpected(report.error());
  const nlohmann::ordered_json reportJSON = metrictemplate::reportJSON(*report);
  // The modes differ in status: a check returns a validation error when the report has errors,
  // while a normalize run succeeds and tells of error rows in its message.
  if (request.CheckOnly) return printMetricTemplateCheckResult(out, *report, reportJSON);
  return printJSONValue(out, metricTemplateNormalizeResult(*report, reportJSON));
}

Status runMetricTemplateExplainError(std::string_view reportPath, bool jsonFlag,
                                     std::string_view format, std::ostream& out) {
  // The format is checked before the file is read. An invalid report does not make this command
  // fail; the printed "valid" field carries that answer.
  if (auto ok = checkMetricTemplateExplainFormat(jsonFlag, format); !ok) return ok;
  auto report = readMetricTemplateReport(text::trim(reportPath));
  if (!report) return std::unexpected(report.error());
  return printJSONValue(out,
                        metricTemplateExplainResult(*report, metrictemplate::reportJSON(*report)));
}

}  // namespace zururirodo::commands
