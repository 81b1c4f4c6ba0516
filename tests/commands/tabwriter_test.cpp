// The column aligner: Go text/tabwriter layout with padding 2, code-point
// widths, runs of consecutive lines, last cell never padded.
#include "commands/internal/tabwriter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace zururirodo::commands {
namespace {

TEST(AlignTabs, Layouts) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  const Case cases[] = {
      {"widest cell plus two", "a\tbb\tc\naaa\tb\tc\n", "a    bb  c\naaa  b   c\n"},
      {"last cell is never padded", "x\ty\nlonger\tz\n", "x       y\nlonger  z\n"},
      // Column 1 exists on lines 0, 1 and 3 only: two separate runs.
      {"runs of consecutive lines", "aaaa\tbbb\td\naa\tb\tdd\na\t\naa\tcccc\teee\n",
       "aaaa  bbb  d\naa    b    dd\na     \naa    cccc  eee\n"},
      {"code points, not bytes", "名称\tx\nab\ty\n业务口径\tz\n",
       "名称    x\nab    y\n业务口径  z\n"},
      {"a line without tabs ends the run", "a\tb\nno tabs\ncccc\td\n", "a  b\nno tabs\ncccc  d\n"},
      {"unterminated last line joins the block", "a\tb\nccc\td", "a    b\nccc  d"},
      {"empty cells still take the padding", "\tx\n\ty\n", "  x\n  y\n"},
      {"invalid byte counts as one", "\xff\tx\nab\ty\n", "\xff   x\nab  y\n"},
      {"form feed starts a new section", "a\tb\fcccc\td\n", "a  b\ncccc  d\n"},
      {"vertical tab ends a cell", "a\vb\nccc\vd\n", "a    b\nccc  d\n"},
      {"empty input", "", ""},
      {"only line feeds", "\n\n", "\n\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(alignTabs(c.in), c.want) << c.name;
  }
}

TEST(AlignTabs, MinWidthAndPadding) {
  EXPECT_EQ(alignTabs("a\tb\n", 5, 2), "a    b\n");
  EXPECT_EQ(alignTabs("abc\tb\n", 0, 0), "abcb\n");
  EXPECT_EQ(alignTabs("abc\tb\nx\ty\n", 0, 1), "abc b\nx   y\n");
}

TEST(TabWriter, BuffersAcrossWritesUntilFlush) {
  std::ostringstream out;
  TabWriter w(out);
  w.write("ID\t名");
  w.write("称\n1\t");
  EXPECT_EQ(out.str(), "");
  w.write("销售额\n");
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(out.str(), "ID  名称\n1   销售额\n");
  // The buffer is empty after a flush: a second flush writes nothing more.
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(out.str(), "ID  名称\n1   销售额\n");
}

TEST(TabWriter, FailingStreamIsAnError) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  TabWriter w(out);
  w.write("a\tb\n");
  EXPECT_FALSE(w.flush());
}

}  // namespace
}  // namespace zururirodo::commands
