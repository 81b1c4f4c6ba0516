#include "commands/internal/tabwriter.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

#include "base/sys.h"
#include "base/text.h"

namespace zururirodo::commands {
namespace {

inline bool endsCell(char ch) { return ch == '\t' || ch == '\v'; }
inline bool endsLine(char ch) { return ch == '\n' || ch == '\f'; }

// Lays out text and hands the result to emit in pieces. Only small numbers
// are kept per cell (its width and its padded width); the cells themselves
// are found again in the text when written, so a long table costs little
// more than its text.
template <class Emit>
void layout(std::string_view text, std::size_t minWidth, std::size_t padding, Emit emit) {
  struct Line {
    std::size_t start;        // offset in text
    std::size_t firstCell;    // index into the cell arrays
    std::uint32_t columns;    // tab-terminated cells
  };
  std::vector<Line> lines;
  std::vector<std::uint32_t> cellWidth;  // code points
  std::vector<std::uint32_t> padded;     // width of the column block it sits in
  std::string out;
  constexpr std::size_t kEmitAt = 64 * 1024;

  auto writeSection = [&] {
    // A line with column c also has column c-1; each run of consecutive
    // lines that have column c is one block aligned together.
    for (std::uint32_t c = 0;; ++c) {
      bool any = false;
      for (std::size_t i = 0; i < lines.size();) {
        if (lines[i].columns <= c) {
          ++i;
          continue;
        }
        any = true;
        std::size_t end = i;
        std::size_t width = minWidth;
        for (; end < lines.size() && lines[end].columns > c; ++end) {
          width = std::max(width, cellWidth[lines[end].firstCell + c] + padding);
        }
        for (; i < end; ++i) padded[lines[i].firstCell + c] = static_cast<std::uint32_t>(width);
      }
      if (!any) break;
    }
    for (const Line& line : lines) {
      std::size_t p = line.start;
      for (std::uint32_t c = 0; c < line.columns; ++c) {
        std::size_t e = p;
        while (!endsCell(text[e])) ++e;
        out.append(text.substr(p, e - p));
        out.append(padded[line.firstCell + c] - cellWidth[line.firstCell + c], ' ');
        p = e + 1;
      }
      std::size_t e = p;
      while (e < text.size() && !endsLine(text[e])) ++e;
      out.append(text.substr(p, e - p));
      if (e < text.size()) out.push_back('\n');
      if (out.size() >= kEmitAt) {
        emit(std::string_view(out));
        out.clear();
      }
    }
    lines.clear();
    cellWidth.clear();
    padded.clear();
  };

  Line line{0, 0, 0};
  std::size_t cellStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (!endsCell(ch) && !endsLine(ch)) continue;
    if (endsCell(ch)) {
      const std::size_t width = text::runeCount(text.substr(cellStart, i - cellStart));
      cellWidth.push_back(static_cast<std::uint32_t>(width));
      padded.push_back(0);
      ++line.columns;
    }
    cellStart = i + 1;
    if (endsCell(ch)) continue;
    lines.push_back(line);
    if (ch == '\f') writeSection();  // clears the cell arrays
    line = Line{i + 1, cellWidth.size(), 0};
  }
  lines.push_back(line);
  writeSection();
  if (!out.empty()) emit(std::string_view(out));
}

}  // namespace

std::string alignTabs(std::string_view text, std::size_t minWidth, std::size_t padding) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  layout(text, minWidth, padding, [&](std::string_view piece) { out.append(piece); });
  return out;
}

Status TabWriter::flush() {
  layout(buf_, minWidth_, padding_, [&](std::string_view piece) {
    out_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  });
  buf_.clear();
  buf_.shrink_to_fit();
  return sys::flushOutput(out_);
}

}  // namespace zururirodo::commands
