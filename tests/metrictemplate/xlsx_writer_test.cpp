#include "metrictemplate/xlsx_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "metrictemplate/schema.h"
#include "metrictemplate/xlsx_probe.h"

namespace zururirodo::metrictemplate {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Rows = std::vector<std::vector<std::string>>;

// A macro because GTEST_SKIP returns from the function it stands in, which must be the test body
// itself. It expands to several statements, so it cannot be the body of an if without braces. The
// optional stays in scope under the _opt name, which keeps the reference valid. Put checks that
// need no python3 before it.
#define REQUIRE_PROBE(var, path)                                               \
  auto var##_opt = zrtest::probe(path);                                        \
  if (!var##_opt) GTEST_SKIP() << "python3 with openpyxl is not available";    \
  const nlohmann::json& var = *var##_opt

// Also a macro so that the skip leaves the test body.
#define REQUIRE_UNZIP()                                                        \
  if (!zrtest::haveUnzip()) GTEST_SKIP() << "unzip is not available"

// The full-width star ＊ is removed like the ASCII one, and a blank left in front of the stars goes
// with them: "名称 **＊" gives 名称. Only trailing stars count, so "a*b" is unchanged, and a lone star
// leaves an empty name.
TEST(OutputHeaderName, StripsBlanksAndTrailingStars) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"名称", "名称"},         {"名称*", "名称"},          {" 名称＊ ", "名称"},
      {"名称 **＊", "名称"},    {"\u3000数据集ID*\u00a0", "数据集ID"},
      {"*", ""},                {"a*b", "a*b"},             {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(outputHeaderName(c.in), c.want) << c.in;
}

// Each line is measured by itself and the largest value wins. 示例销售额 has five wide characters and
// gives 10; "名称*" gives 4 + 1 = 5. Every byte of a malformed sequence counts as one narrow
// character, in line with the writer, which puts one replacement character in the place of each
// such byte.
TEST(EstimatedCellWidth, CountsWideCharactersTwiceAndTakesTheWidestLine) {
  struct Case {
    std::string in;
    int want;
  } cases[] = {
      {"", 0},
      {"   ", 0},
      {"abc", 3},
      {"示例销售额", 10},
      {"名称*", 5},
      {" 名称 ", 4},                // surrounding blanks do not count
      {"ab\n示例销售额\nx", 10},    // longest line
      {"한국", 4},                  // Hangul syllables
      {"ＡＢ", 4},                  // full-width forms
      {"\xff\xfe", 2},              // one narrow character per bad byte
      {"\xe0\x80\x80", 3},          // overlong form: three bad bytes
      {"\xed\xa0\x80", 3},          // surrogate half: three bad bytes
      {"\xe4\xb8", 2},              // truncated sequence
      {"\xef\xbf\xbd", 1},          // a real U+FFFD is narrow
      {"é", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(estimatedCellWidth(c.in), c.want) << c.in;
}

TEST(AdaptiveColumnWidths, AppliesPerColumnBounds) {
  // Long enough to hit the upper bound of 问题说明.
  const std::string longIssue(200, 'x');
  // Each width is the widest cell plus 2, then held within the bounds of its header. "a" gives 3
  // and is raised to 10; 自动填充说明 gives 14 and is raised to 22; 计算公式 gives 10 and is raised to 18.
  // The 200 characters stop at 88 under 问题说明, but 100 characters under the ordinary header x stop
  // at 36. The eighth cell of the last row has no header and yields no width.
  const Rows rows = {
      {"名称", "a", "问题说明", "自动填充说明", "计算公式", "数据集ID*", "x"},
      {"示例销售额", "b", longIssue, "", "", "", std::string(100, 'y')},
      {"", "", "", "", "", "", "", "beyond the first row's columns is ignored"},
  };
  // 名称: header "名称*" measures 5, the cell 10, plus 2 = 12.
  EXPECT_THAT(adaptiveColumnWidths(rows), ElementsAre(12, 10, 88, 22, 18, 18, 36));
  EXPECT_TRUE(adaptiveColumnWidths({}).empty());
}

TEST(AdaptiveColumnWidths, ChoosesBoundsByTheFirstRowEvenWhenItIsNotTheHeader) {
  // A summary-like sheet: statistics in row 1, so 问题说明 in row 3 gets the
  // default bounds.
  const Rows rows = {{"指标总数", "1"}, {}, {"问题说明", "行状态"}, {std::string(60, 'z'), ""}};
  // 60 characters plus 2 are cut to the default maximum of 36, not to the 88 that 问题说明 would allow
  // in row 1. The second column needs less than the minimum of 10.
  EXPECT_THAT(adaptiveColumnWidths(rows), ElementsAre(36, 10));
}

TEST(HiddenIDColumnRanges, GroupsConsecutiveColumns) {
  using R = std::vector<std::pair<int, int>>;
  // The pairs are one-based and include both ends. Columns 2 and 3 are neighbours and share a
  // pair; column 5 stands alone and becomes {5, 5}.
  EXPECT_EQ(hiddenIDColumnRanges({"名称", "指标主题ID", "指标目录ID", "保存至", "数据集ID"}),
            (R{{2, 3}, {5, 5}}));
  // Some columns without ID in their name are hidden as well, among them the JSON settings.
  EXPECT_EQ(hiddenIDColumnRanges({"数据集ID*", "衍生大类", "动态参数JSON"}), (R{{1, 3}}));
  EXPECT_EQ(hiddenIDColumnRanges({"名称", "数据集"}), R{});
  // Blanks and stars are dropped before the name is looked up, so " 时间字段ID＊" still matches.
  EXPECT_EQ(hiddenIDColumnRanges({" 时间字段ID＊", "x", "衍生配置JSON", "衍生自指标ID", "公式来源数据集ID", "y"}),
            (R{{1, 1}, {3, 5}}));
}

// Letters work as a base-26 number without a zero, so 27 follows Z as AA. XFD is 24 * 676 + 6 * 26
// + 4 = 16384, the last column an xlsx sheet can have. Numbers outside 1 to 16384 give an empty
// text instead of an error.
TEST(ColumnLetters, ConvertsOneBasedNumbers) {
  EXPECT_EQ(columnLetters(1), "A");
  EXPECT_EQ(columnLetters(26), "Z");
  EXPECT_EQ(columnLetters(27), "AA");
  EXPECT_EQ(columnLetters(16384), "XFD");
  EXPECT_EQ(columnLetters(0), "");
  EXPECT_EQ(columnLetters(16385), "");
}

// A column is marked if its cleaned name occurs in the issue text, or if a keyword in the text
// selects a group it belongs to. The result is sorted by column, not by order of mention:
// "业务口径超长；名称重复" gives {2, 3}.
TEST(ProblemColumnsFromIssues, NamedColumnsAndKeywordGroups) {
  // Counted from 1, so "名称*" is column 2, and its star must not prevent the match. 指标主题名称 merely
  // contains 名称, so an issue about 名称 does not mark it.
  const std::vector<std::string> header = {
      "指标类型", "名称*", "业务口径", "指标主题ID", "指标主题名称", "指标目录ID", "保存至",
      "数据集ID", "数据集", "计算公式", "引用指标", "公式来源数据集ID", "公式来源数据集",
      "公式字段映射", "自动填充说明", "行状态", "问题说明", ""};
  struct Case {
    std::string issues;
    std::vector<int> want;
  } cases[] = {
      {"", {}},
      {" \u3000\n", {}},
      {"名称不能为空", {2}},
      {"业务口径超长；名称重复", {2, 3}},
      {"指标主题不存在", {4, 5}},
      {"指标目录未找到", {6, 7}},
      // 数据集 is part of 公式来源数据集, so both groups apply.
      {"公式来源数据集缺失", {8, 9, 12, 13}},
      {"存在未解析引用: sales", {10, 11, 14}},
      // Review column names never count, the empty header neither.
      {"行状态 问题说明 自动填充说明", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(problemColumnsFromIssues(header, c.issues), c.want) << c.issues;
  }
  // Keyword groups pick only the columns the header has.
  EXPECT_EQ(problemColumnsFromIssues({"名称", "计算公式"}, "未解析引用"), std::vector<int>{2});
}

TEST(ProblemColumnsFromIssues, NameInsideALongerNamedHeaderIsNoMatch) {
  const std::vector<std::string> header = {"名称",     "英文名称", "指标主题ID", "指标主题名称",
                                           "数据集ID", "数据集",   "衍生自",     "衍生自指标ID",
                                           "问题说明"};
  struct Case {
    std::string issues;
    std::vector<int> want;
  } cases[] = {
      // The messages of a row whose only problem is its project.
      {"问题1：缺失指标主题ID，需确认指标主题名称 \"销售主题\"；若确认使用该名称，"
       "创建计划将默认新建或使用该指标主题",
       {3, 4}},
      {"问题1：指标主题 \"销售\" 未找到，需确认；若确认使用该名称，创建计划将默认新建该指标主题",
       {3, 4}},
      {"问题1：缺失指标主题ID/名称，需确认目标指标主题", {3, 4}},
      // Standing alone, or beside the longer name, the short name counts.
      {"问题1：名称不能为空", {1}},
      {"问题1：指标主题名称重复；问题2：名称重复", {1, 3, 4}},
      {"问题1：指标名称长度不能超过50个字符", {1}},
      {"问题1：英文名称格式不合法", {2}},
      // A longer name the header lacks hides nothing.
      {"问题1：基础指标名称无效", {1}},
      // Keyword groups stay: 数据集 inside 公式来源数据集 still points at both.
      {"问题1：公式来源数据集缺失", {5, 6}},
      {"问题1：衍生自指标ID为空", {8}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(problemColumnsFromIssues(header, c.issues), c.want) << c.issues;
  }
}

TEST(EstimatedLineCount, BreaksEachLineWhereItOutgrowsTheColumn) {
  struct Case {
    std::string text;
    double width;
    int want;
  } cases[] = {
      {"", 10, 1},
      {"short", 10, 1},
      {"12345678", 10, 1},        // fills the column's 8 usable units exactly
      {"123456789", 10, 2},
      {"一二三四五", 10, 2},      // 10 units in 8
      {"a\n\nb", 10, 3},         // blank lines between issues count
      {"问题1：x\n\n问题2：y", 36, 3},
      {std::string(100, 'x'), 12, 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(estimatedLineCount(c.text, c.width), c.want) << c.text;
  }
}

class WriteXLSXTest : public ::testing::Test {
 protected:
  // New for each test and deleted with it, so file names may repeat between tests.
  zrtest::TempDir dir_;
};

TEST_F(WriteXLSXTest, RefusesWhatItCannotSave) {
  // The first four values are the sheet name, the rows, the required headers and the index of the
  // header row.
  const outputSheet one{"S", {{"a"}}, {}, 0, false};
  struct Case {
    std::string path;
    std::vector<outputSheet> sheets;
    std::string want;
  } cases[] = {
      {dir_ / "none.xlsx", {}, "没有可写入的标准模板 sheet"},
      {dir_ / "report.txt", {one}, "unsupported workbook file format"},
      {dir_ / "noext", {one}, "unsupported workbook file format"},
      {dir_ / (std::string(200, 'n') + ".xlsx"), {one}, "file path length exceeds maximum limit"},
  };
  for (const auto& c : cases) {
    auto st = writeXLSX(c.path, c.sheets);
    ASSERT_FALSE(st) << c.path;
    EXPECT_EQ(st.error().message(), c.want);
    // The refusal must come before anything is created under the target name.
    EXPECT_FALSE(std::filesystem::exists(c.path));
  }
  // Upper-case and the other workbook extensions are accepted.
  EXPECT_TRUE(writeXLSX(dir_ / "UPPER.XLSX", {one}));
  EXPECT_TRUE(writeXLSX(dir_ / "macro.xlsm", {one}));
  // Nothing but the finished files is left in the folder.
  EXPECT_TRUE(zrtest::filesLike(dir_.path(), ".", "").empty());
}

TEST_F(WriteXLSXTest, BadSheetsFailAndLeaveNothingBehind) {
  // The cases are a blank name, a slash in a name, two sheets with one name, a header index past
  // the only row, and a row one cell wider than the 16384 columns of a sheet. The last error gives
  // the cell by row and column number.
  struct Case {
    std::vector<outputSheet> sheets;
    std::string want;
  } cases[] = {
      {{{"", {{"a"}}, {}, 0, false}}, "blank"},
      {{{"a/b", {{"a"}}, {}, 0, false}}, "\"a/b\""},
      {{{"S", {{"a"}}, {}, 0, false}, {"S", {{"b"}}, {}, 0, false}}, "\"S\""},
      {{{"S", {{"a"}}, {}, 3, false}}, "表头行序号 3 超出范围"},
      {{{"S", {std::vector<std::string>(16385, "x")}, {}, 0, false}}, "R1C16385: "},
  };
  const std::string path = dir_ / "bad.xlsx";
  for (const auto& c : cases) {
    auto st = writeXLSX(path, c.sheets);
    ASSERT_FALSE(st) << c.want;
    EXPECT_THAT(st.error().message(), HasSubstr(c.want));
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // Matches every name, hidden ones included, so a temporary file left by a failed write would
  // show up.
  EXPECT_TRUE(zrtest::filesLike(dir_.path(), "", "").empty());
}

TEST_F(WriteXLSXTest, CreatesMissingFoldersAndKeepsPermissionsOfAReplacedFile) {
  const std::string path = dir_ / "a/b/out.xlsx";
  const outputSheet one{"S", {{"a"}}, {}, 0, false};
  ASSERT_TRUE(writeXLSX(path, {one}));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "a/b").c_str(), &st), 0);
  // The umask can only be read by setting it, so the lambda sets it to 0 and puts the old value
  // back at once. The expected mode is 0755 without the masked bits; a umask of 077, for instance,
  // gives 0700.
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~[] { mode_t m = umask(0); umask(m); return m; }());

  // An unusual mode, so that keeping it can be told apart from creating the file anew with default
  // permissions.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const outputSheet two{"T", {{"b"}}, {}, 0, false};
  ASSERT_TRUE(writeXLSX(path, {two}));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  REQUIRE_PROBE(wb, path);
  // Only the sheet of the second write remains: the workbook is replaced, not extended.
  EXPECT_EQ(wb["sheets"], nlohmann::json({"T"}));
}

TEST_F(WriteXLSXTest, FolderThatCannotBeCreatedIsAnError) {
  const std::string file = dir_ / "plain";
  // Produces a plain file by saving a workbook and renaming it, as the writer refuses a name
  // without an extension. That file then stands where a folder is needed.
  ASSERT_TRUE(writeXLSX(dir_ / "plain.xlsx", {{"S", {{"a"}}, {}, 0, false}}));
  std::filesystem::rename(dir_ / "plain.xlsx", file);
  auto st = writeXLSX(file + "/sub/out.xlsx", {{"S", {{"a"}}, {}, 0, false}});
  ASSERT_FALSE(st);
  // The message names the path element that blocks the way, not the deeper folder that was asked
  // for.
  EXPECT_EQ(st.error().message(), "mkdir " + file + ": not a directory");
}

// The standard header layout of the examples in the design of the writer.
outputSheet templateLikeSheet() {
  outputSheet s;
  s.Name = "原子指标模板";
  s.Rows = {
      {"名称", "指标主题ID", "指标目录ID", "保存至", "数据集ID*", "英文名称", "123"},
      {"示例销售额", "p1", "d1", "根目录", "ds1", "example_sales", "0012"},
  };
  // false has the same effect as leaving the header out: no star is added. The star of 数据集ID*
  // above is part of its text and has nothing to do with this map.
  s.Required = {{"名称", true}, {"英文名称", false}};
  return s;
}

TEST_F(WriteXLSXTest, OneSheetWorkbookHasOnlyThatSheetActive) {
  const std::string path = dir_ / "one.xlsx";
  ASSERT_TRUE(writeXLSX(path, {templateLikeSheet()}));
  REQUIRE_PROBE(wb, path);
  EXPECT_EQ(wb["sheets"], nlohmann::json({"原子指标模板"}));
  EXPECT_EQ(wb["active"], 0);
}

TEST_F(WriteXLSXTest, SheetsInListOrderFirstActive) {
  const std::string path = dir_ / "many.xlsx";
  // Sheet1 has no rows, yet it must keep its place in the order and come out as an empty sheet. 汇总
  // has its header in the third row, hence the index 2.
  std::vector<outputSheet> sheets = {{"汇总", {{"指标总数", "0"}, {}, {"序号", "名称"}}, {}, 2, true},
                                     {"原子指标模板", {{"名称"}}, {}, 0, false},
                                     {"Sheet1", {}, {}, 0, false},
                                     {"复合指标模板", {{"名称"}}, {}, 0, false}};
  ASSERT_TRUE(writeXLSX(path, sheets));
  REQUIRE_PROBE(wb, path);
  EXPECT_EQ(wb["sheets"], nlohmann::json({"汇总", "原子指标模板", "Sheet1", "复合指标模板"}));
  EXPECT_EQ(wb["active"], 0);
  EXPECT_TRUE(wb["data"]["Sheet1"]["cells"].empty());
}

TEST_F(WriteXLSXTest, CellsAreTextAndHeadersCarryStarsOnlyWhenRequired) {
  REQUIRE_UNZIP();
  const std::string path = dir_ / "cells.xlsx";
  ASSERT_TRUE(writeXLSX(path, {templateLikeSheet()}));

  // Required header: the name in bold, then a bold red star.
  auto runs = zrtest::richRuns(path, 1, "A1");
  // Fatal because the lines below index both runs.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].text, "名称");
  EXPECT_TRUE(runs[0].bold);
  // The name may have any colour but the red of the star; richRuns reports an empty text if no
  // colour is set.
  EXPECT_NE(runs[0].color, "FFFF0000");
  EXPECT_EQ(runs[1].text, "*");
  EXPECT_TRUE(runs[1].bold);
  EXPECT_EQ(runs[1].color, "FFFF0000");
  // Required false and absent: plain text, no runs.
  EXPECT_TRUE(zrtest::richRuns(path, 1, "F1").empty());
  EXPECT_TRUE(zrtest::richRuns(path, 1, "B1").empty());

  // From here on the cell is seen as one value, with the two runs joined to "名称*".
  REQUIRE_PROBE(wb, path);
  const auto& sheet = wb["data"]["原子指标模板"];
  EXPECT_EQ(sheet["cells"]["A1"], "名称*");
  EXPECT_EQ(sheet["cells"]["F1"], "英文名称");
  EXPECT_EQ(sheet["cells"]["E1"], "数据集ID*");  // the star was part of the text
  // Number-like texts stay texts.
  EXPECT_EQ(sheet["cells"]["G1"], "123");
  EXPECT_EQ(sheet["cells"]["G2"], "0012");
  // openpyxl gives s for a string cell. Stored as a number, 0012 would have lost its leading
  // zeros.
  EXPECT_EQ(sheet["types"]["G2"], "s");
  // Header row bold and centred, body centred, not bold.
  for (const char* ref : {"A1", "B1", "F1", "G1"}) {
    EXPECT_TRUE(sheet["styles"][ref]["bold"]) << ref;
    EXPECT_EQ(sheet["styles"][ref]["h"], "center") << ref;
    EXPECT_EQ(sheet["styles"][ref]["v"], "center") << ref;
  }
  for (const char* ref : {"A2", "G2"}) {
    EXPECT_FALSE(sheet["styles"][ref]["bold"]) << ref;
    EXPECT_EQ(sheet["styles"][ref]["h"], "center") << ref;
    EXPECT_EQ(sheet["styles"][ref]["v"], "center") << ref;
  }
}

TEST_F(WriteXLSXTest, HidesIDColumnsSetsWidthsAndCommentsKnownHeaders) {
  REQUIRE_UNZIP();
  const std::string path = dir_ / "layout.xlsx";
  ASSERT_TRUE(writeXLSX(path, {templateLikeSheet()}));
  REQUIRE_PROBE(wb, path);
  const auto& sheet = wb["data"]["原子指标模板"];
  const auto& cols = sheet["cols"];
  // 名称, 指标主题ID, 指标目录ID, 保存至, 数据集ID*: B:C and E:E hidden.
  for (const char* c : {"B", "C", "E"}) EXPECT_TRUE(cols[c]["hidden"]) << c;
  for (const char* c : {"A", "D", "F", "G"}) EXPECT_FALSE(cols[c]["hidden"]) << c;
  // Widths in character units (the library adds its cell padding).
  EXPECT_EQ(std::floor(cols["A"]["width"].get<double>()), 12);  // 名称 / 示例销售额
  EXPECT_EQ(std::floor(cols["B"]["width"].get<double>()), 18);  // 指标主题ID minimum
  EXPECT_EQ(std::floor(cols["F"]["width"].get<double>()), 15);  // example_sales + 2
  // The widest text is 123 or 0012, well below the default minimum of 10.
  EXPECT_EQ(std::floor(cols["G"]["width"].get<double>()), 10);

  const auto& comments = sheet["comments"];
  // Fatal because reading a missing key from a const JSON object is undefined behaviour.
  ASSERT_TRUE(comments.contains("B1"));
  EXPECT_EQ(comments["B1"]["author"], "zururirodo");
  EXPECT_EQ(comments["B1"]["text"], std::string(headerComment("指标主题ID")));
  // The starred 数据集ID header is matched by its output name.
  ASSERT_TRUE(comments.contains("E1"));
  EXPECT_EQ(comments["E1"]["text"], std::string(headerComment("数据集ID")));
  EXPECT_TRUE(comments.contains("C1"));
  EXPECT_TRUE(comments.contains("D1"));
  EXPECT_FALSE(comments.contains("A1"));
  EXPECT_FALSE(comments.contains("F1"));
  // Closes the list: B1 to E1 have comments and no other cell does.
  EXPECT_EQ(comments.size(), 4u);
  // Comment boxes of 260 x 90 pixels (195pt x 67.5pt in the drawing).
  const std::string vml = zrtest::zipPart(path, "xl/drawings/vmlDrawing1.vml");
  // The drawing uses points, and a pixel is 0.75 of a point: 260 * 0.75 = 195 and 90 * 0.75 =
  // 67.5.
  EXPECT_THAT(vml, HasSubstr("width:195pt;height:67.5pt"));
  // Used range covers the written cells.
  EXPECT_THAT(zrtest::zipPart(path, "xl/worksheets/sheet1.xml"), HasSubstr("<dimension ref=\"A1:G2\"/>"));
}

TEST_F(WriteXLSXTest, CommentsGoToRowOneEvenWhenTheHeaderIsLower) {
  const std::string path = dir_ / "lower.xlsx";
  // Row 1 holds statistics and the header is in row 3, where 数据集ID is in column B. Its comment is
  // therefore expected at B1, above an unrelated value.
  outputSheet s{"汇总", {{"指标总数", "2", "原子指标数", "1"}, {}, {"序号", "数据集ID", "名称"}, {"1", "ds", "x"}},
                {{"名称", true}}, 2, true};
  ASSERT_TRUE(writeXLSX(path, {s}));
  REQUIRE_PROBE(wb, path);
  const auto& sheet = wb["data"]["汇总"];
  EXPECT_EQ(sheet["comments"].size(), 1u);
  EXPECT_TRUE(sheet["comments"].contains("B1"));
  // Hidden columns follow the real header row, unlike the width bounds, which follow the first
  // row.
  EXPECT_TRUE(sheet["cols"]["B"]["hidden"]);
  // The header row is bold and its required header starred; row 1 is not.
  EXPECT_TRUE(sheet["styles"]["A3"]["bold"]);
  EXPECT_EQ(sheet["cells"]["C3"], "名称*");
  EXPECT_FALSE(sheet["styles"]["A1"]["bold"]);
  EXPECT_EQ(sheet["styles"]["A1"]["h"], "center");
}

TEST_F(WriteXLSXTest, HighlightsReviewColumnsAndProblemCells) {
  const std::string path = dir_ / "review.xlsx";
  outputSheet s;
  s.Name = "复合指标模板";
  // The issue texts in the last column decide which cells are marked: row 2 names two columns, row
  // 3 has none, row 4 uses a keyword that stands for a group, and row 5 ends before the review
  // columns begin.
  s.Rows = {
      {"名称", "业务口径", "计算公式", "引用指标", "公式字段映射", "业务属性:等级", "自动填充说明", "行状态", "问题说明"},
      {"a", "b", "c", "d", "e", "f", "", "错误", "名称重复；业务属性:等级 必填"},
      {"a", "b", "c", "d", "e", "f", "", "可创建", ""},
      {"a", "b", "c", "d", "e", "f", "", "错误", "存在未解析引用"},
      {"a", "b"},  // short row: review cells still styled
  };
  ASSERT_TRUE(writeXLSX(path, {s}));
  REQUIRE_PROBE(wb, path);
  const auto& st = wb["data"]["复合指标模板"]["styles"];
  // Colours are eight hex digits with the opacity first, so FF at the start means opaque.
  const std::string review = "FFFFF2CC", problem = "FFFFC7CE", problemFont = "FF9C0006";
  // Review headers: fill and bold; review bodies: fill, 问题说明 wrapped.
  for (const char* ref : {"G1", "H1", "I1"}) {
    EXPECT_EQ(st[ref]["fill"], review) << ref;
    EXPECT_TRUE(st[ref]["bold"]) << ref;
  }
  for (const char* ref : {"G2", "H2", "H3", "G5", "H5"}) {
    EXPECT_EQ(st[ref]["fill"], review) << ref;
    EXPECT_FALSE(st[ref]["wrap"]) << ref;
    EXPECT_EQ(st[ref]["h"], "center") << ref;
  }
  for (const char* ref : {"I2", "I3", "I5"}) {
    EXPECT_EQ(st[ref]["fill"], review) << ref;
    EXPECT_TRUE(st[ref]["wrap"]) << ref;
  }
  // Row 2: 名称 plain problem style, the business attribute wrapped.
  EXPECT_EQ(st["A2"]["fill"], problem);
  EXPECT_EQ(st["A2"]["fontColor"], problemFont);
  EXPECT_FALSE(st["A2"]["wrap"]);
  EXPECT_EQ(st["F2"]["fill"], problem);
  EXPECT_TRUE(st["F2"]["wrap"]);
  // The probe reports a cell without a fill as null. 业务口径 is not named in the issue text, so it
  // stays plain between marked cells.
  EXPECT_EQ(st["B2"]["fill"], nullptr);
  // Row 3: empty issue text highlights nothing.
  for (const char* ref : {"A3", "B3", "C3", "D3", "E3", "F3"}) EXPECT_EQ(st[ref]["fill"], nullptr) << ref;
  // Row 4: 未解析引用 marks 计算公式, 引用指标, 公式字段映射 (all wrapped).
  for (const char* ref : {"C4", "D4", "E4"}) {
    EXPECT_EQ(st[ref]["fill"], problem) << ref;
    EXPECT_TRUE(st[ref]["wrap"]) << ref;
  }
  for (const char* ref : {"A4", "B4", "F4"}) EXPECT_EQ(st[ref]["fill"], nullptr) << ref;
  // The header row keeps its bold centred style outside the review columns.
  EXPECT_EQ(st["A1"]["fill"], nullptr);
  EXPECT_TRUE(st["A1"]["bold"]);
  // Widths of the review columns use their own bounds.
  const auto& cols = wb["data"]["复合指标模板"]["cols"];
  // The longest issue text measures 28, plus 2 makes 30, which the minimum of 问题说明 raises to 36.
  // 自动填充说明 gives 14 and is raised to 22.
  EXPECT_EQ(std::floor(cols["I"]["width"].get<double>()), 36);
  EXPECT_EQ(std::floor(cols["G"]["width"].get<double>()), 22);
}

TEST_F(WriteXLSXTest, NoHighlightWithoutReviewColumnsInTheFirstRow) {
  const std::string path = dir_ / "plain.xlsx";
  // The issue names 名称, so A4 would be marked if 问题说明 were looked up in the header row. It is
  // looked up in row 1 and not found there.
  outputSheet s{"汇总", {{"指标总数", "1"}, {}, {"名称", "问题说明"}, {"x", "名称重复"}}, {}, 2, true};
  ASSERT_TRUE(writeXLSX(path, {s}));
  REQUIRE_PROBE(wb, path);
  const auto& st = wb["data"]["汇总"]["styles"];
  // Goes through every styled cell of the sheet, so a stray fill anywhere fails the test.
  for (const auto& [ref, style] : st.items()) EXPECT_EQ(style["fill"], nullptr) << ref;
}

TEST_F(WriteXLSXTest, RequiredEmptyHeaderShowsTheStarOnly) {
  const std::string path = dir_ / "empty-required.xlsx";
  // The empty name is itself a key in the required map, so the star is written even with no text
  // in front of it.
  ASSERT_TRUE(writeXLSX(path, {{"S", {{"", "a"}}, {{"", true}}, 0, false}}));
  REQUIRE_PROBE(wb, path);
  EXPECT_EQ(wb["data"]["S"]["cells"]["A1"], "*");
  EXPECT_EQ(wb["data"]["S"]["cells"]["B1"], "a");
}

TEST_F(WriteXLSXTest, MalformedUTF8IsWrittenAsReplacementCharacters) {
  const std::string path = dir_ / "utf8.xlsx";
  // The length is given because a string built from the literal alone would end at the NUL.
  const std::string withNul("x\0y", 3);
  // The literal is split after \xff because a following b would be read as part of the hex escape.
  // The required header puts a rich-text cell into the same workbook.
  ASSERT_TRUE(writeXLSX(path, {{"S", {{"名称"}, {"a\xff" "b", "\xed\xa0\x80", "中\xe4\xb8", withNul}}, {{"名称", true}}, 0, false}}));
  REQUIRE_PROBE(wb, path);
  EXPECT_EQ(wb["data"]["S"]["cells"]["A2"], "a\uFFFDb");
  // One replacement character for each of the three bytes, not one for the whole surrogate.
  EXPECT_EQ(wb["data"]["S"]["cells"]["B2"], "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(wb["data"]["S"]["cells"]["C2"], "中\uFFFD\uFFFD");
  // NUL is valid UTF-8 but not allowed in XML, so it is replaced like a malformed byte.
  EXPECT_EQ(wb["data"]["S"]["cells"]["D2"], "x\uFFFDy");
}

}  // namespace
}  // namespace zururirodo::metrictemplate

// libxlsxwriter 1.1.4 never frees the range of a list validation that names
// cells (LXW_VALIDATION_TYPE_LIST_FORMULA, the hidden list sheet's): the
// library's leak, a few bytes per workbook, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libxlsxwriter.so\n"; }

namespace zururirodo::metrictemplate {
namespace {

#define REQUIRE_LAYOUT(var, path)                                              \
  auto var##_opt = zrtest::probeLayout(path);                                  \
  if (!var##_opt) GTEST_SKIP() << "python3 with openpyxl is not available";    \
  const nlohmann::json& var = *var##_opt

std::string repeated(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

class WorkbookLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zr_layout_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { if (!std::getenv("ZR_KEEP")) std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(WorkbookLayoutTest, FrozenHeaderFilterPrintSetUpAndRowHeights) {
  const std::string path = dir_ / "layout.xlsx";
  outputSheet atomic;
  atomic.Name = "原子指标模板";
  atomic.Rows = {
      {"指标类型", "名称", "业务口径", "问题说明"},
      // Three numbered problems: three lines and the two blank lines between.
      {"原子指标", "a", "b", "问题1：x\n\n问题2：y\n\n问题3：z"},
      // 120 units of text in a column of at most 56: three lines, wrapped.
      {"原子指标", "b", repeated("口", 60), ""},
      {"原子指标", "c", "d", ""},
  };
  outputSheet summary;
  summary.Name = "汇总";
  summary.HeaderRow = 2;
  summary.DataRows = 1;
  summary.Rows = {{"指标总数", "1", "原子指标数"},
                  {},
                  {"序号", "名称", "问题说明"},
                  {"1", "a", repeated("问题", 30)},
                  {},
                  {"未识别的列", "可能对应的标准列"},
                  {"负责人", "责任人"}};
  outputSheet empty;
  empty.Name = "复合指标模板";
  empty.Rows = {{"指标类型", "名称", "计算公式"}};
  ASSERT_TRUE(writeXLSX(path, {summary, atomic, empty}));

  REQUIRE_LAYOUT(layout, path);
  const auto& a = layout["原子指标模板"];
  EXPECT_EQ(a["freeze"], "A2");
  EXPECT_EQ(a["filter"], "A1:D4");
  EXPECT_EQ(a["titleRows"], "$1:$1");
  EXPECT_EQ(a["orientation"], "landscape");
  EXPECT_TRUE(a["fitToPage"]);
  EXPECT_EQ(a["fitToWidth"], 1);
  EXPECT_EQ(a["fitToHeight"], 0);
  EXPECT_EQ(a["heights"], nlohmann::json::parse(R"({"2": 75.0, "3": 45.0})"));

  const auto& s = layout["汇总"];
  EXPECT_EQ(s["freeze"], "A4");
  EXPECT_EQ(s["filter"], "A3:C4");  // the data, not the block below it
  EXPECT_EQ(s["titleRows"], "$3:$3");
  EXPECT_EQ(s["orientation"], "landscape");
  // 60 wide characters in the default maximum width of 36: four lines.
  EXPECT_EQ(s["heights"], nlohmann::json::parse(R"({"4": 60.0})"));

  const auto& e = layout["复合指标模板"];
  EXPECT_EQ(e["freeze"], "A2");
  EXPECT_EQ(e["filter"], "A1:C1");
  EXPECT_EQ(layout.size(), 3u);  // no list sheet without long lists

  REQUIRE_PROBE(wb, path);
  // The long texts wrap; cell texts stay as they were.
  EXPECT_TRUE(wb["data"]["汇总"]["styles"]["C4"]["wrap"]);
  EXPECT_TRUE(wb["data"]["原子指标模板"]["styles"]["C3"]["wrap"]);
  EXPECT_FALSE(wb["data"]["原子指标模板"]["styles"]["C4"]["wrap"]);
  EXPECT_EQ(wb["data"]["原子指标模板"]["cells"]["C3"], repeated("口", 60));
}

TEST_F(WorkbookLayoutTest, DropdownsWarnAndLongListsLiveOnAHiddenSheet) {
  const std::string path = dir_ / "choices.xlsx";
  std::vector<std::string> longList;
  for (int i = 0; i < 40; ++i) longList.push_back(fmt::format("选项{:03}号值", i));  // 7 each
  outputSheet sheet;
  sheet.Name = "最近N衍生模板";
  sheet.Rows = {{"指标类型", "名称", "聚合方式*", "计算范围", "对比类型", "备注"}, {"衍生指标"}};
  sheet.Choices = {{"指标类型", cellChoices("指标类型")},
                   {"聚合方式", cellChoices("聚合方式")},
                   {"计算范围", longList},
                   {"对比类型", {"年同比", "一,二"}},  // a comma cannot go inline
                   {"不在表头", {"x"}}};
  outputSheet other = sheet;
  other.Name = "累计衍生模板";
  ASSERT_TRUE(writeXLSX(path, {sheet, other}));

  REQUIRE_LAYOUT(layout, path);
  ASSERT_TRUE(layout.contains(std::string(kChoiceListSheetName)));
  EXPECT_EQ(layout[std::string(kChoiceListSheetName)]["state"], "hidden");
  EXPECT_EQ(layout["最近N衍生模板"]["state"], "visible");
  for (const char* name : {"最近N衍生模板", "累计衍生模板"}) {
    SCOPED_TRACE(name);
    nlohmann::json want = nlohmann::json::parse(R"([
      {"sqref": "A2:A1048576", "type": "list", "errorStyle": "warning",
       "formula1": "\"原子指标,复合指标,衍生指标\""},
      {"sqref": "C2:C1048576", "type": "list", "errorStyle": "warning",
       "formula1": "\"SUM,CNT,CNT_DISTINCT,AVG,MAX,MIN,NUL\""},
      {"sqref": "D2:D1048576", "type": "list", "errorStyle": "warning",
       "formula1": "'下拉选项'!$A$1:$A$40"},
      {"sqref": "E2:E1048576", "type": "list", "errorStyle": "warning",
       "formula1": "'下拉选项'!$B$1:$B$2"}])");
    EXPECT_EQ(layout[name]["validations"], want);  // equal lists share a column
  }
  REQUIRE_PROBE(wb, path);
  const auto& lists = wb["data"][std::string(kChoiceListSheetName)]["cells"];
  EXPECT_EQ(lists["A1"], "选项000号值");
  EXPECT_EQ(lists["A40"], "选项039号值");
  EXPECT_EQ(lists["B2"], "一,二");
  EXPECT_EQ(wb["active"], 0);
}

}  // namespace
}  // namespace zururirodo::metrictemplate
