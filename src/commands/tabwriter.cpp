#include "commands/internal/tabwriter.h"

#include <algorithm>
#include <ostream>
#include <vector>

#include "base/sys.h"
#include "base/text.h"

namespace zururirodo::commands {
namespace {

struct Line {
  std::vector<std::string_view> cells;  // tab-terminated cells, then the trailing cell
  bool terminated = false;              // ended by '\n' or '\f'
};

// Lays out one section (no '\f' inside) and appends it to out.
void layoutSection(const std::vector<Line>& lines, std::size_t minWidth, std::size_t padding,
                   std::string& out) {
  // widths[i][c]: the padded width of column c on line i.
  std::vector<std::vector<std::size_t>> widths(lines.size());
  std::vector<std::vector<std::size_t>> cellWidths(lines.size());
  std::vector<std::size_t> active;  // lines that have a tab-terminated cell in column c
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t columns = lines[i].cells.size() - 1;
    widths[i].resize(columns);
    cellWidths[i].resize(columns);
    for (std::size_t c = 0; c < columns; ++c) cellWidths[i][c] = text::runeCount(lines[i].cells[c]);
    if (columns > 0) active.push_back(i);
  }
  // A line with column c also has column c-1, so the lines having column c
  // shrink from one column to the next; each run of consecutive ones is one
  // block aligned together.
  for (std::size_t c = 0; !active.empty(); ++c) {
    for (std::size_t start = 0; start < active.size();) {
      std::size_t end = start + 1;
      while (end < active.size() && active[end] == active[end - 1] + 1) ++end;
      std::size_t width = minWidth;
      for (std::size_t k = start; k < end; ++k) {
        width = std::max(width, cellWidths[active[k]][c] + padding);
      }
      for (std::size_t k = start; k < end; ++k) widths[active[k]][c] = width;
      start = end;
    }
    std::erase_if(active, [&](std::size_t i) { return lines[i].cells.size() - 1 <= c + 1; });
  }

  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    const std::size_t columns = line.cells.size() - 1;
    for (std::size_t c = 0; c < columns; ++c) {
      out.append(line.cells[c]);
      out.append(widths[i][c] - cellWidths[i][c], ' ');
    }
    out.append(line.cells.back());
    if (line.terminated) out.push_back('\n');
  }
}

}  // namespace

std::string alignTabs(std::string_view text, std::size_t minWidth, std::size_t padding) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::vector<Line> section;
  Line line;
  std::size_t cellStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch != '\t' && ch != '\v' && ch != '\n' && ch != '\f') continue;
    line.cells.push_back(text.substr(cellStart, i - cellStart));
    cellStart = i + 1;
    if (ch == '\t' || ch == '\v') continue;
    line.terminated = true;
    section.push_back(std::move(line));
    line = Line{};
    if (ch == '\f') {
      layoutSection(section, minWidth, padding, out);
      section.clear();
    }
  }
  line.cells.push_back(text.substr(cellStart));
  section.push_back(std::move(line));
  layoutSection(section, minWidth, padding, out);
  return out;
}

Status TabWriter::flush() {
  std::string text = alignTabs(buf_, minWidth_, padding_);
  buf_.clear();
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  return sys::flushOutput(out_);
}

}  // namespace zururirodo::commands
