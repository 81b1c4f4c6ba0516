#pragma once
// Tab-stop column aligner for text tables, laid out like Go's text/tabwriter
// with flags 0 and a blank as pad character.
//
// Text is buffered until flush(). A cell is the text before a tab ('\t' or
// '\v'); the text after a line's last tab is its trailing cell, which is
// written as it is and never padded. A column is aligned over each run of
// consecutive lines that have a tab-terminated cell in that column: every
// such cell is padded to max(minWidth, widest cell of the run + padding).
// Widths count Unicode code points (an invalid byte counts as one). A line
// with no tab ends every run; '\f' ends the line like '\n' and also starts a
// fresh section. Text is taken literally (no escape or HTML handling).
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zururirodo::commands {

class TabWriter {
 public:
  explicit TabWriter(std::ostream& out, std::size_t minWidth = 0, std::size_t padding = 2)
      : out_(out), minWidth_(minWidth), padding_(padding) {}

  void write(std::string_view text) { buf_.append(text); }
  // Lays out and writes everything buffered so far, then clears the buffer.
  // A last line without '\n' is written without one.
  Status flush();

 private:
  std::ostream& out_;
  std::size_t minWidth_;
  std::size_t padding_;
  std::string buf_;
};

// The aligned form of text, as TabWriter writes it.
std::string alignTabs(std::string_view text, std::size_t minWidth = 0, std::size_t padding = 2);

}  // namespace zururirodo::commands
