#pragma once
// Reads workbooks back with tools that share no code with our writer or
// reader: `unzip -p` for the raw parts and python3's openpyxl for a
// structured view.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>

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
    for (const char* py : {"/usr/bin/python3", "python3"}) {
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

// The layout of every sheet through openpyxl: {sheet: {"state", "freeze",
// "filter", "titleRows", "orientation", "fitToPage", "fitToWidth",
// "fitToHeight", "heights": {"2": points}, "validations": [{"sqref", "type",
// "errorStyle", "formula1"}]}}. An absent fitToWidth/fitToHeight attribute
// reads as its default, 1.
inline std::optional<nlohmann::json> probeLayout(const std::string& path) {
  const std::string py = openpyxlPython();
  if (py.empty()) return std::nullopt;
  static const char* script = R"PY(
import json, sys, openpyxl
wb = openpyxl.load_workbook(open(sys.argv[1], "rb"))
out = {}
for ws in wb.worksheets:
    ps = ws.page_setup
    pr = ws.sheet_properties.pageSetUpPr
    out[ws.title] = {
        "state": ws.sheet_state,
        "freeze": ws.freeze_panes,
        "filter": ws.auto_filter.ref,
        "titleRows": ws.print_title_rows,
        "orientation": ps.orientation,
        "fitToPage": bool(pr is not None and pr.fitToPage),
        "fitToWidth": 1 if ps.fitToWidth is None else int(ps.fitToWidth),
        "fitToHeight": 1 if ps.fitToHeight is None else int(ps.fitToHeight),
        "heights": {str(k): d.height for k, d in ws.row_dimensions.items() if d.height is not None},
        "validations": [{"sqref": str(v.sqref), "type": v.type, "errorStyle": v.errorStyle,
                         "formula1": v.formula1} for v in ws.data_validations.dataValidation],
    }
print(json.dumps(out, ensure_ascii=False))
)PY";
  auto text = capture(py + " -c " + shellQuote(script) + " " + shellQuote(path));
  if (!text) return std::nullopt;
  return nlohmann::json::parse(*text, nullptr, false);
}

}  // namespace zrtest
