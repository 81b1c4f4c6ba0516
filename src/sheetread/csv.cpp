// CSV with exactly the rules of Go's encoding/csv (comma ",", no comments,
// strict quotes), including its error texts
// and its line/column numbering (1-based lines, 1-based byte columns).
#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sheetread/internal.h"

namespace zururirodo::sheetread::detail {
namespace {

constexpr std::string_view kErrBareQuote = "bare \" in non-quoted field";
constexpr std::string_view kErrQuote = "extraneous or missing \" in quoted-field";
// Excel's column count, as the xlsx reader allows: a record wider than any
// sheet can be is refused at once instead of growing to the cell cap (a
// 64 MB line of commas would otherwise take a third of a gigabyte).
constexpr std::size_t kMaxFields = 16'384;

std::string parseError(int startLine, int line, int column, std::string_view what) {
  if (startLine != line) {
    return fmt::format("record on line {}; parse error on line {}, column {}: {}", startLine, line,
                       column, what);
  }
  return fmt::format("parse error on line {}, column {}: {}", line, column, what);
}

std::size_t lengthNL(std::string_view b) { return !b.empty() && b.back() == '\n' ? 1 : 0; }

class Parser {
 public:
  Parser(char* data, std::size_t size, Workbook& wb, const std::string& path, const Caps& caps,
         Budget& budget)
      : data_(data), size_(size), wb_(wb), path_(path), caps_(caps), budget_(budget) {}

  // Next record into fields; false at the end of the input or on error
  // (error_ set).
  bool readRecord(std::vector<std::string_view>& fields);
  const std::optional<Error>& error() const { return error_; }

 private:
  // One line including its "\n"; CRLF is turned into LF in place, a "\r"
  // right before the end of the input is dropped. False at the end (no
  // bytes); the line counter moves on either way, as Go's does.
  bool readLine(std::string_view& line) {
    ++numLine_;
    if (off_ >= size_) {
      line = {};
      return false;
    }
    const std::size_t nl = std::string_view(data_, size_).find('\n', off_);
    const std::size_t end = nl == std::string_view::npos ? size_ : nl + 1;
    char* p = data_ + off_;
    std::size_t n = end - off_;
    off_ = end;
    if (nl == std::string_view::npos && p[n - 1] == '\r') --n;
    if (n >= 2 && p[n - 2] == '\r' && p[n - 1] == '\n') {
      p[n - 2] = '\n';
      --n;
    }
    line = {p, n};
    return true;
  }

  bool fail(Error e) {
    error_ = std::move(e);
    return false;
  }
  bool cellTooLong(std::size_t bytes) const { return bytes > caps_.maxCellBytes; }
  bool tooLong(int line) {
    return fail(fileError(path_, fmt::format("第 {} 行的字段超过上限 {} 字节", line,
                                             caps_.maxCellBytes)));
  }

  // Keeps a field, its cell charged first: a line of millions of commas is
  // refused as it grows, not once it is whole.
  bool take(std::vector<std::string_view>& fields, std::string_view field, int line) {
    if (fields.size() >= kMaxFields) {
      return fail(fileError(path_, fmt::format("第 {} 行的字段数超过上限 {}", line, kMaxFields)));
    }
    if (!budget_.charge(1)) return fail(cellsError(path_, budget_));
    fields.push_back(field);
    return true;
  }

  char* data_;
  std::size_t size_;
  Workbook& wb_;
  const std::string& path_;
  const Caps& caps_;
  Budget& budget_;
  std::size_t off_ = 0;
  int numLine_ = 0;
  std::string quoted_;
  std::optional<Error> error_;
};

bool Parser::readRecord(std::vector<std::string_view>& fields) {
  fields.clear();
  std::string_view line;
  bool more = false;
  for (;;) {
    more = readLine(line);
    if (more && line.size() == lengthNL(line)) continue;  // empty line
    break;
  }
  if (!more) return false;

  const int recLine = numLine_;
  int posLine = numLine_;
  int posCol = 1;
  for (;;) {
    if (line.empty() || line[0] != '"') {
      const std::size_t i = line.find(',');
      std::string_view field = line;
      if (i != std::string_view::npos) {
        field = field.substr(0, i);
      } else {
        field = field.substr(0, field.size() - lengthNL(field));
      }
      if (const std::size_t j = field.find('"'); j != std::string_view::npos) {
        return fail(Error(parseError(recLine, numLine_, posCol + static_cast<int>(j),
                                     kErrBareQuote)));
      }
      if (cellTooLong(field.size())) return tooLong(recLine);
      if (!take(fields, field, recLine)) return false;
      if (i != std::string_view::npos) {
        line.remove_prefix(i + 1);
        posCol += static_cast<int>(i) + 1;
        continue;
      }
      break;
    }
    // Quoted field: its text is copied, since "" and line breaks inside it
    // make it differ from the input bytes.
    quoted_.clear();
    line.remove_prefix(1);
    posCol += 1;
    for (bool inQuotes = true; inQuotes;) {
      const std::size_t i = line.find('"');
      if (i != std::string_view::npos) {
        quoted_.append(line.substr(0, i));
        line.remove_prefix(i + 1);
        posCol += static_cast<int>(i) + 1;
        if (!line.empty() && line[0] == '"') {
          quoted_ += '"';
          line.remove_prefix(1);
          posCol += 1;
        } else if (!line.empty() && line[0] == ',') {
          line.remove_prefix(1);
          posCol += 1;
          if (cellTooLong(quoted_.size())) return tooLong(recLine);
          if (!take(fields, wb_.intern(quoted_), recLine)) return false;
          inQuotes = false;  // on to the next field
        } else if (lengthNL(line) == line.size()) {
          if (cellTooLong(quoted_.size())) return tooLong(recLine);
          return take(fields, wb_.intern(quoted_), recLine);
        } else {
          return fail(Error(parseError(recLine, numLine_, posCol - 1, kErrQuote)));
        }
      } else if (!line.empty()) {
        quoted_.append(line);
        if (cellTooLong(quoted_.size())) return tooLong(recLine);
        posCol += static_cast<int>(line.size());
        if (!readLine(line)) {
          line = {};
        } else if (!line.empty()) {
          ++posLine;
          posCol = 1;
        }
      } else {
        // The input ended inside the quotes.
        return fail(Error(parseError(recLine, posLine, posCol, kErrQuote)));
      }
    }
  }
  return true;
}

}  // namespace

Status readCSV(Workbook& wb, std::string data, const std::string& path, const Caps& caps) {
  Sheet sheet;
  sheet.Name = "CSV";
  Budget budget(caps.maxCells);
  // Unquoted fields are views into the text itself, which the workbook
  // keeps; the parser rewrites line ends in place, the buffer being ours.
  const std::string_view text = wb.keep(decodeText(std::move(data)));
  Parser parser(const_cast<char*>(text.data()), text.size(), wb, path, caps, budget);
  std::vector<std::string_view> fields;
  while (parser.readRecord(fields)) {
    // Each field was charged as it was read; the record counts one more.
    if (!budget.charge(1)) return fail(cellsError(path, budget));
    sheet.Rows.emplace_back(fields.begin(), fields.end());
  }
  if (parser.error()) return fail(*parser.error());
  wb.Sheets.push_back(std::move(sheet));
  return {};
}

}  // namespace zururirodo::sheetread::detail
