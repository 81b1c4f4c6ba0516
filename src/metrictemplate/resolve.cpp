/*
 * Turns the project, directory and dataset names of a customer workbook into platform IDs, or into
 * a message asking for confirmation where no single ID fits. buildResolvers drives the work: it
 * prefetches the reads that depend on nothing, indexes the project list, derives from it which
 * directory trees to read, and then searches the dataset names. The index functions work on data
 * already read and pass their candidates to resolveIDs, so none, one or several matches are
 * handled alike for the three kinds. firstWaveBeforeAttrs builds its guess with the same
 * firstWaveReads that buildResolvers uses, which keeps the early reads and the later ones in step.
 */
#include "metrictemplate/internal/resolve.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

#include "base/text.h"
#include "metrictemplate/internal/report.h"
#include "metrictemplate/internal/row_values.h"
#include "metrictemplate/internal/words.h"

namespace zururirodo::metrictemplate {

namespace {

// Counter keys in Resolvers::RemoteLookups; a counter goes up after its read has succeeded, so a
// failed read is not counted.
constexpr std::string_view kLookupProjects = "metricProjects";
constexpr std::string_view kLookupDirectoryTree = "metricDirectoryTree";
constexpr std::string_view kLookupDatasetSearch = "datasetSearch";

// These words appear in the messages and also select the not-found text in resolveIDs, so callers
// must pass the constants.
constexpr std::string_view kKindProject = "指标主题";
constexpr std::string_view kKindDirectory = "指标目录";
constexpr std::string_view kKindDataset = "数据集";

std::string joinWith(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// Project IDs that listed names resolved to (under the name or its key).
std::vector<std::string> resolvedProjectIDs(const ResolverMap& projects,
                                            const std::vector<std::string>& names) {
  std::vector<std::string> ids;
  for (const auto& name : names) {
    auto it = projects.find(name);
    if (it == projects.end()) it = projects.find(normalizeKey(name));
    // Ambiguous and unknown names have an empty ID and add nothing. Two names may give the same ID
    // twice; the caller removes repeats.
    if (it != projects.end() && !it->second.ID.empty()) ids.push_back(it->second.ID);
  }
  return ids;
}

}  // namespace

// Repeats collapse before counting: candidates a, a resolve to a, while a, b leave the ID empty
// and list "a,b" in the message. A message is written only when the ID stays empty.
ResolveResult resolveIDs(std::string_view kind, std::string_view name,
                         const std::vector<std::string>& candidates) {
  const std::vector<std::string> ids = uniqueStrings(candidates);
  if (ids.size() == 1) return ResolveResult{.ID = ids.front(), .Message = {}};
  if (ids.size() > 1) {
    return ResolveResult{.ID = {},
                         .Message = fmt::format("{} {} 命中多个候选，需确认 ID: {}", kind,
                                                text::quote(name), joinWith(ids, ","))};
  }
  std::string message;
  // A missing project or directory can be created by the plan once the name is confirmed, and the
  // text says so; other kinds get no such offer.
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

ResolverMap indexProjects(const std::vector<NamedID>& projects,
                          const std::vector<std::string>& names) {
  std::map<std::string, std::vector<std::string>> candidates;
  for (const NamedID& p : projects) {
    if (p.Name.empty() || p.ID.empty()) continue;
    candidates[p.Name].push_back(p.ID);
    // If normalizing leaves the name unchanged, the same ID goes twice under one key; resolveIDs
    // removes the repeat, so this does not read as ambiguous.
    candidates[normalizeKey(p.Name)].push_back(p.ID);
  }
  ResolverMap out;
  for (const auto& [key, ids] : candidates) {
    if (key.empty()) continue;
    out.insert_or_assign(key, resolveIDs(kKindProject, key, ids));
  }
  for (const std::string& listed : names) {
    const std::string key = normalizeKey(listed);
    // An ambiguous entry counts as present too, so its message stays and the looser matching below
    // does not replace it.
    if (out.contains(listed) || (!key.empty() && out.contains(key))) continue;
    std::vector<std::string> ids;
    // An empty key is contained in every name; it must not match them all.
    if (!key.empty()) {
      for (const NamedID& p : projects) {
        const std::string projectKey = normalizeKey(p.Name);
        if (projectKey.empty()) continue;
        // Containment counts in both directions: key "sales" finds project key "salesreport", and
        // key "salesreport2" finds it as well. If several projects match, the result is a message,
        // not a pick.
        if (projectKey.find(key) != std::string::npos ||
            key.find(projectKey) != std::string::npos) {
          ids.push_back(p.ID);
        }
      }
    }
    ResolveResult result = resolveIDs(kKindProject, listed, ids);
    out.insert_or_assign(listed, result);
    // Storing the key as well lets a later listed name with the same key skip the search; such a
    // name is then found through its key, not its own spelling.
    if (!key.empty()) out.insert_or_assign(key, std::move(result));
  }
  return out;
}

std::vector<std::string> projectIDsForTrees(const std::vector<NamedID>& projects,
                                            const std::vector<std::string>& names,
                                            std::string_view projectID) {
  // A given ID wins over the names and is returned even if the project list does not contain it.
  if (std::string given = text::trim(projectID); !given.empty()) return {given};
  std::set<std::string, std::less<>> wanted;
  for (const auto& name : names) {
    wanted.insert(name);
    wanted.insert(normalizeKey(name));
  }
  std::set<std::string> ids;
  for (const NamedID& p : projects) {
    if (p.ID.empty()) continue;
    // Without listed names every project with an ID qualifies, which means one tree read for each
    // of them.
    if (names.empty() || wanted.contains(p.Name) || wanted.contains(normalizeKey(p.Name))) {
      ids.insert(p.ID);
    }
  }
  return {ids.begin(), ids.end()};
}

// Keys have the form "projectID|path", so the same path in two projects stays apart: "p1|A/B" and
// "p2|A/B". The bare "p1|" stands for the tree's root.
ResolverMap indexDirectories(std::string_view projectID, const DirectoryTree& tree) {
  const std::string prefix = std::string(projectID) + "|";
  ResolverMap out;
  if (!tree.RootID.empty()) out.insert_or_assign(prefix, ResolveResult{.ID = tree.RootID, .Message = {}});
  std::map<std::string, std::vector<std::string>> candidates;
  for (const DirectoryEntry& dir : tree.Entries) {
    if (dir.ID.empty() || dir.Path.empty()) continue;
    // The bare name is a shortcut that resolves while it is unique in the project. Two directories
    // of the same name make that key ambiguous, but their differing full paths still resolve.
    for (const std::string& x :
         {dir.Path, normalizePathKey(dir.Path), dir.Name, normalizeKey(dir.Name)}) {
      // A blank spelling would yield the bare prefix as key and overwrite the root entry set
      // above.
      if (text::isBlank(x)) continue;
      candidates[prefix + x].push_back(dir.ID);
    }
  }
  for (const auto& [key, ids] : candidates) {
    out.insert_or_assign(key, resolveIDs(kKindDirectory, key, ids));
  }
  return out;
}

ResolveResult resolveDataset(std::string_view name, const std::vector<NamedID>& hits) {
  const std::string key = normalizeKey(name);
  std::vector<std::string> ids;
  for (const NamedID& hit : hits) {
    if (hit.Name.empty() || hit.ID.empty()) continue;
    // A hit must equal the name or share its non-empty key; unlike projects, datasets have no
    // containment fallback. Without the empty check, a name with an empty key would match every
    // hit whose key is empty too.
    if (hit.Name != name && (key.empty() || normalizeKey(hit.Name) != key)) continue;
    ids.push_back(hit.ID);
  }
  return resolveIDs(kKindDataset, name, ids);
}

namespace {

bool projectsNeeded(const ReferenceNames& refs, std::string_view projectID,
                    std::string_view parentDirID) {
  const bool namesListed = !refs.ProjectNames.empty() || !refs.DirectoryPaths.empty();
  // With project p1 and a parent directory given the list is skipped; with p1 alone it is read as
  // soon as a project name or directory path is listed. Prefetch and real read both ask this
  // function, so they cannot disagree.
  return text::isBlank(projectID) || (text::isBlank(parentDirID) && namesListed);
}

}  // namespace

std::vector<NameRead> firstWaveReads(const ReferenceNames& refs, std::string_view projectID,
                                     std::string_view parentDirID, std::string_view datasetID) {
  std::vector<NameRead> wave;
  if (projectsNeeded(refs, projectID, parentDirID)) {
    wave.push_back({NameRead::Kind::Projects, {}});
  }
  if (text::isBlank(datasetID)) {
    for (const std::string& name : refs.DatasetNames) {
      wave.push_back({NameRead::Kind::Datasets, name});
    }
  }
  return wave;
}

std::vector<NameRead> firstWaveBeforeAttrs(const std::vector<workbookRows>& sheets,
                                           std::string_view projectID,
                                           std::string_view parentDirID,
                                           std::string_view datasetID) {
  std::vector<NameRead> wave = {{NameRead::Kind::BizAttrs, {}}};
  // The scan proper needs the attribute columns, which only add header
  // matches of their own: they can change the row taken as header only in
  // odd files. Guess without them; buildResolvers asks again for whatever
  // the guess missed, and a read guessed wrongly is never asked for.
  auto guess = scanReferencesInSheets(sheets, {});
  // A failed guess is not reported here; the wave then holds just the attribute read.
  if (!guess) return wave;
  for (NameRead& read : firstWaveReads(*guess, projectID, parentDirID, datasetID)) {
    wave.push_back(std::move(read));
  }
  return wave;
}

Result<Resolvers> buildResolvers(NameSource& names, const ReferenceNames& refs,
                                 std::string_view projectID, std::string_view parentDirID,
                                 std::string_view datasetID) {
  Resolvers maps;
  const bool projectGiven = !text::isBlank(projectID);

  // The project list and the dataset searches depend on nothing; the trees
  // wait for the project list.
  names.Prefetch(firstWaveReads(refs, projectID, parentDirID, datasetID));
  if (projectsNeeded(refs, projectID, parentDirID)) {
    auto projects = names.Projects();
    // The first failed read ends the build with its error, and the maps filled so far are dropped.
    if (!projects) return std::unexpected(projects.error());
    ++maps.RemoteLookups[std::string(kLookupProjects)];
    maps.Projects = indexProjects(*projects, refs.ProjectNames);

    std::vector<std::string> treeIDs = projectIDsForTrees(*projects, refs.ProjectNames, projectID);
    if (!projectGiven) {
      // A name resolved by the containment fallback points at a project whose
      // name differs from it; its tree is needed for the rows' 保存至 paths
      // all the same, or they would read as missing directories.
      auto extra = resolvedProjectIDs(maps.Projects, refs.ProjectNames);
      treeIDs.insert(treeIDs.end(), extra.begin(), extra.end());
      // std::unique removes adjacent repeats only, hence the sort. Exactly matched names are in
      // both lists, and without this step their trees would be read and counted twice.
      std::sort(treeIDs.begin(), treeIDs.end());
      treeIDs.erase(std::unique(treeIDs.begin(), treeIDs.end()), treeIDs.end());
    }
    std::vector<NameRead> trees;
    for (const std::string& id : treeIDs) trees.push_back({NameRead::Kind::Directories, id});
    // Announces the trees together before the loop takes them one by one; errors are picked up in
    // the loop.
    names.Prefetch(trees);
    for (const std::string& id : treeIDs) {
      auto tree = names.Directories(id);
      if (!tree) return std::unexpected(tree.error());
      ++maps.RemoteLookups[std::string(kLookupDirectoryTree)];
      for (auto& [key, result] : indexDirectories(id, *tree)) {
        maps.Directories.insert_or_assign(key, std::move(result));
      }
    }
  }

  if (text::isBlank(datasetID)) {
    for (const std::string& name : refs.DatasetNames) {
      auto hits = names.Datasets(name);
      if (!hits) return std::unexpected(hits.error());
      ++maps.RemoteLookups[std::string(kLookupDatasetSearch)];
      ResolveResult result = resolveDataset(name, *hits);
      // The exact spelling keeps its own result. If two listed names share a key, the later one
      // decides what the key returns.
      maps.Datasets.insert_or_assign(name, result);
      if (std::string key = normalizeKey(name); !key.empty()) {
        maps.Datasets.insert_or_assign(std::move(key), std::move(result));
      }
    }
  }
  return maps;
}

}  // namespace zururirodo::metrictemplate
