// The xlsx reader on workbooks assembled part by part: cell placement, the
// value kinds, package structure, limits and refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sheetread/sheet_matchers.h"
#include "sheetread/sheetread.h"
#include "sheetread/zip_builder.h"

namespace zururirodo::sheetread {
namespace {

using zrtest::Rows;
using zrtest::Sheets;
using zrtest::ZipPart;

// Every test builds a workbook as zip parts, writes it to disk and reads it back through the
// public Read. gtest makes a new fixture object for each test, so no book carries over from one
// test to the next. The helpers share the name book.xlsx: failure() reads the file that write()
// names by default, and prefix() spells the same path, which lets tests compare error messages in
// full.
class XlsxTest : public ::testing::Test {
 protected:
  // The default name has to stay the one prefix() uses. A test that calls this in a loop writes to
  // one path again and again, so it counts on writeZip replacing the previous book.
  std::string write(const std::vector<ZipPart>& parts, const std::string& name = "book.xlsx") {
    const std::string path = dir_.file(name);
    zrtest::writeZip(path, parts);
    return path;
  }
  // Tests that leave out the limits run with the reader's defaults, so those defaults have to
  // admit every ordinary book here.
  Result<Workbook> readParts(const std::vector<ZipPart>& parts, const Limits& l = {}) {
    return Read(write(parts), l);
  }
  // Rows of the only sheet of a one-sheet workbook.
  Rows rowsOf(const std::string& sheetData, const std::string* sst = nullptr) {
    // sheetData is the inner content of the sheet's sheetData element, and a null sst is for books
    // that need no shared strings. EXPECT_TRUE does not end the function, hence the explicit
    // return before wb is dereferenced. The streamed message is evaluated only when the check
    // fails, so error() is not asked of a good result.
    auto wb = readParts(zrtest::workbookParts({sheetData}, sst));
    EXPECT_TRUE(wb.has_value()) << wb.error().message();
    if (!wb) return {};
    return zrtest::sheetsOf(*wb).at(0).second;
  }
  // Returns the error text, or an empty string when the read unexpectedly succeeds. An empty
  // string can't equal prefix() plus a reason, so the caller's comparison fails too and shows
  // which case it was.
  std::string failure(const std::vector<ZipPart>& parts, const Limits& l = {}) {
    auto wb = readParts(parts, l);
    EXPECT_FALSE(wb.has_value());
    return wb ? std::string() : wb.error().message();
  }
  // Error messages carry the full path as it was passed to Read, which is why this needs the
  // temporary folder and can't be a constant.
  std::string prefix() const { return "读取 " + dir_.file("book.xlsx") + " 失败: "; }

  // Holds the folder that both the written books and the expected messages refer to.
  zrtest::TempDir dir_;
};

// The name becomes part of the gtest test name, so it must be unique within the suite and made of
// letters and digits. In want, the position is the address: row r is at index r-1, gaps inside a
// row are empty strings, and blank rows before a filled one are empty vectors.
struct PlacementCase {
  const char* name;
  std::string sheetData;
  Rows want;
};

// Takes the workbook helpers from XlsxTest and GetParam() from WithParamInterface.
class PlacementTest : public XlsxTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementTest, PlacesCells) {
  // Passed to every case, though only cells with t="s" look into it. Indexes 0 and 1 exist, so 7
  // in the SharedStrings case is out of range.
  const std::string sst = "<si><t>s0</t></si><si><t>s1</t></si>";
  EXPECT_EQ(rowsOf(GetParam().sheetData, &sst), GetParam().want);
}

// A row or cell without a reference takes the place after the one before it. In MixedReferences,
// B3 is followed by an unnamed cell that becomes C3; the unnamed row after row 3 becomes row 4,
// where D4 is followed by E4. Hence two blank rows, then one leading gap in row 3 and three in row
// 4.
INSTANTIATE_TEST_SUITE_P(
    Cells, PlacementTest,
    ::testing::Values(
        PlacementCase{"ByReference",
                      "<row r=\"2\"><c r=\"C2\"><v>3</v></c><c r=\"AA2\"><v>27</v></c></row>",
                      {{}, [] {
                         // Column letters count in base 26 from A=1, so AA is 26 + 1 = 27 and
                         // lands at index 26, while C lands at index 2. The 24 columns between
                         // them must come back as empty strings.
                         std::vector<std::string> r(27);
                         r[2] = "3";
                         r[26] = "27";
                         return r;
                       }()}},
        PlacementCase{"WithoutReferences",
                      "<row><c><v>1</v></c><c><v>2</v></c></row><row><c><v>3</v></c></row>",
                      {{"1", "2"}, {"3"}}},
        PlacementCase{"MixedReferences",
                      "<row r=\"3\"><c r=\"B3\"><v>1</v></c><c><v>2</v></c></row><row><c r=\"D4\"><v>3</v></c><c><v>4</v></c></row>",
                      {{}, {}, {"", "1", "2"}, {"", "", "", "3", "4"}}},
        PlacementCase{"LowerCaseReference", "<row r=\"1\"><c r=\"b1\"><v>x</v></c></row>", {{"", "x"}}},
        // A row met twice (out of order) is merged into the one built.
        PlacementCase{"RowsOutOfOrder",
                      "<row r=\"3\"><c r=\"A3\"><v>a</v></c></row><row r=\"1\"><c r=\"B1\"><v>b</v></c></row>"
                      "<row r=\"3\"><c r=\"C3\"><v>c</v></c></row>",
                      {{"", "b"}, {}, {"a", "", "c"}}},
        PlacementCase{"SameCellTwiceLastWins",
                      "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"A1\"><v>2</v></c></row>",
                      {{"2"}}},
        PlacementCase{"TrailingEmptiesDropped",
                      "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" s=\"3\"/><c r=\"C1\" t=\"s\"><v></v></c>"
                      "<c r=\"D1\" t=\"inlineStr\"><is><t></t></is></c></row>"
                      "<row r=\"2\"><c r=\"A2\" s=\"1\"/></row><row r=\"9\"/>",
                      {{"1"}}},
        PlacementCase{"SharedStrings",
                      "<row><c t=\"s\"><v>1</v></c><c t=\"s\"><v> 0 </v></c><c t=\"s\"><v>7</v></c>"
                      "<c t=\"s\"><v>x</v></c></row>",
                      // An index out of range or not a number reads as the stored text.
                      {{"s1", "s0", "7", "x"}}},
        PlacementCase{"RowsOutsideSheetDataIgnored",
                      "</sheetData><extLst><row r=\"5\"><c><v>9</v></c></row></extLst><sheetData>"
                      "<row r=\"1\"><c><v>1</v></c></row>",
                      {{"1"}}},
        PlacementCase{"FarCorner",
                      "<row r=\"1\"><c r=\"XFD1\"><v>z</v></c></row>",
                      {[] {
                        // XFD is 24*676 + 6*26 + 4 = 16384, the last column allowed. One cell
                        // there makes a row of full width.
                        std::vector<std::string> r(16384);
                        r.back() = "z";
                        return r;
                      }()}}),
    [](const auto& info) { return std::string(info.param.name); });

// A reference is column letters followed by a row number from 1 to 1048576, with no column past
// XFD. The cells here have no value, so references must be checked even on cells that add no text.
// An empty r attribute is an error, unlike a missing one, which means the next position.
TEST_F(XlsxTest, BadReferencesAreErrors) {
  struct Case {
    std::string sheetData;
    std::string reason;
  };
  // XFE1 and A1048577 are each one step past the last column and row. The final two cases reach
  // the same edge by counting: the unnamed row after 1048576 would be 1048577, and the unnamed
  // cell after XFD1 would be column 16385. These give a different message, since there is no
  // reference to quote.
  const std::vector<Case> cases = {
      {"<row r=\"1\"><c r=\"1A\"/></row>", "工作表 \"Sheet1\" 中的单元格引用 \"1A\" 无效"},
      {"<row r=\"1\"><c r=\"A0\"/></row>", "工作表 \"Sheet1\" 中的单元格引用 \"A0\" 无效"},
      {"<row r=\"1\"><c r=\"XFE1\"/></row>", "工作表 \"Sheet1\" 中的单元格引用 \"XFE1\" 无效"},
      {"<row r=\"1\"><c r=\"A1048577\"/></row>", "工作表 \"Sheet1\" 中的单元格引用 \"A1048577\" 无效"},
      {"<row r=\"1\"><c r=\"\"/></row>", "工作表 \"Sheet1\" 中的单元格引用 \"\" 无效"},
      {"<row r=\"0\"/>", "工作表 \"Sheet1\" 中的行号 \"0\" 无效"},
      {"<row r=\"1048577\"/>", "工作表 \"Sheet1\" 中的行号 \"1048577\" 无效"},
      {"<row r=\"x\"/>", "工作表 \"Sheet1\" 中的行号 \"x\" 无效"},
      {"<row r=\"1048576\"/><row/>", "工作表 \"Sheet1\" 的行数超过 1048576"},
      {"<row r=\"1\"><c r=\"XFD1\"/><c/></row>", "工作表 \"Sheet1\" 第 1 行的列数超过 16384"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(zrtest::workbookParts({c.sheetData})), prefix() + c.reason) << c.sheetData;
  }
}

// The refusal has to cover the package relationships too, although other damage to that part is
// tolerated (see UnreadableRootRelationshipsFallBackToTheUsualPart). A doctype must therefore not
// be treated as an ordinary parse failure there.
TEST_F(XlsxTest, DoctypeIsRefusedInEveryPart) {
  // No part refers to the entity e, so the declaration alone has to be enough for the refusal.
  const std::string doctype = "<!DOCTYPE x [<!ENTITY e \"boom\">]>";
  const std::string sst = "<si><t>a</t></si>";
  // The shared string is there so that its part is among those the loop visits.
  const auto base = zrtest::workbookParts({"<row><c t=\"s\"><v>0</v></c></row>"}, &sst);
  for (std::size_t i = 0; i < base.size(); ++i) {
    // A new copy each time, so exactly one part carries the doctype and the message must name that
    // one.
    auto parts = base;
    std::string& xml = parts[i].data;
    // After the XML declaration, if any.
    const auto decl = xml.find("?>");
    // XML allows its declaration only at the very start, so the doctype goes behind it; the 2 is
    // the length of "?>". Put in front, it would make the part malformed and test a different
    // error.
    xml.insert(decl == std::string::npos ? 0 : decl + 2, doctype);
    EXPECT_EQ(failure(parts),
              prefix() + parts[i].name + " 含有 DTD 或实体声明，为安全起见拒绝读取")
        << parts[i].name;
  }
  // Also a DTD without any entity.
  auto parts = base;
  // Unlike the loop, this relies on the part having an XML declaration: npos + 2 wraps round to 1
  // and would put the text inside the first tag.
  parts[3].data.insert(parts[3].data.find("?>") + 2, "<!DOCTYPE worksheet>");
  EXPECT_EQ(failure(parts), prefix() + parts[3].name + " 含有 DTD 或实体声明，为安全起见拒绝读取");
}

// Each Limits object lowers one kind of limit and leaves the rest at their defaults, so the
// expected message shows which check fired.
TEST_F(XlsxTest, LimitsAreClearErrors) {
  // 3 MiB of spaces between the row and the end of the sheet data. They add no cell but compress
  // to very little, so the same book can pass the total size or the ratio, depending on the limits
  // given.
  const std::string big(3 << 20, ' ');
  const std::string longText(100, 'x');
  const std::string sst = "<si><t>" + longText + "</t></si>";
  struct Case {
    const char* name;
    std::vector<ZipPart> parts;
    Limits limits;
    std::string reason;
  };
  Limits total;
  // 1 << 20 is the 1048576 that the message quotes.
  total.MaxTotalBytes = 1 << 20;
  Limits ratio;
  ratio.MaxRatio = 10;
  // The ratio is checked only for parts past this size. The 3 MiB sheet is over 1 MiB, so the
  // check applies. Lowering MaxRatio alone might not be enough, as the default grace size lets a 3
  // MiB sheet through in RealSheetsCompressingPastTheRatioAreRead.
  ratio.RatioFromBytes = 1 << 20;
  Limits cells;
  // Z1 alone costs 26 cells because of the 25 gaps before it, and A20 brings 19 blank rows. The
  // three-sheet case has 4 cells a sheet, so no sheet passes 10 by itself, but the running total
  // of 12 does: the count is kept for the whole workbook.
  cells.MaxCells = 10;
  Limits cellBytes;
  // longText is 100 bytes, twice this. It is tried as inline text, as a plain value and as a
  // shared string; the first two are reported by sheet, row and column, the last by its item
  // number, counted from 1.
  cellBytes.MaxCellBytes = 50;
  const std::vector<Case> cases = {
      {"TotalSize", zrtest::workbookParts({"<row><c><v>1</v></c></row>" + big}), total,
       "解压后的内容超过上限 1048576 字节"},
      {"Ratio", zrtest::workbookParts({"<row><c><v>1</v></c></row>" + big}), ratio,
       "xl/worksheets/sheet1.xml 的压缩比超过上限 10 倍，疑似压缩炸弹"},
      // Gap cells and blank rows count: one cell far out costs its row.
      {"CellsIncludingGaps", zrtest::workbookParts({"<row r=\"1\"><c r=\"Z1\"><v>1</v></c></row>"}),
       cells, "单元格数量超过上限 10"},
      {"BlankRowsCount", zrtest::workbookParts({"<row r=\"20\"><c r=\"A20\"><v>1</v></c></row>"}),
       cells, "单元格数量超过上限 10"},
      {"CellsOverSheets",
       zrtest::workbookParts({"<row><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c><c><v>4</v></c></row>",
                              "<row><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c><c><v>4</v></c></row>",
                              "<row><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c><c><v>4</v></c></row>"}),
       cells, "单元格数量超过上限 10"},
      {"CellText",
       zrtest::workbookParts({"<row r=\"4\"><c r=\"C4\" t=\"inlineStr\"><is><t>" + longText +
                              "</t></is></c></row>"}),
       cellBytes, "工作表 \"Sheet1\" 第 4 行第 3 列的内容超过上限 50 字节"},
      {"CellValue", zrtest::workbookParts({"<row><c><v>" + longText + "</v></c></row>"}), cellBytes,
       "工作表 \"Sheet1\" 第 1 行第 1 列的内容超过上限 50 字节"},
      {"SharedString", zrtest::workbookParts({"<row><c t=\"s\"><v>0</v></c></row>"}, &sst), cellBytes,
       "共享字符串第 1 项的内容超过上限 50 字节"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(c.parts, c.limits), prefix() + c.reason) << c.name;
  }
}

// Counterpart of the Ratio case above: the same kind of blank filler, kept below the size where
// the check begins.
TEST_F(XlsxTest, SmallRegularPartsPassTheRatioCheck) {
  // A part under the grace size may compress as well as it likes.
  Limits l;
  l.RatioFromBytes = 1 << 20;
  // 512 KiB is half of RatioFromBytes, so its high compression must not matter.
  const std::string blanks(512 << 10, ' ');
  auto wb = readParts(zrtest::workbookParts({"<row><c><v>1</v></c></row>" + blanks}), l);
  ASSERT_TRUE(wb.has_value()) << wb.error().message();
  EXPECT_EQ(zrtest::sheetsOf(*wb).at(0).second, (Rows{{"1"}}));
}

TEST_F(XlsxTest, RealSheetsCompressingPastTheRatioAreRead) {
  // Long repeated texts: 3 MiB from a few KiB, far past 100 times, yet far
  // below any size worth calling a bomb.
  std::string data;
  for (int r = 1; r <= 3000; ++r) {
    // The cell has no reference, so each text goes to column A of its row. The text alone is 3000
    // * 1000 = 3,000,000 bytes, and the tags bring the part to about 3 MiB.
    data += "<row r=\"" + std::to_string(r) + "\"><c t=\"inlineStr\"><is><t>" + std::string(1000, 'x') +
            "</t></is></c></row>";
  }
  // Default limits on purpose: this guards them against being tightened until ordinary repetitive
  // sheets are refused.
  auto wb = readParts(zrtest::workbookParts({data}));
  ASSERT_TRUE(wb.has_value()) << wb.error().message();
  EXPECT_EQ(wb->Sheets.at(0).Rows.size(), 3000U);
}

// MaxCells also bounds the shared strings. The sheet is empty, so no cell is charged and only the
// fourth string can pass the limit of 3, with a message of its own.
TEST_F(XlsxTest, SharedStringCountIsCapped) {
  Limits l;
  l.MaxCells = 3;
  const std::string sst = "<si><t>a</t></si><si><t>b</t></si><si><t>c</t></si><si><t>d</t></si>";
  EXPECT_EQ(failure(zrtest::workbookParts({""}, &sst), l), prefix() + "共享字符串数量超过上限 3");
}

TEST_F(XlsxTest, PackageStructure) {
  using zrtest::relsXML;
  const std::string sheet = zrtest::sheetXML("<row><c><v>1</v></c></row>");
  // The packages below reuse this book, so each one that is meant to load has to map rId1 to its
  // sheet part.
  const std::string book = std::string("<workbook xmlns=\"") + zrtest::kMainNS + "\" xmlns:r=\"" +
                           zrtest::kRelNS + "\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>";
  // Without the package relationships the workbook is found at its usual place.
  {
    auto wb = readParts({{"xl/workbook.xml", book},
                         {"xl/_rels/workbook.xml.rels", relsXML({{"rId1", "worksheets/a.xml"}}, "worksheet")},
                         {"xl/worksheets/a.xml", sheet}});
    ASSERT_TRUE(wb.has_value()) << wb.error().message();
    EXPECT_EQ(zrtest::sheetsOf(*wb), (Sheets{{"S", {{"1"}}}}));
  }
  // A workbook elsewhere, found through the package relationships; the
  // sheet target climbs out of its folder; names stored with backslashes.
  {
    // The leading slash makes /book/main.xml start at the package root, and its relationships are
    // then sought in book/_rels/main.xml.rels. From book/, the target ../data/s%201.xml becomes
    // data/s 1.xml once the dots are resolved and %20 is decoded. That equals the stored name only
    // if its backslash is read as a slash.
    auto wb = readParts({{"_rels/.rels", relsXML({{"r", "/book/main.xml"}}, "officeDocument")},
                         {"book/main.xml", book},
                         {"book/_rels/main.xml.rels", relsXML({{"rId1", "../data/s%201.xml"}}, "worksheet")},
                         {"data\\s 1.xml", sheet}});
    ASSERT_TRUE(wb.has_value()) << wb.error().message();
    EXPECT_EQ(zrtest::sheetsOf(*wb), (Sheets{{"S", {{"1"}}}}));
  }
  // Stored (uncompressed) entries read the same.
  {
    auto parts = zrtest::workbookParts({"<row><c><v>5</v></c></row>"});
    for (auto& p : parts) p.stored = true;
    auto wb = readParts(parts);
    ASSERT_TRUE(wb.has_value()) << wb.error().message();
    EXPECT_EQ(zrtest::sheetsOf(*wb), (Sheets{{"Sheet1", {{"5"}}}}));
  }
  // Missing pieces are errors that say which sheet.
  EXPECT_EQ(failure({{"xl/workbook.xml", book}, {"xl/_rels/workbook.xml.rels", relsXML({}, "worksheet")}}),
            prefix() + "工作表 \"S\" 在工作簿中没有对应的内容");
  // Here the relationship exists but its part does not, so the message can give the resolved path.
  // In the case before, there was no relationship and so no path to name.
  EXPECT_EQ(failure({{"xl/workbook.xml", book},
                     {"xl/_rels/workbook.xml.rels", relsXML({{"rId1", "worksheets/gone.xml"}}, "worksheet")}}),
            prefix() + "工作表 \"S\" 的内容 xl/worksheets/gone.xml 不存在");
}

TEST_F(XlsxTest, OddPackagesFromTheField) {
  const std::string sheet = zrtest::sheetXML("<row><c><v>1</v></c></row>");
  // The sheet elements are passed in as raw text so that a case can give an empty r:id or none at
  // all.
  const auto book = [](const std::string& sheets) {
    return std::string("<workbook xmlns=\"") + zrtest::kMainNS + "\" xmlns:r=\"" + zrtest::kRelNS +
           "\"><sheets>" + sheets + "</sheets></workbook>";
  };
  // Written by hand because relsXML gives one type to all its entries, while the macro sheet case
  // needs two types in one part.
  const auto rel = [](const std::string& id, const std::string& type, const std::string& target) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
  };
  const auto rels = [](const std::string& body) {
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           body + "</Relationships>";
  };
  const std::string ws = std::string(zrtest::kRelNS) + "/worksheet";
  // Excel 4 macro sheets, as Excel names their relationship, hold cells.
  {
    // Both macro types must be accepted next to the ordinary worksheet type, and the sheets come
    // back in the order the workbook lists them.
    auto wb = readParts(
        {{"xl/workbook.xml", book("<sheet name=\"M\" r:id=\"rId1\"/><sheet name=\"I\" r:id=\"rId2\"/>")},
         {"xl/_rels/workbook.xml.rels",
          rels(rel("rId1", "http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet", "macrosheets/m.xml") +
               rel("rId2", "http://schemas.microsoft.com/office/2006/relationships/xlIntlMacrosheet", "macrosheets/i.xml"))},
         {"xl/macrosheets/m.xml", sheet},
         {"xl/macrosheets/i.xml", sheet}});
    ASSERT_TRUE(wb.has_value()) << wb.error().message();
    EXPECT_EQ(zrtest::sheetsOf(*wb), (Sheets{{"M", {{"1"}}}, {"I", {{"1"}}}}));
  }
  // Entries with an empty or dangling r:id are skipped; the rest is read.
  {
    // Module1 has an empty id, rId9 is not among the relationships and NoId has no id attribute;
    // only S can be read. Skipping works because one sheet is left: in PackageStructure, a book
    // whose single sheet has no relationship is an error.
    auto wb = readParts(
        {{"xl/workbook.xml", book("<sheet name=\"Module1\" r:id=\"\"/><sheet name=\"S\" r:id=\"rId1\"/>"
                                  "<sheet name=\"Gone\" r:id=\"rId9\"/><sheet name=\"NoId\"/>")},
         {"xl/_rels/workbook.xml.rels", rels(rel("rId1", ws, "worksheets/a.xml"))},
         {"xl/worksheets/a.xml", sheet}});
    ASSERT_TRUE(wb.has_value()) << wb.error().message();
    EXPECT_EQ(zrtest::sheetsOf(*wb), (Sheets{{"S", {{"1"}}}}));
  }
  // Binary workbooks, found through the package or at their usual place.
  const std::string xlsb = "不支持二进制的 .xlsb 工作簿，请在 Excel 中另存为 .xlsx 后重试";
  // The length is given because the bytes contain zeros; built from the bare literal, the string
  // would end at the first of them.
  EXPECT_EQ(failure({{"_rels/.rels", rels(rel("rId1", std::string(zrtest::kRelNS) + "/officeDocument", "xl/workbook.bin"))},
                     {"xl/workbook.bin", std::string("\x83\x01\x00\x00", 4)}}),
            prefix() + xlsb);
  // The same content with no relationships at all, so it has to be recognised by its part name.
  EXPECT_EQ(failure({{"xl/workbook.bin", std::string("\x83\x01\x00\x00", 4)}}), prefix() + xlsb);
  // Two entries of one name: refused, whichever a reader would take.
  auto parts = zrtest::workbookParts({"<row><c><v>1</v></c></row>"});
  // The twin holds 2 where the first entry holds 1, so picking either one silently would give a
  // different result.
  parts.push_back({"xl/worksheets/sheet1.xml", zrtest::sheetXML("<row><c><v>2</v></c></row>")});
  EXPECT_EQ(failure(parts), prefix() + "zip 中有两个同名的条目 xl/worksheets/sheet1.xml，文件格式不正确");
}

// The message spells the name as the later entry does. In the first half the capitalised twin is
// appended and gets named; in the second it is put in front, so the lower-case original is the
// later one.
TEST_F(XlsxTest, PartNamesDifferingOnlyInCaseAreTwins) {
  auto parts = zrtest::workbookParts({"<row><c><v>1</v></c></row>"});
  parts.push_back({"xl/worksheets/Sheet1.xml", zrtest::sheetXML("<row><c><v>2</v></c></row>")});
  EXPECT_EQ(failure(parts), prefix() + "zip 中有两个同名的条目 xl/worksheets/Sheet1.xml，文件格式不正确");
  parts = zrtest::workbookParts({"<row><c><v>1</v></c></row>"});
  parts.insert(parts.begin(), {"XL/WORKBOOK.XML", "<workbook/>"});
  EXPECT_EQ(failure(parts), prefix() + "zip 中有两个同名的条目 xl/workbook.xml，文件格式不正确");
}

// Each case gives a single cell and the text it must read as, with the control characters already
// decoded.
struct EscapeCase {
  const char* name;
  std::string cell;  // a <c> element in A1
  std::string want;
};

class EscapeTest : public XlsxTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeTest, DecodedWhereverTextIsStored) {
  // Item 0 has two rich runs that join to a, the control character 7, then b. Item 1 is split
  // across two t elements: joined first and decoded afterwards it would read as "A", so the
  // expected "_x0041_" shows that each piece is decoded by itself.
  const std::string sst = "<si><r><t>a_x0007_</t></r><r><t>b</t></r></si><si><t>_x00</t><t>41_</t></si>";
  const Rows rows = rowsOf("<row r=\"1\">" + GetParam().cell + "</row>", &sst);
  // ASSERT rather than EXPECT, since rowsOf returns no rows when the read fails and rows[0] would
  // then be out of bounds.
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].at(0), GetParam().want);
}

// An escape is _x, exactly four hex digits and _, so _x41_ and _xZZZZ_ stay as they are. Decoding
// is a single pass: _x005F_ gives an underscore, and the x0041_ after it is not looked at again.
// Surrogates are combined before being encoded: D83D and DE00 give 0x10000 + 0x3D*0x400 + 0x200 =
// 0x1F600, four bytes in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeTest,
    ::testing::Values(
        // ="abc"&CHAR(13)&CHAR(10)&"def" as Excel caches it.
        EscapeCase{"FormulaText", "<c t=\"str\"><f>\"abc\"&amp;CHAR(13)&amp;CHAR(10)&amp;\"def\"</f><v>abc_x000D_\ndef</v></c>",
                   "abc\r\ndef"},
        EscapeCase{"FormulaControls", "<c t=\"str\"><f>CHAR(7)&amp;\"7\"&amp;CHAR(7)</f><v>_x0007_7_x0007_</v></c>",
                   "\a7\a"},
        // A literal "_x0041_" is written with its underscore escaped.
        EscapeCase{"FormulaLiteralEscape", "<c t=\"str\"><v>_x005F_x0041_</v></c>", "_x0041_"},
        EscapeCase{"FormulaNoEscape", "<c t=\"str\"><v>_x41_ and _xZZZZ_</v></c>", "_x41_ and _xZZZZ_"},
        EscapeCase{"SurrogatePair", "<c t=\"str\"><v>_xD83D__xDE00_</v></c>", "\xF0\x9F\x98\x80"},
        EscapeCase{"InlineRichRuns", "<c t=\"inlineStr\"><is><r><t>x_x0009_</t></r><r><t>_x005F_x0009_</t></r></is></c>",
                   "x\t_x0009_"},
        // Each run is one escaped text: an escape never spans two.
        EscapeCase{"InlineSplitEscape", "<c t=\"inlineStr\"><is><r><t>_x00</t></r><r><t>41_</t></r></is></c>", "_x0041_"},
        EscapeCase{"SharedRichRuns", "<c t=\"s\"><v>0</v></c>", "a\ab"},
        EscapeCase{"SharedSplitEscape", "<c t=\"s\"><v>1</v></c>", "_x0041_"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(XlsxTest, UnreadableRootRelationshipsFallBackToTheUsualPart) {
  auto parts = zrtest::workbookParts({"<row><c><v>1</v></c></row>"});
  // The lines below overwrite parts[0] by index, so its identity is checked first.
  ASSERT_EQ(parts[0].name, "_rels/.rels");
  parts[0].data = "CORRUPTED";
  auto wb = readParts(parts);
  ASSERT_TRUE(wb.has_value()) << wb.error().message();
  EXPECT_EQ(zrtest::sheetsOf(*wb), (Sheets{{"Sheet1", {{"1"}}}}));
  // Cut off half way.
  parts[0].data = zrtest::workbookParts({""})[0].data.substr(0, 60);
  // The root part is now the first 60 characters of a good one: it starts as proper XML and then
  // breaks off, where the text before was no XML at all.
  wb = readParts(parts);
  ASSERT_TRUE(wb.has_value()) << wb.error().message();
  EXPECT_EQ(zrtest::sheetsOf(*wb), (Sheets{{"Sheet1", {{"1"}}}}));
}

TEST_F(XlsxTest, DamagedEntriesAreNamed) {
  const std::string damaged = "文件已损坏：zip 条目 xl/worksheets/sheet1.xml 的校验和不符";
  auto parts = zrtest::workbookParts({"<row><c><v>12345</v></c></row><row><c><v>6</v></c></row>"});
  // Stored entries keep the cell text readable in the file's bytes, which lets the loop find and
  // change it there.
  for (auto& p : parts) p.stored = true;
  const std::string good = zrtest::readBytes(write(parts));
  // Bytes changed in transit: one that breaks the XML, one that keeps it
  // well-formed; the stored checksum tells both apart from a bad part.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"<v>12345</v>", "<v>12\x01\x02\x03</v>"},
                                 std::pair<std::string, std::string>{"<v>12345</v>", "<v>12346</v>"}}) {
    std::string bad = good;
    const auto at = bad.find(from);
    ASSERT_NE(at, std::string::npos);
    // Both replacements are as long as the original, 12 bytes, so the sizes and offsets recorded
    // in the zip still hold and only the checksum disagrees.
    bad.replace(at, from.size(), to);
    // ReadMemory uses its second argument just as a name for messages, so the expected text has no
    // folder in it and prefix() doesn't apply.
    auto wb = ReadMemory(bad, "book.xlsx");
    ASSERT_FALSE(wb.has_value());
    EXPECT_EQ(wb.error().message(), "读取 book.xlsx 失败: " + damaged);
  }
  // Malformed XML with a matching checksum is the part's fault.
  parts[3].data = zrtest::sheetXML("<row><c><v>1</x></c></row>");
  // The broken tag is in the data before the zip is written, so the checksum matches and the
  // parser's complaint is reported instead.
  EXPECT_EQ(failure(parts), prefix() + "解析 xl/worksheets/sheet1.xml 失败: mismatched tag（第 1 行）");
}

TEST_F(XlsxTest, SheetsSharingAPartAndManyRelationships) {
  // Many relationships, the sheets' last; two sheets naming one part.
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  // None of these is a sheet, and their target x.xml is not in the zip, so they must be passed
  // over without being opened.
  for (int i = 0; i < 2000; ++i) {
    rels += "<Relationship Id=\"c" + std::to_string(i) + "\" Type=\"" + zrtest::kRelNS + "/customXml\" Target=\"x.xml\"/>";
  }
  rels += std::string("<Relationship Id=\"a\" Type=\"") + zrtest::kRelNS + "/worksheet\" Target=\"worksheets/s.xml\"/>";
  // The absolute form of the same part that "a" names relatively. Sheet C uses the id "a" a second
  // time, so three sheets end up on one part.
  rels += std::string("<Relationship Id=\"b\" Type=\"") + zrtest::kRelNS + "/worksheet\" Target=\"/xl/worksheets/s.xml\"/>";
  rels += "</Relationships>";
  const std::string book = std::string("<workbook xmlns=\"") + zrtest::kMainNS + "\" xmlns:r=\"" + zrtest::kRelNS +
                           "\"><sheets><sheet name=\"A\" r:id=\"a\"/><sheet name=\"B\" r:id=\"b\"/>"
                           "<sheet name=\"C\" r:id=\"a\"/></sheets></workbook>";
  const std::vector<ZipPart> parts = {{"xl/workbook.xml", book},
                                      {"xl/_rels/workbook.xml.rels", rels},
                                      {"xl/worksheets/s.xml", zrtest::sheetXML("<row r=\"2\"><c r=\"B2\"><v>5</v></c></row>")}};
  auto wb = readParts(parts);
  ASSERT_TRUE(wb.has_value()) << wb.error().message();
  const Rows rows = {{}, {"", "5"}};
  EXPECT_EQ(zrtest::sheetsOf(*wb), (Sheets{{"A", rows}, {"B", rows}, {"C", rows}}));
  // Each copy is charged as the cells it holds.
  Limits cells;
  // The limit is passed only if each copy costs at least 3: the blank row 1 and the two cells of
  // row 2 make 3, and three sheets make 9. Charging the shared part once would let the book
  // through.
  cells.MaxCells = 8;
  EXPECT_EQ(failure(parts, cells), prefix() + "单元格数量超过上限 8");
}

// Rows met again must neither widen the row nor be charged as new cells, yet each repeat still
// costs work, which has a limit of its own.
TEST_F(XlsxTest, RowsMetAgainAreMergedAndCharged) {
  std::string data;
  for (int i = 0; i < 100; ++i) {
    // Even i go to row 1 and odd i to row 2, so both XFD cells are overwritten many times. The
    // last writes are 98 for row 1 and 99 for row 2.
    const std::string r = std::to_string(1 + i % 2);
    data += "<row r=\"" + r + "\"><c r=\"XFD" + r + "\"><v>" + std::to_string(i) + "</v></c></row>";
  }
  // Returns to a finished row to fill a gap in it; the row must keep its full width and its last
  // cell.
  data += "<row r=\"1\"><c r=\"C1\"><v>c</v></c></row>";
  auto wb = readParts(zrtest::workbookParts({data}));
  ASSERT_TRUE(wb.has_value()) << wb.error().message();
  const Rows rows = zrtest::sheetsOf(*wb).at(0).second;
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].size(), 16384U);
  EXPECT_EQ(rows[0].back(), "98");
  EXPECT_EQ(rows[0][2], "c");
  EXPECT_EQ(rows[1].back(), "99");
  Limits work;
  // The data has 101 row elements but makes only two rows, so a limit of 50 is passed by the
  // repeats.
  work.MaxWork = 50;
  EXPECT_EQ(failure(zrtest::workbookParts({data}), work),
            prefix() + "读取所需的工作量超过上限 50（同一内容被反复引用或重复出现），文件结构异常");
}

TEST_F(XlsxTest, ZipsThatAreNoWorkbook) {
  EXPECT_EQ(failure({{"readme.txt", "hello"}}),
            prefix() + "zip 中没有 Excel 工作簿内容（xl/workbook.xml），文件不是 xlsx 工作簿");
  // A Word document: the main part is no workbook.
  EXPECT_EQ(failure({{"_rels/.rels", zrtest::relsXML({{"r", "word/document.xml"}}, "officeDocument")},
                     {"word/document.xml", "<w:document xmlns:w=\"urn:w\"/>"}}),
            prefix() + "zip 中的主文档不是 Excel 工作簿，文件不是 xlsx 工作簿");
  // The text ends with both elements still open, so the parser fails at the end of the input.
  EXPECT_EQ(failure({{"xl/workbook.xml", "<workbook><sheets>"}}),
            prefix() + "解析 xl/workbook.xml 失败: no element found（第 1 行）");
}

// Files are told apart by their first bytes, with the extension as a fallback. An empty reason
// marks the case that is checked for a hint in the message instead of the full text.
TEST_F(XlsxTest, ContentDecidesTheReader) {
  struct Case {
    const char* name;
    std::string content;
    std::string reason;
  };
  // Contents with zero bytes are given an explicit length, or they would be cut short. The
  // truncated case has the zip signature and little more, so it is taken for a zip and fails on
  // its structure, not as an unknown format.
  const std::vector<Case> cases = {
      {"text.xlsx", "名称,类型\n销售额,原子指标\n",
       "文件不是 xlsx 工作簿（内容是文本，可能是 CSV）；CSV 文件请使用 .csv 扩展名"},
      {"noext", "a,b\n", "文件不是 xlsx 工作簿（内容是文本，可能是 CSV）；CSV 文件请使用 .csv 扩展名"},
      {"binary.xlsx", std::string("\x01\x02\x00\x03", 4),
       "文件不是 xlsx 工作簿（不是 zip 格式），请在 Excel 中另存为 .xlsx 后重试"},
      {"empty.xlsx", "", "文件是空的，不是 xlsx 工作簿"},
      {"truncated.xlsx", std::string("PK\x03\x04\x14\x00", 6), "文件不是有效的 xlsx 工作簿（zip 结构已损坏）"},
      {"ole.xlsx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'), ""},
  };
  for (const auto& c : cases) {
    const std::string path = dir_.file(c.name);
    zrtest::writeBytes(path, c.content);
    auto wb = Read(path);
    ASSERT_FALSE(wb.has_value()) << c.name;
    if (!c.reason.empty()) {
      EXPECT_EQ(wb.error().message(), "读取 " + path + " 失败: " + c.reason) << c.name;
    } else {
      // A broken OLE2 file goes to the xls reader, which says to save as xlsx.
      EXPECT_NE(wb.error().message().find("另存为 .xlsx"), std::string::npos) << wb.error().message();
    }
  }
  // A workbook named .csv is still a workbook.
  const std::string path = dir_.file("book.csv");
  zrtest::writeZip(path, zrtest::workbookParts({"<row><c><v>1</v></c></row>"}));
  auto wb = Read(path);
  ASSERT_TRUE(wb.has_value()) << wb.error().message();
  EXPECT_EQ(zrtest::sheetsOf(*wb), (Sheets{{"Sheet1", {{"1"}}}}));

  // A known signature wins over the name. Without one, only a .csv extension on the last path
  // component selects CSV, so dir.csv/file does not count. Anything else goes to the xlsx reader,
  // whose error explains what the content looks like.
  EXPECT_EQ(DetectFormat("PK\x03\x04", "a.csv"), Format::XLSX);
  EXPECT_EQ(DetectFormat("a,b", "a.csv"), Format::CSV);
  EXPECT_EQ(DetectFormat("a,b", "a.txt"), Format::XLSX);
  EXPECT_EQ(DetectFormat("a,b", "dir.csv/file"), Format::XLSX);
  EXPECT_EQ(DetectFormat("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", "a.csv"), Format::XLS);
}

// Failures to open or read the file itself come without the prefix that content errors have. A
// folder is reported with "read" and not "open".
TEST_F(XlsxTest, OpenErrorsReadLikeGo) {
  const std::string missing = dir_.file("missing.xlsx");
  auto wb = Read(missing);
  ASSERT_FALSE(wb.has_value());
  EXPECT_EQ(wb.error().message(), "open " + missing + ": no such file or directory");

  const std::string folder = dir_.file("folder.xlsx");
  std::filesystem::create_directory(folder);
  wb = Read(folder);
  ASSERT_FALSE(wb.has_value());
  EXPECT_EQ(wb.error().message(), "read " + folder + ": is a directory");
}

TEST_F(XlsxTest, CorruptedDataIsAnErrorNotACrash) {
  const std::string path = write(zrtest::workbookParts({"<row><c><v>12345</v></c></row>"}));
  const std::string good = zrtest::readBytes(path);
  // Every single-byte change and every truncation must end in a result or
  // an error naming the file.
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    // XOR with a non-zero value changes the byte whatever it was, so each round really tests a
    // damaged file.
    bad[i] = static_cast<char>(bad[i] ^ 0x5A);
    auto wb = ReadMemory(bad, "bad.xlsx");
    if (!wb) {
      EXPECT_TRUE(wb.error().message().starts_with("读取 bad.xlsx 失败: ")) << wb.error().message();
    } else {
      // Only bytes no reader looks at (times, versions, the local copy of a
      // name) may change without an error; the cells are then unchanged.
      EXPECT_EQ(zrtest::sheetsOf(*wb), (Sheets{{"Sheet1", {{"12345"}}}})) << "byte " << i;
    }
    // minizip tolerates a cut inside the last bytes of the end record; the
    // cells are then all there.
    auto cut = ReadMemory(std::string_view(good).substr(0, i), "cut.xlsx");
    // i is always less than the full size, so at least one byte is missing, and i = 0 gives empty
    // input. A successful read is accepted only when at most the last 4 bytes are gone.
    if (cut) {
      EXPECT_GE(i, good.size() - 4);
      EXPECT_EQ(zrtest::sheetsOf(*cut), (Sheets{{"Sheet1", {{"12345"}}}})) << "truncated at " << i;
    }
  }
}

// Cell texts and the results of intern and keep are views into storage held by the Workbook.
// Moving it must hand over that storage without relocating the characters, or the views would
// dangle.
TEST_F(XlsxTest, TextsSurviveMovingTheWorkbook) {
  const std::string sst = "<si><t>共享</t></si>";
  auto wb = readParts(zrtest::workbookParts({"<row><c t=\"s\"><v>0</v></c><c><v>2</v></c></row>"}, &sst));
  ASSERT_TRUE(wb.has_value());
  Workbook moved = std::move(*wb);
  Workbook assigned;
  // Move assignment into an existing object is tested apart from the move construction above,
  // since the two are separate operations.
  assigned = std::move(moved);
  EXPECT_EQ(zrtest::sheetsOf(assigned), (Sheets{{"Sheet1", {{"共享", "2"}}}}));
  // One short and one long text, so that both a string small enough for a std::string's internal
  // buffer and one that needs the heap are covered.
  const std::string_view a = assigned.intern("abc");
  // The argument is a temporary that is gone after this statement, so the view is good only if
  // keep holds on to the characters itself.
  const std::string_view b = assigned.keep(std::string(100, 'k'));
  // The new owner has to stay in scope for the two checks below, which read the views after their
  // first owner was moved from.
  Workbook last = std::move(assigned);
  EXPECT_EQ(a, "abc");
  EXPECT_EQ(b, std::string(100, 'k'));
}

}  // namespace
}  // namespace zururirodo::sheetread
