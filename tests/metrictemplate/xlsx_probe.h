#pragma once
// Reads written workbooks back with tools that share no code with the writer:
// `unzip -p` for the raw parts and python3's openpyxl for a structured view.
#include <nlohmann/json.hpp>

#include "support/openpyxl_probe.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zrtest {

struct RichRun {
  std::string text;
  bool bold = false;
  std::string color;  // rgb attribute, "" for the theme colour
};

// The rich-text runs of one cell, read from the sheet XML (inline strings) or
// from the shared-string table. Empty when the cell holds plain text.
inline std::vector<RichRun> richRuns(const std::string& path, int sheetNo, const std::string& ref) {
  const std::string sheet = zipPart(path, "xl/worksheets/sheet" + std::to_string(sheetNo) + ".xml");
  const auto at = sheet.find("<c r=\"" + ref + "\"");
  if (at == std::string::npos) return {};
  const auto end = sheet.find("</c>", at);
  std::string cell = sheet.substr(at, end == std::string::npos ? std::string::npos : end - at);
  std::string si = cell;
  if (cell.find("t=\"s\"") != std::string::npos) {
    const auto v = cell.find("<v>");
    const int index = std::stoi(cell.substr(v + 3));
    const std::string sst = zipPart(path, "xl/sharedStrings.xml");
    std::size_t pos = 0;
    for (int i = 0; i <= index; ++i) pos = sst.find("<si>", pos + (i == 0 ? 0 : 1));
    si = sst.substr(pos, sst.find("</si>", pos) - pos);
  }
  std::vector<RichRun> runs;
  for (std::size_t pos = si.find("<r>"); pos != std::string::npos; pos = si.find("<r>", pos + 1)) {
    const std::string run = si.substr(pos, si.find("</r>", pos) - pos);
    RichRun r;
    r.bold = run.find("<b/>") != std::string::npos;
    if (auto c = run.find("<color rgb=\""); c != std::string::npos) {
      r.color = run.substr(c + 12, run.find('"', c + 12) - (c + 12));
    }
    const auto t = run.find("<t");
    const auto open = run.find('>', t);
    r.text = run.substr(open + 1, run.find("</t>", open) - open - 1);
    runs.push_back(r);
  }
  return runs;
}

// A fresh empty folder under the system temp folder, removed at destruction.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zrtest-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// Runs the body with the current folder switched to dir.
template <class F>
void inFolder(const std::string& dir, F body) {
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  body();
  std::filesystem::current_path(old);
}

// Names in dir matching a prefix and suffix.
inline std::vector<std::string> filesLike(const std::string& dir, const std::string& prefix,
                                          const std::string& suffix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(suffix)) out.push_back(name);
  }
  return out;
}

}  // namespace zrtest
