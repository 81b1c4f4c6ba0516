#pragma once
// Reads written workbooks back with tools that share no code with the writer:
// `unzip -p` for the raw parts and python3's openpyxl for a structured view.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zrtest {

inline std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs a shell command and returns its standard output, or nullopt when it
// exits non-zero.
inline std::optional<std::string> capture(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  if (rc != 0) return std::nullopt;
  return out;
}

inline bool haveUnzip() { return capture("command -v unzip >/dev/null 2>&1").has_value(); }

// One part of the zip container ("xl/worksheets/sheet1.xml"), or "" when missing.
inline std::string zipPart(const std::string& path, const std::string& part) {
  return capture("unzip -p " + shellQuote(path) + " " + shellQuote(part) + " 2>/dev/null")
      .value_or("");
}

// The first python3 that can import openpyxl, or "" (the shell's python3 may
// be a separate installation without the distribution's packages).
inline std::string openpyxlPython() {
  static const std::string found = [] {
    for (const char* py : {"python3", "/usr/bin/python3"}) {
      if (capture(std::string(py) + " -c 'import openpyxl' >/dev/null 2>&1")) return std::string(py);
    }
    return std::string();
  }();
  return found;
}

// Structured view of a workbook through openpyxl:
// {"sheets": [names], "active": index, "data": {sheet: {"cells": {"A1": text},
//  "types": {"A1": "s"}, "cols": {"B": {"width": w, "hidden": b}},
//  "comments": {"B1": {"author": a, "text": t}}, "styles": {"A1": {...}}}}}
inline std::optional<nlohmann::json> probe(const std::string& path) {
  const std::string py = openpyxlPython();
  if (py.empty()) return std::nullopt;
  static const char* script = R"PY(
import json, sys, openpyxl
from openpyxl.utils import get_column_letter
wb = openpyxl.load_workbook(open(sys.argv[1], "rb"))  # any file name
out = {"sheets": wb.sheetnames, "active": wb.index(wb.active), "data": {}}
for ws in wb.worksheets:
    cells, types, styles, comments, cols = {}, {}, {}, {}, {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None:
                cells[c.coordinate] = c.value if isinstance(c.value, str) else repr(c.value)
                types[c.coordinate] = c.data_type
            if c.comment is not None:
                comments[c.coordinate] = {"author": c.comment.author, "text": c.comment.text}
            fill = c.fill.fgColor.rgb if c.fill is not None and c.fill.fill_type == "solid" else None
            font_color = c.font.color.rgb if c.font is not None and c.font.color is not None else None
            styles[c.coordinate] = {
                "bold": bool(c.font.b),
                "fontColor": font_color if isinstance(font_color, str) else None,
                "fill": fill if isinstance(fill, str) else None,
                "h": c.alignment.horizontal, "v": c.alignment.vertical,
                "wrap": bool(c.alignment.wrap_text)}
    for key, dim in ws.column_dimensions.items():
        lo = dim.min or openpyxl.utils.column_index_from_string(key)
        hi = dim.max or lo
        for i in range(lo, hi + 1):
            cols[get_column_letter(i)] = {"width": dim.width, "hidden": bool(dim.hidden)}
    out["data"][ws.title] = {"cells": cells, "types": types, "styles": styles,
                             "comments": comments, "cols": cols}
print(json.dumps(out, ensure_ascii=False))
)PY";
  auto text = capture(py + " -c " + shellQuote(script) + " " + shellQuote(path));
  if (!text) return std::nullopt;
  return nlohmann::json::parse(*text, nullptr, false);
}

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
