#pragma once
// Names to IDs: the resolver maps the row stage looks names up in, filled
// through the NameSource port. Names are stored under themselves and under
// the same comparison key the row stage looks them up with (normalizeKey,
// normalizePathKey), so whatever matches one way matches the other.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "metrictemplate/internal/header_map.h"
#include "metrictemplate/normalize.h"

namespace zururirodo::metrictemplate {

// The maps and the platform reads made per kind ("metricProjects",
// "metricDirectoryTree", "datasetSearch").
struct Resolvers {
  ResolverMap Projects;
  ResolverMap Directories;
  ResolverMap Datasets;
  std::map<std::string, int> RemoteLookups;
};

// The maps for the listed names. Projects and directory trees are read when
// projectID is blank, or when parentDirID is blank and some project name or
// path was listed; datasets are searched when datasetID is blank. Any failed
// read ends the whole build. The reads are announced to names in two waves
// (project list and dataset searches, then the trees); the calls themselves
// come in the fixed order: projects, trees, datasets.
Result<Resolvers> buildResolvers(NameSource& names, const ReferenceNames& refs,
                                 std::string_view projectID, std::string_view parentDirID,
                                 std::string_view datasetID);

// The reads buildResolvers announces first: the project list when needed,
// then one dataset search per listed name when needed.
std::vector<NameRead> firstWaveReads(const ReferenceNames& refs, std::string_view projectID,
                                     std::string_view parentDirID, std::string_view datasetID);

// The first wave when the attribute configuration is still to be read: the
// configuration, then firstWaveReads of the names a scan without attribute
// columns finds (nothing more when that scan finds no header).
std::vector<NameRead> firstWaveBeforeAttrs(const std::vector<workbookRows>& sheets,
                                           std::string_view projectID,
                                           std::string_view parentDirID,
                                           std::string_view datasetID);

// Project name (and its key) -> project ID; listed names without an exact
// hit fall back to projects whose name key contains, or is contained in,
// the listed name's key.
ResolverMap indexProjects(const std::vector<NamedID>& projects,
                          const std::vector<std::string>& names);

// The projects whose directory trees are needed, sorted: projectID (trimmed)
// alone when given; else the projects named (by name or key) in names; else,
// with no names, every project with an ID.
std::vector<std::string> projectIDsForTrees(const std::vector<NamedID>& projects,
                                            const std::vector<std::string>& names,
                                            std::string_view projectID);

// Directory keys of one project's tree: "P|" for the root, and "P|X" for
// every directory with X its path, that path's key, its name and its name's
// key.
ResolverMap indexDirectories(std::string_view projectID, const DirectoryTree& tree);

// The dataset among a search's hits: those named name, or with its key.
ResolveResult resolveDataset(std::string_view name, const std::vector<NamedID>& hits);

// One ID: {ID}; several or none: {Message} worded for kind (指标主题,
// 指标目录, 数据集). Blank and repeated candidates are dropped.
ResolveResult resolveIDs(std::string_view kind, std::string_view name,
                         const std::vector<std::string>& candidates);

}  // namespace zururirodo::metrictemplate
