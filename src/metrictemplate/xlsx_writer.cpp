#include "metrictemplate/xlsx_writer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <map>

#include "base/sys.h"
#include "base/text.h"
#include "metrictemplate/schema.h"
// Last: reroutes the libxlsxwriter calls below through the library loaded on first use.
#include "metrictemplate/internal/xlsxwriter_api.h"

namespace zururirodo::metrictemplate {

using sys::linkErrorOf;
using sys::mkdirAll;
using sys::parentDir;
using sys::pathErrorOf;

namespace {

constexpr int kMaxColumns = 16384;
constexpr std::string_view kFullWidthStar = "\xEF\xBC\x8A";  // ＊

// Workbook data goes to libxlsxwriter's temporary files row by row instead of
// being held a second time in memory: every sheet is written in row order
// with its styles known up front, and the header comments (row 1) are added
// before row 2 starts, which is all that mode asks for.
constexpr bool kConstantMemory = true;

constexpr std::array<std::string_view, 9> kHiddenColumns = {
    "数据集ID", "指标主题ID",   "指标目录ID",   "时间字段ID",  "衍生自指标ID",
    "公式来源数据集ID", "衍生大类", "衍生配置JSON", "动态参数JSON"};

// Problem cells of these columns hold long texts and wrap.
constexpr std::array<std::string_view, 5> kWrappedProblemColumns = {
    "业务口径", "计算公式", "适用维度", "引用指标", "公式字段映射"};

struct ProblemGroup {
  std::string_view keyword;
  std::array<std::string_view, 3> columns;  // unused slots empty
};
constexpr std::array<ProblemGroup, 5> kProblemGroups = {{
    {"指标主题", {"指标主题ID", "指标主题名称", ""}},
    {"指标目录", {"指标目录ID", "保存至", ""}},
    {"数据集", {"数据集ID", "数据集", ""}},
    {"公式来源数据集", {"公式来源数据集ID", "公式来源数据集", ""}},
    {"未解析引用", {"计算公式", "引用指标", "公式字段映射"}},
}};

struct WidthBounds {
  double min, max;
};

WidthBounds widthBounds(std::string_view header) {
  if (header == "问题说明") return {36, 88};
  if (header == "自动填充说明") return {22, 64};
  if (header == "计算公式" || header == "适用维度" || header == "业务口径" ||
      header == "引用指标" || header == "公式字段映射") {
    return {18, 56};
  }
  if (header == "数据集ID" || header == "指标主题ID" || header == "指标目录ID") return {18, 42};
  return {10, 36};
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string_view trimTrailingStars(std::string_view s) {
  for (;;) {
    if (!s.empty() && s.back() == '*') {
      s.remove_suffix(1);
    } else if (s.ends_with(kFullWidthStar)) {
      s.remove_suffix(kFullWidthStar.size());
    } else {
      return s;
    }
  }
}

bool isWide(char32_t r) {
  return (r >= 0x1100 && r <= 0x11FF) || (r >= 0x2E80 && r <= 0xA4CF) ||
         (r >= 0xAC00 && r <= 0xD7AF) || (r >= 0xF900 && r <= 0xFAFF) ||
         (r >= 0xFE10 && r <= 0xFE6F) || (r >= 0xFF00 && r <= 0xFFEF);
}

std::vector<int> problemColumnsFromNames(const std::vector<std::string>& names,
                                         std::string_view issues) {
  std::vector<int> cols;
  if (text::isBlank(issues)) return cols;
  std::vector<std::size_t> named;  // header names the text contains
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name.empty() || isReviewColumn(name)) continue;
    if (issues.find(name) != std::string_view::npos) named.push_back(i);
  }
  // 名称 inside 指标主题名称 is no mention of 名称: a name counts only where
  // it stands outside every longer named header that contains it. Nor do
  // the messages' back-reference 该名称 and their pair shorthand 指标主题ID/名称
  // speak of the column of that name.
  auto insideLonger = [&](const std::string& name, std::size_t pos) {
    if (issues.substr(0, pos).ends_with("该") || issues.substr(0, pos).ends_with("ID/")) {
      return true;
    }
    for (std::size_t j : named) {
      const std::string& longer = names[j];
      if (longer.size() <= name.size()) continue;
      for (std::size_t at = longer.find(name); at != std::string::npos;
           at = longer.find(name, at + 1)) {
        if (at <= pos && issues.substr(pos - at, longer.size()) == longer) return true;
      }
    }
    return false;
  };
  for (std::size_t i : named) {
    const std::string& name = names[i];
    for (std::size_t pos = issues.find(name); pos != std::string_view::npos;
         pos = issues.find(name, pos + 1)) {
      if (!insideLonger(name, pos)) {
        cols.push_back(static_cast<int>(i) + 1);
        break;
      }
    }
  }
  for (const auto& group : kProblemGroups) {
    if (issues.find(group.keyword) == std::string_view::npos) continue;
    for (std::string_view col : group.columns) {
      if (col.empty()) continue;
      // addProblemColumnGroup: the first header cell of that name.
      auto it = std::find(names.begin(), names.end(), col);
      if (it != names.end()) cols.push_back(static_cast<int>(it - names.begin()) + 1);
    }
  }
  std::sort(cols.begin(), cols.end());
  cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
  return cols;
}

std::string cellName(std::size_t row, std::size_t col) {
  std::string letters = columnLetters(static_cast<int>(std::min<std::size_t>(col + 1, 1u << 30)));
  if (letters.empty()) return fmt::format("R{}C{}", row + 1, col + 1);
  return fmt::format("{}{}", letters, row + 1);
}

// The styles of one workbook. A style the library cannot create stays null
// and the cell is written without it.
struct Styles {
  lxw_format* centre = nullptr;
  lxw_format* centreWrap = nullptr;  // a body cell too wide for its column
  lxw_format* header = nullptr;
  lxw_format* reviewHeader = nullptr;
  lxw_format* reviewBody = nullptr;
  lxw_format* reviewBodyWrap = nullptr;
  lxw_format* problem = nullptr;
  lxw_format* problemWrap = nullptr;
  lxw_format* runBold = nullptr;  // rich-text run: the header name
  lxw_format* runStar = nullptr;  // rich-text run: the red star
};

lxw_format* centredStyle(lxw_workbook* wb) {
  lxw_format* f = workbook_add_format(wb);
  if (f != nullptr) {
    format_set_align(f, LXW_ALIGN_CENTER);
    format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
  }
  return f;
}

lxw_format* helperColumnStyle(lxw_workbook* wb, bool bold, bool wrap) {
  lxw_format* f = centredStyle(wb);
  if (f != nullptr) {
    format_set_pattern(f, LXW_PATTERN_SOLID);
    format_set_bg_color(f, 0xFFF2CC);
    if (bold) format_set_bold(f);
    if (wrap) format_set_text_wrap(f);
  }
  return f;
}

lxw_format* problemColumnStyle(lxw_workbook* wb, bool wrap) {
  lxw_format* f = centredStyle(wb);
  if (f != nullptr) {
    format_set_font_color(f, 0x9C0006);
    format_set_pattern(f, LXW_PATTERN_SOLID);
    format_set_bg_color(f, 0xFFC7CE);
    if (wrap) format_set_text_wrap(f);
  }
  return f;
}

Styles makeStyles(lxw_workbook* wb) {
  Styles s;
  s.centre = centredStyle(wb);
  s.centreWrap = centredStyle(wb);
  if (s.centreWrap != nullptr) format_set_text_wrap(s.centreWrap);
  s.header = centredStyle(wb);
  if (s.header != nullptr) format_set_bold(s.header);
  s.reviewHeader = helperColumnStyle(wb, true, false);
  s.reviewBody = helperColumnStyle(wb, false, false);
  s.reviewBodyWrap = helperColumnStyle(wb, false, true);
  s.problem = problemColumnStyle(wb, false);
  s.problemWrap = problemColumnStyle(wb, true);
  s.runBold = workbook_add_format(wb);
  if (s.runBold != nullptr) format_set_bold(s.runBold);
  s.runStar = workbook_add_format(wb);
  if (s.runStar != nullptr) {
    format_set_bold(s.runStar);
    format_set_font_color(s.runStar, 0xFF0000);
  }
  return s;
}

enum class ReviewKind : unsigned char { none, plain, wrapped };

// What the presentation steps decided for one sheet, computed before any
// cell is written so each cell gets its final style in one go.
struct SheetPlan {
  std::size_t rowCount = 0;
  std::size_t firstLen = 0;   // cells of the first row
  std::size_t headerLen = 0;  // cells of the header row
  std::size_t headerRow = 0;
  std::vector<std::string> firstNames;  // output header names of the first row
  std::vector<ReviewKind> review;       // review columns found in the first row
  std::vector<bool> wrapProblem;
  int issueCol = -1;  // 问题说明, from 0
};

SheetPlan planSheet(const outputSheet& sheet) {
  SheetPlan p;
  p.rowCount = sheet.Rows.size();
  if (p.rowCount == 0) return p;
  p.headerRow = static_cast<std::size_t>(std::max(sheet.HeaderRow, 0));
  p.firstLen = sheet.Rows[0].size();
  p.headerLen = p.headerRow < p.rowCount ? sheet.Rows[p.headerRow].size() : 0;
  p.firstNames.reserve(p.firstLen);
  for (const auto& cell : sheet.Rows[0]) p.firstNames.push_back(outputHeaderName(cell));
  p.review.assign(p.firstLen, ReviewKind::none);
  p.wrapProblem.assign(p.firstLen, false);
  for (std::string_view col : kReviewColumns) {
    auto it = std::find(p.firstNames.begin(), p.firstNames.end(), col);
    if (it == p.firstNames.end()) continue;
    const auto k = static_cast<std::size_t>(it - p.firstNames.begin());
    p.review[k] = col == "问题说明" ? ReviewKind::wrapped : ReviewKind::plain;
    if (col == "问题说明") p.issueCol = static_cast<int>(k);
  }
  for (std::size_t k = 0; k < p.firstLen; ++k) {
    const std::string& n = p.firstNames[k];
    p.wrapProblem[k] = contains(kWrappedProblemColumns, n) || n.starts_with(kBizAttrColumnPrefix);
  }
  return p;
}

// The style a cell ends up with after the layered presentation steps:
// centred body, bold header row, review columns, problem cells. A body cell
// whose text outgrows its column (or holds line feeds) gets the wrapping
// variant of its style, so it reads as a block instead of a fragment.
struct CellStyle {
  lxw_format* format = nullptr;
  bool wraps = false;
};

CellStyle cellStyle(const SheetPlan& p, const Styles& s, std::size_t r, std::size_t c,
                    const std::vector<bool>& rowProblems, bool tooWide) {
  CellStyle out;
  if (c < p.firstLen) out = {tooWide ? s.centreWrap : s.centre, tooWide};
  if (r == p.headerRow && c < p.headerLen) out = {s.header, false};
  if (c < p.firstLen && p.review[c] != ReviewKind::none) {
    if (r == 0) {
      out = {s.reviewHeader, false};
    } else {
      const bool wrap = p.review[c] == ReviewKind::wrapped || tooWide;
      out = {wrap ? s.reviewBodyWrap : s.reviewBody, wrap};
    }
  } else if (r > 0 && c < rowProblems.size() && rowProblems[c]) {
    const bool wrap = p.wrapProblem[c] || tooWide;
    out = {wrap ? s.problemWrap : s.problem, wrap};
  }
  return out;
}

// Excel's tallest row is 409 points: 27 lines of the default height.
constexpr int kMaxRowLines = 27;

bool outgrowsColumn(std::string_view t, double width) {
  if (t.empty()) return false;
  if (t.find('\n') != std::string_view::npos) return true;
  // A character is never estimated wider than its bytes.
  if (static_cast<double>(t.size()) + 2 <= width) return false;
  return static_cast<double>(estimatedCellWidth(t)) + 2 > width;
}

// Dropdown lists too long (or with commas) to be written inline, stored on
// one hidden sheet, one list per column; equal lists share a column.
struct ChoiceLists {
  std::vector<std::vector<std::string>> lists;
  std::map<std::vector<std::string>, std::size_t> index;

  std::string rangeOf(const std::vector<std::string>& values) {
    auto [it, added] = index.try_emplace(values, lists.size());
    if (added) lists.push_back(values);
    const std::string col = columnLetters(static_cast<int>(it->second) + 1);
    return fmt::format("'{}'!${}$1:${}${}", kChoiceListSheetName, col, col, values.size());
  }
};

// Excel's limit for an inline list: 255 characters, commas included (the
// library counts code points).
bool fitsInline(const std::vector<std::string>& values) {
  std::size_t chars = values.empty() ? 0 : values.size() - 1;
  for (const std::string& v : values) {
    if (v.empty() || v.find_first_of(",\"") != std::string::npos) return false;
    chars += text::utf16Len(v);
  }
  return chars <= 255;
}

void addChoiceValidation(lxw_worksheet* ws, lxw_row_t firstRow, lxw_col_t col,
                         const std::vector<std::string>& values, ChoiceLists& lists) {
  if (values.empty()) return;
  lxw_data_validation dv{};
  dv.error_type = LXW_VALIDATION_ERROR_TYPE_WARNING;
  dv.ignore_blank = LXW_VALIDATION_ON;
  std::vector<char*> inlineValues;
  std::string formula;
  if (fitsInline(values)) {
    dv.validate = LXW_VALIDATION_TYPE_LIST;
    for (const std::string& v : values) inlineValues.push_back(const_cast<char*>(v.c_str()));
    inlineValues.push_back(nullptr);
    dv.value_list = inlineValues.data();
  } else {
    dv.validate = LXW_VALIDATION_TYPE_LIST_FORMULA;
    formula = lists.rangeOf(values);
    dv.value_formula = formula.data();
  }
  // A validation the library refuses is left out.
  (void)worksheet_data_validation_range(ws, firstRow, col, LXW_ROW_MAX - 1, col, &dv);
}

// Frozen header, filter over header and data, dropdowns on columns with
// fixed values, and print set-up: landscape, one page wide, the header row
// on every page.
void applySheetLayout(lxw_worksheet* ws, const outputSheet& sheet, const SheetPlan& p,
                      ChoiceLists& lists) {
  if (p.headerRow + 1 >= LXW_ROW_MAX) return;
  const auto header = static_cast<lxw_row_t>(p.headerRow);
  worksheet_freeze_panes(ws, header + 1, 0);
  std::size_t lastRow = p.rowCount - 1;
  if (sheet.DataRows >= 0) {
    lastRow = std::min(lastRow, p.headerRow + static_cast<std::size_t>(sheet.DataRows));
  }
  const std::size_t cols = std::min<std::size_t>(p.headerLen, kMaxColumns);
  if (cols > 0 && lastRow < LXW_ROW_MAX) {
    (void)worksheet_autofilter(ws, header, 0, static_cast<lxw_row_t>(lastRow),
                               static_cast<lxw_col_t>(cols - 1));
  }
  if (!sheet.Choices.empty()) {
    const auto& cells = sheet.Rows[p.headerRow];
    for (std::size_t c = 0; c < cols; ++c) {
      auto it = sheet.Choices.find(outputHeaderName(cells[c]));
      if (it == sheet.Choices.end()) continue;
      addChoiceValidation(ws, header + 1, static_cast<lxw_col_t>(c), it->second, lists);
    }
  }
  worksheet_set_landscape(ws);
  worksheet_fit_to_pages(ws, 1, 0);
  (void)worksheet_repeat_rows(ws, header, header);
}

// The hidden sheet of long dropdown lists, written row by row as the
// constant-memory mode asks.
void writeChoiceListSheet(lxw_workbook* wb, const ChoiceLists& lists) {
  if (lists.lists.empty()) return;
  lxw_worksheet* ws = workbook_add_worksheet(wb, std::string(kChoiceListSheetName).c_str());
  if (ws == nullptr) return;
  std::size_t rows = 0;
  for (const auto& l : lists.lists) rows = std::max(rows, l.size());
  for (std::size_t r = 0; r < rows && r < LXW_ROW_MAX; ++r) {
    for (std::size_t c = 0; c < lists.lists.size() && c < kMaxColumns; ++c) {
      const auto& l = lists.lists[c];
      if (r < l.size()) {
        (void)worksheet_write_string(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                     l[r].c_str(), nullptr);
      }
    }
  }
  worksheet_hide(ws);
}

Status cellError(std::size_t r, std::size_t c, lxw_error e) {
  return fail(fmt::format("{}: {}", cellName(r, c), lxw_strerror(e)));
}

// Lead bytes of three-byte sequences whose continuation bytes have no further
// range limits (E0 and ED do: overlong forms and surrogates).
constexpr bool plainThreeByteLead(unsigned char b) {
  return (b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF;
}

// Well-formedness check with a fast path for the common CJK three-byte
// sequences; anything unusual goes to the shared decoder.
bool wellFormedUTF8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      if (b == 0) return false;
      ++i;
    } else if (plainThreeByteLead(b) && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 &&
               (p[i + 2] & 0xC0) == 0x80) {
      i += 3;
    } else {
      std::size_t len = 1;
      if (text::decodeRune(s, i, &len) == 0xFFFD && len == 1) return false;
      i += len;
    }
  }
  return true;
}

// Spreadsheet readers take "_xHHHH_" inside a cell text for the character
// U+HHHH (that is how control characters are stored), so a literal one must
// have its underscore stored as "_x005F_", as Excel itself does.
bool looksLikeEscape(std::string_view t, std::size_t i) {
  if (i + 7 > t.size() || t[i] != '_' || t[i + 1] != 'x' || t[i + 6] != '_') return false;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    if (!std::isxdigit(static_cast<unsigned char>(t[k]))) return false;
  }
  return true;
}

bool hasEscapeLike(std::string_view t) {
  for (std::size_t i = t.find("_x"); i != std::string_view::npos; i = t.find("_x", i + 1)) {
    if (looksLikeEscape(t, i)) return true;
  }
  return false;
}

// Cell texts must be well-formed UTF-8 in the workbook's XML, and the library
// takes C strings: malformed bytes and NUL characters become U+FFFD rather
// than corrupting the file or cutting the text short.
const std::string& validText(const std::string& t, std::string& scratch) {
  const bool wellFormed = wellFormedUTF8(t);
  if (wellFormed && !hasEscapeLike(t)) return t;
  std::string fixed;
  if (wellFormed) {
    fixed = t;
  } else {
    for (char ch : text::toValidUTF8(t)) {
      if (ch == '\0') {
        fixed += "\xEF\xBF\xBD";
      } else {
        fixed += ch;
      }
    }
  }
  scratch.clear();
  for (std::size_t i = 0; i < fixed.size(); ++i) {
    if (looksLikeEscape(fixed, i)) scratch += "_x005F";
    scratch += fixed[i];
  }
  return scratch;
}

// A text that fits a cell: as it is, or its longest fitting prefix.
const std::string& fittedText(const std::string& t, std::string& scratch) {
  if (t.size() <= kExcelCellMaxUnits) return t;  // a byte is never less than a unit
  const std::size_t n = excelCellPrefix(t);
  if (n == t.size()) return t;
  scratch.assign(t, 0, n);
  return scratch;
}

void applyHeaderComments(lxw_worksheet* ws, const std::vector<std::string>& header) {
  lxw_comment_options opts{};
  opts.author = const_cast<char*>("zururirodo");
  opts.width = 260;
  opts.height = 90;
  for (std::size_t k = 0; k < header.size() && k < kMaxColumns; ++k) {
    std::string_view comment = headerComment(outputHeaderName(header[k]));
    if (comment.empty()) continue;
    const std::string textCopy(comment);
    // A comment the library refuses is left out.
    (void)worksheet_write_comment_opt(ws, 0, static_cast<lxw_col_t>(k), textCopy.c_str(), &opts);
  }
}

void applyColumnSettings(lxw_worksheet* ws, const std::vector<double>& widths,
                         const std::vector<std::pair<int, int>>& hidden) {
  std::size_t count = widths.size();
  for (const auto& [first, last] : hidden) count = std::max(count, static_cast<std::size_t>(last));
  if (count == 0) return;
  std::vector<bool> hide(count, false);
  for (const auto& [first, last] : hidden) {
    for (int k = first; k <= last; ++k) hide[static_cast<std::size_t>(k - 1)] = true;
  }
  auto widthOf = [&](std::size_t k) { return k < widths.size() ? widths[k] : LXW_DEF_COL_WIDTH; };
  // Neighbouring columns with the same settings share one column record.
  for (std::size_t k = 0; k < count;) {
    std::size_t end = k + 1;
    while (end < count && widthOf(end) == widthOf(k) && hide[end] == hide[k]) ++end;
    lxw_row_col_options opts{};
    opts.hidden = hide[k] ? 1 : 0;
    (void)worksheet_set_column_opt(ws, static_cast<lxw_col_t>(k), static_cast<lxw_col_t>(end - 1),
                                   widthOf(k), nullptr, hide[k] ? &opts : nullptr);
    k = end;
  }
}

Status writeSheet(lxw_worksheet* ws, const outputSheet& sheet, const Styles& styles,
                  bool first, ChoiceLists& lists) {
  const SheetPlan plan = planSheet(sheet);
  if (plan.rowCount == 0) return {};
  if (sheet.HeaderRow < 0 || plan.headerRow >= plan.rowCount) {
    return fail(fmt::format("{}: 表头行序号 {} 超出范围（共 {} 行）", text::quote(sheet.Name),
                            sheet.HeaderRow, plan.rowCount));
  }
  const std::vector<std::string>& headerCells = sheet.Rows[plan.headerRow];
  auto required = [&](const std::string& t) {
    auto it = sheet.Required.find(t);
    return it != sheet.Required.end() && it->second;
  };

  // Before any row: the constant-memory mode refuses ranges over rows it
  // has already flushed.
  applySheetLayout(ws, sheet, plan, lists);
  const std::vector<double> widths = adaptiveColumnWidths(sheet.Rows);
  std::vector<bool> rowProblems;
  std::vector<lxw_format*> rowFormats;
  std::string scratch;
  std::string cut;
  static const std::string kEmpty;
  for (std::size_t r = 0; r < plan.rowCount; ++r) {
    const auto& row = sheet.Rows[r];
    rowProblems.clear();
    if (r > 0 && plan.issueCol >= 0) {
      const auto ic = static_cast<std::size_t>(plan.issueCol);
      const std::string& issues = ic < row.size() ? row[ic] : kEmpty;
      if (!issues.empty()) {
        auto cols = problemColumnsFromNames(plan.firstNames, issues);
        if (!cols.empty()) {
          rowProblems.assign(plan.firstLen, false);
          for (int k : cols) rowProblems[static_cast<std::size_t>(k - 1)] = true;
        }
      }
    }
    std::size_t extent = std::max(row.size(), plan.firstLen);
    if (r == plan.headerRow) extent = std::max(extent, plan.headerLen);
    // Styles first: a row's height must be set before its cells are written.
    rowFormats.assign(extent, nullptr);
    int lines = 1;
    for (std::size_t c = 0; c < extent; ++c) {
      const std::string& raw = c < row.size() ? row[c] : kEmpty;
      const double width = c < widths.size() ? widths[c] : LXW_DEF_COL_WIDTH;
      const bool body = r > plan.headerRow;
      const CellStyle st =
          cellStyle(plan, styles, r, c, rowProblems, body && outgrowsColumn(raw, width));
      rowFormats[c] = st.format;
      if (st.wraps && !raw.empty() && lines < kMaxRowLines) {
        lines = std::max(lines, std::min(kMaxRowLines, estimatedLineCount(raw, width)));
      }
    }
    if (lines > 1 && r < LXW_ROW_MAX) {
      (void)worksheet_set_row(ws, static_cast<lxw_row_t>(r), lines * LXW_DEF_ROW_HEIGHT, nullptr);
    }
    for (std::size_t c = 0; c < extent; ++c) {
      lxw_format* f = rowFormats[c];
      const std::string& raw = c < row.size() ? row[c] : kEmpty;
      if (r >= LXW_ROW_MAX || c >= LXW_COL_MAX) {
        if (raw.empty()) continue;  // styled blanks past the sheet's edge are presentation only
        return cellError(r, c, LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
      }
      const auto lr = static_cast<lxw_row_t>(r);
      const auto lc = static_cast<lxw_col_t>(c);
      lxw_error e = LXW_NO_ERROR;
      if (r == plan.headerRow && required(raw)) {
        const std::string& t = validText(raw, scratch);
        lxw_rich_string_tuple name{styles.runBold, const_cast<char*>(t.c_str())};
        lxw_rich_string_tuple star{styles.runStar, const_cast<char*>("*")};
        lxw_rich_string_tuple* runs[] = {&name, &star, nullptr};
        // The library refuses empty runs and single-run rich text.
        e = t.empty() ? worksheet_write_string(ws, lr, lc, "*", f)
                      : worksheet_write_rich_string(ws, lr, lc, runs, f);
      } else if (raw.empty()) {
        if (f != nullptr) e = worksheet_write_blank(ws, lr, lc, f);
      } else {
        e = worksheet_write_string(ws, lr, lc, fittedText(validText(raw, scratch), cut).c_str(), f);
      }
      if (e != LXW_NO_ERROR) return cellError(r, c, e);
    }
    // Comments sit in row 1 and must be in place before row 2 is started.
    if (r == 0) applyHeaderComments(ws, headerCells);
  }
  applyColumnSettings(ws, widths, hiddenIDColumnRanges(headerCells));
  if (first) worksheet_activate(ws);
  return {};
}

Status checkSavePath(const std::string& path) {
  if (text::utf16Len(path) > 207) return fail("file path length exceeds maximum limit");
  std::string_view base = path;
  if (auto slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  const auto dot = base.rfind('.');
  const std::string ext = dot == std::string_view::npos ? "" : text::toLower(base.substr(dot));
  static constexpr std::array<std::string_view, 5> kExts = {".xlsx", ".xlsm", ".xltx", ".xltm",
                                                             ".xlam"};
  if (!contains(kExts, ext)) return fail("unsupported workbook file format");
  return {};
}

// Sheet names the library would refuse or replace with a default name.
Status checkSheetName(lxw_workbook* wb, const std::string& name) {
  if (name.empty()) return fail("the sheet name can not be blank");
  lxw_error e = workbook_validate_sheet_name(wb, name.c_str());
  if (e != LXW_NO_ERROR) return fail(fmt::format("{}: {}", text::quote(name), lxw_strerror(e)));
  return {};
}

}  // namespace

std::string outputHeaderName(std::string_view header) {
  return std::string(text::trimSpace(trimTrailingStars(text::trimSpace(header))));
}

int estimatedCellWidth(std::string_view raw) {
  const std::string_view s = text::trimSpace(raw);
  int widest = 0;
  int line = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == '\n') {
        widest = std::max(widest, line);
        line = 0;
      } else {
        ++line;
      }
      ++i;
      continue;
    }
    // Three-byte sequences (all of CJK) decoded inline; the rest, including
    // malformed bytes, by the shared decoder.
    if (plainThreeByteLead(b) && i + 2 < s.size() &&
        (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80) {
      const char32_t r = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                         (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      line += isWide(r) ? 2 : 1;
      i += 3;
      continue;
    }
    std::size_t n = 1;
    const char32_t r = text::decodeRune(s, i, &n);
    line += isWide(r) ? 2 : 1;
    i += n;
  }
  return std::max(widest, line);
}

int estimatedLineCount(std::string_view raw, double width) {
  const std::string_view s = text::trimSpace(raw);
  // The width estimate plus 2 sets a column; what is left holds the text.
  const double usable = std::max(1.0, width - 2);
  int lines = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = s.find('\n', start);
    const std::string_view line = s.substr(start, nl == std::string_view::npos ? nl : nl - start);
    const int w = estimatedCellWidth(line);
    lines += std::max(1, static_cast<int>(std::ceil(static_cast<double>(w) / usable)));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::vector<double> adaptiveColumnWidths(const std::vector<std::vector<std::string>>& rows) {
  if (rows.empty()) return {};
  const std::size_t n = std::min<std::size_t>(rows[0].size(), kMaxColumns);
  std::vector<int> widest(n, 0);
  std::vector<std::string_view> headers(n);
  for (std::size_t c = 0; c < n; ++c) {
    headers[c] = trimTrailingStars(text::trimSpace(rows[0][c]));
    widest[c] = estimatedCellWidth(std::string(headers[c]) + "*");
  }
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const auto& row = rows[r];
    const std::size_t m = std::min(n, row.size());
    for (std::size_t c = 0; c < m; ++c) widest[c] = std::max(widest[c], estimatedCellWidth(row[c]));
  }
  std::vector<double> widths(n);
  for (std::size_t c = 0; c < n; ++c) {
    const WidthBounds b = widthBounds(headers[c]);
    widths[c] = std::clamp(static_cast<double>(widest[c] + 2), b.min, b.max);
  }
  return widths;
}

std::vector<std::pair<int, int>> hiddenIDColumnRanges(const std::vector<std::string>& header) {
  std::vector<std::pair<int, int>> ranges;
  auto close = [&](int first, int last) {
    if (first >= 1 && last <= kMaxColumns && first <= last) ranges.emplace_back(first, last);
  };
  int start = 0;  // 1-based start of the open run, 0 when none
  const int n = static_cast<int>(header.size());
  for (int k = 1; k <= n; ++k) {
    const bool hidden = contains(kHiddenColumns, outputHeaderName(header[static_cast<std::size_t>(k - 1)]));
    if (hidden && start == 0) start = k;
    if (!hidden && start != 0) {
      close(start, k - 1);
      start = 0;
    }
  }
  if (start != 0) close(start, n);
  return ranges;
}

std::vector<int> problemColumnsFromIssues(const std::vector<std::string>& header,
                                          std::string_view issues) {
  std::vector<std::string> names;
  names.reserve(header.size());
  for (const auto& h : header) names.push_back(outputHeaderName(h));
  return problemColumnsFromNames(names, issues);
}

std::size_t excelCellPrefix(std::string_view text) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 1;
    const char32_t r = text::decodeRune(text, i, &len);
    units += r > 0xFFFF ? 2 : 1;
    if (units > kExcelCellMaxUnits) break;
    i += len;
  }
  return i;
}

std::string columnLetters(int column) {
  if (column < 1 || column > kMaxColumns) return {};
  std::string out;
  while (column > 0) {
    const int rem = (column - 1) % 26;
    out.insert(out.begin(), static_cast<char>('A' + rem));
    column = (column - 1) / 26;
  }
  return out;
}


// libxlsxwriter prints some failures ("[ERROR] workbook_close(): ...", on a
// full disk) to stdio's stderr as well as returning them, and a packaged
// build has no switch for that: the error we return is what users see. So
// stdio's stderr leads to the null device while the library runs. File
// descriptor 2 stays as it is (a crash report still shows), nothing of ours
// prints meanwhile, and no other thread runs during a write. (Plain POSIX:
// a stream of our own functions would need fopencookie or funopen, one per
// C library, for no gain.)
class LibraryStderrMuted {
 public:
  LibraryStderrMuted() {
    // Close-on-exec: a child started meanwhile must not inherit it.
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    sink_ = ::fdopen(fd, "w");
    if (sink_ == nullptr) ::close(fd);
    if (sink_ != nullptr) {
      saved_ = stderr;
      stderr = sink_;
    }
  }
  ~LibraryStderrMuted() {
    if (sink_ == nullptr) return;
    stderr = saved_;
    std::fclose(sink_);
  }
  LibraryStderrMuted(const LibraryStderrMuted&) = delete;
  LibraryStderrMuted& operator=(const LibraryStderrMuted&) = delete;

 private:
  std::FILE* sink_ = nullptr;
  std::FILE* saved_ = nullptr;
};

Status writeXLSX(sys::OutputFiles& files, std::string_view pathIn,
                 const std::vector<outputSheet>& sheets) {
  if (const auto& lib = detail::loadXlsxWriter(); !lib) return fail(lib.error());
  const LibraryStderrMuted muted;
  const std::string path(pathIn);
  const std::string dir = parentDir(path);
  if (dir != ".") {
    if (auto s = mkdirAll(dir, 0755); !s) return s;
  }
  if (sheets.empty()) return fail("没有可写入的标准模板 sheet");
  if (auto s = checkSavePath(path); !s) return s;

  // libxlsxwriter writes straight to a file name: the staged file's.
  auto staged = files.add({.path = path, .mode = 0666, .tempSuffix = ".xlsx"});
  if (!staged) return fail(staged.error());
  lxw_workbook_options opts{};
  opts.constant_memory = kConstantMemory ? LXW_TRUE : LXW_FALSE;
  lxw_workbook* wb = workbook_new_opt(files.stagedPath(*staged).c_str(), &opts);
  if (wb == nullptr) return fail(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
  const Styles styles = makeStyles(wb);
  ChoiceLists lists;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const outputSheet& sheet = sheets[i];
    Status st = checkSheetName(wb, sheet.Name);
    lxw_worksheet* ws = nullptr;
    if (st) {
      ws = workbook_add_worksheet(wb, sheet.Name.c_str());
      if (ws == nullptr) st = fail(fmt::format("{}: {}", text::quote(sheet.Name), "add worksheet failed"));
    }
    if (st) st = writeSheet(ws, sheet, styles, i == 0, lists);
    if (!st) {
      lxw_workbook_free(wb);
      return st;
    }
  }
  writeChoiceListSheet(wb, lists);
  if (lxw_error e = workbook_close(wb); e != LXW_NO_ERROR) return fail(lxw_strerror(e));
  return {};
}

Status writeXLSX(std::string_view path, const std::vector<outputSheet>& sheets) {
  sys::OutputFiles files;
  if (auto s = writeXLSX(files, path, sheets); !s) return s;
  return files.commit();
}

}  // namespace zururirodo::metrictemplate
