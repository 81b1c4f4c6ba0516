// The legacy .xls reader: each committed .xls against its .xlsx twin, then
// records and containers assembled byte by byte for the cases no producer
// at hand writes (and for broken files).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sheetread/internal.h"
#include "sheetread/sheet_matchers.h"
#include "sheetread/sheetread.h"
#include "sheetread/xls_builder.h"
#include "sheetread/zip_builder.h"

namespace zururirodo::sheetread {
namespace {

namespace x = zrtest::xls;
using zrtest::Rows;
using zrtest::Sheets;

std::string fixture(const std::string& name) {
  return std::string(ZR_SOURCE_DIR) + "/tests/fixtures/sheetread/xls/" + name;
}

// ------------------------------------------------------------------ twins

struct TwinCase {
  const char* stem;
  bool rawBIFF;  // a worksheet file: its one sheet is named after the file
};

class TwinTest : public ::testing::TestWithParam<TwinCase> {};

TEST_P(TwinTest, ReadsAsItsXlsxSave) {
  const auto& c = GetParam();
  auto xls = Read(fixture(std::string(c.stem) + ".xls"));
  auto xlsx = Read(fixture(std::string(c.stem) + ".xlsx"));
  ASSERT_TRUE(xls.has_value()) << xls.error().message();
  ASSERT_TRUE(xlsx.has_value()) << xlsx.error().message();
  Sheets got = zrtest::sheetsOf(*xls);
  Sheets want = zrtest::sheetsOf(*xlsx);
  // Two empty lists would compare equal, so a file that yields no sheets has to fail here.
  ASSERT_FALSE(got.empty());
  if (c.rawBIFF) {
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].first, c.stem);
    want[0].first = c.stem;
  }
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TwinTest,
                         ::testing::Values(TwinCase{"values", false}, TwinCase{"long_strings", false},
                                           TwinCase{"rich_text", false}, TwinCase{"excel95", false},
                                           TwinCase{"biff2", true}, TwinCase{"biff4", true}),
                         [](const auto& info) { return std::string(info.param.stem); });

// The values the twins pin, spelled out once so a twin pair that drifted
// together would still be caught.
TEST(XlsFixtureTest, ValuesAsTheXlsxReaderGivesThem) {
  auto wb = Read(fixture("values.xls"));
  ASSERT_TRUE(wb.has_value()) << wb.error().message();
  const Sheets s = zrtest::sheetsOf(*wb);
  ASSERT_EQ(s.size(), 4U);
  // Rows count from zero. Dates stay serial day numbers, where 45321.5 is noon of day 45321; true
  // is 1.
  const Rows& v = s[0].second;
  EXPECT_EQ(v[1], (std::vector<std::string>{"整数", "13000000", "26000000"}));
  EXPECT_EQ(v[4], (std::vector<std::string>{"很小", "0.001", "#DIV/0!"}));
  EXPECT_EQ(v[8], (std::vector<std::string>{"和", "0.3", "整数-小数"}));
  EXPECT_EQ(v[9], (std::vector<std::string>{"真", "1", "1234500"}));
  EXPECT_EQ(v[12], (std::vector<std::string>{"日期", "45321", "45321.5"}));
  EXPECT_EQ(s[2], (std::pair<std::string, Rows>{"隐藏", {{"hidden"}}}));
  EXPECT_EQ(s[3], (std::pair<std::string, Rows>{"空", {}}));
}

TEST(XlsFixtureTest, RawBIFFIsToldByItsFirstRecord) {
  using std::string_literals::operator""s;
  // The bytes are a record id and a length, low byte first: 0x0009 with 4 bytes is BIFF2's BOF,
  // 0x0209 and 0x0409 with 6 are BIFF3's and BIFF4's. The s suffix keeps the zero bytes, where a
  // plain literal would end.
  EXPECT_EQ(DetectFormat("\x09\x00\x04\x00\x02\x00\x10\x00"s, "a.csv"), Format::XLS);
  EXPECT_EQ(DetectFormat("\x09\x02\x06\x00\x00\x00\x10\x00"s, "a"), Format::XLS);
  EXPECT_EQ(DetectFormat("\x09\x04\x06\x00\x00\x00\x10\x00"s, "a.xlsx"), Format::XLS);
  EXPECT_EQ(DetectFormat("\x09\x08\x10\x00\x00\x06\x05\x00"s, "a.csv"), Format::CSV);  // BIFF8 needs its container
  // A tab is 0x09 as well, so the first byte alone cannot decide; here the second byte is the
  // letter n.
  EXPECT_EQ(DetectFormat("\tname,value\n", "a.csv"), Format::CSV);
}

// ----------------------------------------------------------------- records

class RecordsTest : public ::testing::Test {
 protected:
  // Hands a bare workbook stream to readBIFF, with no compound file around it.
  Result<Workbook> read(const std::string& stream, const Limits& l = {}) {
    Workbook wb;
    const detail::Caps caps = detail::resolve(l);
    if (Status s = detail::readBIFF(wb, stream, "book.xls", caps); !s) return fail(s.error());
    return wb;
  }
  // ASSERT macros need a void function, so a failed read is reported with EXPECT and gives no
  // rows; callers must check the size before they index.
  Rows rowsOf(const std::string& body, const std::string& globals = "") {
    auto wb = read(x::workbook(globals, {{"S", body}}));
    EXPECT_TRUE(wb.has_value()) << wb.error().message();
    if (!wb) return {};
    return zrtest::sheetsOf(*wb).at(0).second;
  }
  // An unexpected success returns an empty text, so the caller's comparison fails too instead of
  // asking a good result for its error.
  std::string failure(const std::string& stream, const Limits& l = {}) {
    auto wb = read(stream, l);
    EXPECT_FALSE(wb.has_value());
    return wb ? std::string() : wb.error().message();
  }
  static constexpr const char* kPrefix = "读取 book.xls 失败: ";
};

struct ValueCase {
  const char* name;
  std::string records;
  std::string want;
};

class ValueTest : public RecordsTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueTest, ReadsAsExcelStoresItInXlsx) {
  const Rows rows = rowsOf(GetParam().records);
  // An empty cell may give no row, an empty row or an empty text; all three count as empty here.
  const std::string got = rows.empty() || rows[0].empty() ? "" : rows[0][0];
  EXPECT_EQ(got, GetParam().want);
}

// In an RK value, bit 1 marks an integer in the upper 30 bits, otherwise those are the top bits of
// a double; bit 0 divides by 100. So 1234 << 2 | 3 is 12.34, and 0x405EC000 is the top of 123,
// which bit 0 turns into 1.23. In the MulRK case, cell writes the XF of the first pair, then come
// 7, the second XF, 8 and the last column. A formula result of kind 0 holds no text itself: it
// follows in a STRING record.
INSTANTIATE_TEST_SUITE_P(
    Cells, ValueTest,
    ::testing::Values(
        ValueCase{"WholeNumber", x::number(0, 0, 13000000), "13000000"},
        ValueCase{"Fraction", x::number(0, 0, 0.1), "0.1"},
        ValueCase{"ShortestRoundTrip", x::number(0, 0, 0.1 + 0.2), "0.30000000000000004"},
        ValueCase{"Small", x::number(0, 0, 1e-7), "1E-7"},
        ValueCase{"Huge", x::number(0, 0, 1e20), "1E+20"},
        ValueCase{"BigWhole", x::number(0, 0, 123456789012345), "123456789012345"},
        ValueCase{"NegativeZero", x::number(0, 0, -0.0), "0"},
        ValueCase{"RKInteger", x::rk(0, 0, (1234U << 2) | 2), "1234"},
        ValueCase{"RKIntegerHundredths", x::rk(0, 0, (1234U << 2) | 3), "12.34"},
        ValueCase{"RKNegative", x::rk(0, 0, static_cast<std::uint32_t>(-5 << 2) | 2), "-5"},
        ValueCase{"RKDouble", x::rk(0, 0, 0x3FF80000U), "1.5"},  // high bits of 1.5
        ValueCase{"RKDoubleHundredths", x::rk(0, 0, 0x405EC000U | 1), "1.23"},
        ValueCase{"MulRK",
                  x::cell(0x00BD, 0, 0, x::le32((7U << 2) | 2) + x::le16(0) + x::le32((8U << 2) | 2) + x::le16(1)),
                  "7"},
        ValueCase{"True", x::boolErr(0, 0, 1, false), "1"},
        ValueCase{"False", x::boolErr(0, 0, 0, false), "0"},
        ValueCase{"Null", x::boolErr(0, 0, 0x00, true), "#NULL!"},
        ValueCase{"DivZero", x::boolErr(0, 0, 0x07, true), "#DIV/0!"},
        ValueCase{"Value", x::boolErr(0, 0, 0x0F, true), "#VALUE!"},
        ValueCase{"Ref", x::boolErr(0, 0, 0x17, true), "#REF!"},
        ValueCase{"Name", x::boolErr(0, 0, 0x1D, true), "#NAME?"},
        ValueCase{"Num", x::boolErr(0, 0, 0x24, true), "#NUM!"},
        ValueCase{"NA", x::boolErr(0, 0, 0x2A, true), "#N/A"},
        ValueCase{"FormulaNumber", x::formula(0, 0, x::f64(2469)), "2469"},
        ValueCase{"FormulaBool", x::formula(0, 0, x::special(1, 1)), "1"},
        ValueCase{"FormulaError", x::formula(0, 0, x::special(2, 0x07)), "#DIV/0!"},
        ValueCase{"FormulaEmptyText", x::formula(0, 0, x::special(3)), ""},
        ValueCase{"FormulaText", x::formula(0, 0, x::special(0)) + x::record(0x0207, x::str8("ab")), "ab"},
        // Shared-formula and array records may stand before the STRING.
        ValueCase{"FormulaTextAfterShared",
                  x::formula(0, 0, x::special(0)) + x::record(0x04BC, std::string(10, '\0')) +
                      x::record(0x0207, x::str8("cd")),
                  "cd"},
        // A text result continued: the CONTINUE begins with its flag byte
        // (here 16-bit for the rest).
        ValueCase{"FormulaTextContinued",
                  x::formula(0, 0, x::special(0)) + x::record(0x0207, x::le16(3) + '\0' + "a") +
                      x::record(0x003C, std::string("\x01", 1) + "b" + '\0' + "c" + '\0'),
                  "abc"},
        ValueCase{"Label", x::cell(0x0204, 0, 0, x::le16(2) + '\x01' + "\x2D\x4E\x87\x65"), "中文"},
        ValueCase{"Blank", x::cell(0x0201, 0, 0, ""), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// An SST: counts, then for each string its count, flags and characters.
std::string sst(const std::vector<std::string>& pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The first piece becomes the SST record, the others CONTINUE records. Both counts say 9
    // whatever the pieces hold, so SharedStrings, with 7 strings, also covers a table shorter than
    // announced.
    out += x::record(i == 0 ? 0x00FC : 0x003C, (i == 0 ? x::le32(9) + x::le32(9) : "") + pieces[i]);
  }
  return out;
}

TEST_F(RecordsTest, SharedStrings) {
  // Flag 0x01 means 16-bit characters, 0x04 a phonetic block, 0x08 rich text; 0x0C is the last two
  // together. Run count and phonetic size stand before the characters, their data after: 2 runs of
  // 4 bytes make the 8 R, then 6 P. A CONTINUE that splits characters begins with a fresh flags
  // byte; one that splits runs does not, so z has 4 run bytes in one record and 4 at the very
  // start of the next.
  const std::string globals = sst({
      x::str8("") + x::str8("plain") +
          // 16-bit "中文"
          x::le16(2) + '\x01' + "\x2D\x4E\x87\x65" +
          // rich text: 2 runs after the characters; phonetic block of 6 bytes
          x::le16(2) + '\x0C' + x::le16(2) + x::le32(6) + "ri" + std::string(8, 'R') + std::string(6, 'P') +
          // split: "abc" then the rest in a CONTINUE, 16-bit from there
          x::le16(5) + '\0' + "abc",
      std::string("\x01", 1) + "d" + '\0' + "e" + '\0' +
          // a rich string whose runs cross into the next CONTINUE
          x::le16(1) + '\x08' + x::le16(2) + "z" + std::string(4, 'R'),
      std::string(4, 'R') + x::str8("last"),
  });
  std::string body;
  // An entry skipped by the wrong length would garble those after it.
  for (std::uint32_t i = 0; i < 7; ++i) body += x::labelSST(0, static_cast<std::uint16_t>(i), i);
  EXPECT_EQ(rowsOf(body, globals), (Rows{{"", "plain", "中文", "ri", "abcde", "z", "last"}}));
}

TEST_F(RecordsTest, SheetKindsAndEmbeddedSubstreams) {
  const std::string chartData = x::number(0, 0, 42);
  // One 42 lies in the inner chart, another in the outer one after the inner EOF. The reader has
  // to match BOFs with EOFs; leaving at the first EOF would let the second 42 in.
  const std::string embedded = x::bof(0x0020) + x::bof(0x0020) + chartData + x::eof() + chartData + x::eof();
  auto wb = read(x::workbook(
      "", {
              // DIMENSIONS claims one cell; the cells run past it.
              {"Data", x::record(0x0200, x::le32(0) + x::le32(1) + x::le16(0) + x::le16(1) + x::le16(0)) +
                           x::number(0, 0, 1) + embedded + x::number(2, 3, 2)},
              {"Chart", x::bof(0x0020) + chartData + x::eof() + chartData, 2, 0x0020},
              {"Module", chartData, 6},
              {"Macro", x::number(0, 1, 3), 1, 0x0040},
          }));
  ASSERT_TRUE(wb.has_value()) << wb.error().message();
  // A chart sheet is listed with no rows, a module is not listed, and a macro sheet is read as a
  // worksheet. Gaps are filled: the 2 in column 3 follows three empty texts.
  EXPECT_EQ(zrtest::sheetsOf(*wb), (Sheets{{"Data", {{"1"}, {}, {"", "", "", "2"}}},
                                           {"Chart", {}},
                                           {"Macro", {{"", "3"}}}}));
}

TEST_F(RecordsTest, BrokenStreamsAreClearErrors) {
  const std::string good = x::workbook("", {{"S", x::number(0, 0, 1)}});
  const std::string broken = std::string(kPrefix) + "旧版 Excel (.xls) 文件已损坏（";
  struct Case {
    const char* name;
    std::string stream;
    std::string reason;
  };
  // A BOF takes 4 + 16 = 20 bytes, so GlobalsCut at 30 ends inside the BOUNDSHEET; SheetCut drops
  // the 4 bytes of the last EOF. In SheetAtNoBOF the globals take 20 + 13 + 4 = 37 bytes, so
  // position 37 is inside the stream but holds an EOF. SSTCut announces 5 characters and holds 2.
  const std::vector<Case> cases = {
      {"Empty", "", "缺少起始记录"},
      {"NoBOF", x::number(0, 0, 1), "缺少起始记录"},
      {"GlobalsCut", good.substr(0, 30), "工作簿的全局记录没有结束记录，文件可能不完整"},
      {"SheetCut", good.substr(0, good.size() - 4), "工作表 \"S\" 没有结束记录，文件可能不完整"},
      {"SheetPastEnd",
       x::bof(0x0005) + x::record(0x0085, x::le32(9999) + std::string("\0\0\1\0S", 5)) + x::eof(),
       "工作表 \"S\" 的位置超出工作簿流"},
      {"SheetAtNoBOF",
       // The sheet's position names the second EOF.
       x::bof(0x0005) + x::record(0x0085, x::le32(37) + std::string("\0\0\1\0S", 5)) + x::eof() + x::eof(),
       "工作表的起始记录无效"},
      {"SSTCut", x::bof(0x0005) + x::record(0x00FC, x::le32(1) + x::le32(1) + x::le16(5) + '\0' + "ab") + x::eof(),
       "共享字符串表不完整"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(c.stream), broken + c.reason + "），请在 Excel 中另存为 .xlsx 后重试") << c.name;
  }
  // Record 0x002F is FILEPASS: the workbook is encrypted, not damaged, so the message differs from
  // the ones above.
  EXPECT_EQ(failure(x::workbook(x::record(0x002F, std::string(6, '\0')), {})),
            std::string(kPrefix) + "旧版 Excel (.xls) 工作簿已加密，请去除密码并在 Excel 中另存为 .xlsx 后重试");
}

TEST_F(RecordsTest, LimitsAreClearErrors) {
  Limits cells;
  cells.MaxCells = 3;
  // Only 2 cells are stored, yet the limit of 3 is exceeded: they make a row of 1 and a row of 6,
  // and the limit is on the sheet as built.
  EXPECT_EQ(failure(x::workbook("", {{"S", x::number(0, 0, 1) + x::number(1, 5, 2)}}), cells),
            std::string(kPrefix) + "单元格数量超过上限 3");
  // The shared string table is held to MaxCells too, and by itself: this workbook has no sheets.
  EXPECT_EQ(failure(x::workbook(sst({x::str8("a") + x::str8("b") + x::str8("c") + x::str8("d")}), {}), cells),
            std::string(kPrefix) + "共享字符串数量超过上限 3");
  Limits bytes;
  bytes.MaxCellBytes = 4;
  EXPECT_EQ(failure(x::workbook(sst({x::str8("abcde")}), {}), bytes),
            std::string(kPrefix) + "共享字符串第 1 项的内容超过上限 4 字节");
  // The text comes in the STRING record, but the message must name the formula's cell, counted
  // from 1 instead of 0.
  EXPECT_EQ(failure(x::workbook("", {{"S", x::formula(1, 2, x::special(0)) + x::record(0x0207, x::str8("abcde"))}}), bytes),
            std::string(kPrefix) + "工作表 \"S\" 第 2 行第 3 列的内容超过上限 4 字节");
}

// Byte strings of an Excel 95 workbook in the code page its CODEPAGE names.
TEST_F(RecordsTest, CodePages) {
  struct Case {
    std::uint16_t codePage;
    std::string bytes;
    std::string want;  // empty: refused
  };
  // In multi-byte pages a second byte can look like ASCII: Johab's D0 65 ends in the code of the
  // letter e. Such text has to be decoded as a whole.
  const std::vector<Case> cases = {
      {1252, "\xE4", "ä"},
      {1251, "\xC6", "Ж"},
      {10000, "\x8A", "ä"},                  // Mac Roman
      {10001, "\x93\xFA\x96\x7B", "日本"},   // Mac Japanese
      {10007, "\x86", "Ж"},                  // Mac Cyrillic
      {10029, "\x84", "Ą"},                  // Mac Central European
      {1361, "\xD0\x65\x8B\x69", "한글"},    // Johab
      {936, "\xD6\xD0\xCE\xC4", "中文"},
      {1234, "\xE4", ""},
      {10009, "\xE4", ""},
  };
  for (const auto& c : cases) {
    // Version 0x0500 makes a label a count and plain bytes, with no flags byte as in BIFF8.
    auto wb = read(x::workbook(
        x::record(0x0042, x::le16(c.codePage)),
        {{"S", x::cell(0x0204, 0, 0, x::le16(static_cast<std::uint16_t>(c.bytes.size())) + c.bytes) +
                   x::cell(0x0204, 0, 1, x::le16(2) + "ok")}},
        0x0500));
    if (c.want.empty()) {
      ASSERT_FALSE(wb.has_value()) << c.codePage;
      EXPECT_EQ(wb.error().message(), std::string(kPrefix) + "旧版 Excel (.xls) 文件的文本使用了不支持的代码页 " +
                                          std::to_string(c.codePage) + "，请在 Excel 中另存为 .xlsx 后重试");
      continue;
    }
    ASSERT_TRUE(wb.has_value()) << c.codePage << ": " << wb.error().message();
    EXPECT_EQ(zrtest::sheetsOf(*wb), (Sheets{{"S", {{c.want, "ok"}}}})) << c.codePage;
  }
  // Texts that are all ASCII need no code page, known or not.
  auto wb = read(x::workbook(x::record(0x0042, x::le16(1234)), {{"S", x::cell(0x0204, 0, 0, x::le16(2) + "ok")}}, 0x0500));
  ASSERT_TRUE(wb.has_value()) << wb.error().message();
  EXPECT_EQ(zrtest::sheetsOf(*wb), (Sheets{{"S", {{"ok"}}}}));
  // A sheet name needs it as much as a cell.
  wb = read(x::workbook(x::record(0x0042, x::le16(1234)), {{"\xE4", ""}}, 0x0500));
  ASSERT_FALSE(wb.has_value());
  EXPECT_EQ(wb.error().message(), std::string(kPrefix) + "旧版 Excel (.xls) 文件的文本使用了不支持的代码页 1234，请在 Excel 中另存为 .xlsx 后重试");
}

TEST_F(RecordsTest, RowsMetAgainAreMergedCellByCell) {
  // Cells of two rows taking turns far out: each merge sets one cell.
  std::string body;
  for (int i = 0; i < 200; ++i) body += x::number(static_cast<std::uint16_t>(i % 2), 255, i);
  // Going back to a lower column must neither shorten the row nor clear column 255.
  body += x::number(0, 3, 7);
  const Rows rows = rowsOf(body);
  ASSERT_EQ(rows.size(), 2U);
  ASSERT_EQ(rows[0].size(), 256U);
  ASSERT_EQ(rows[1].size(), 256U);
  EXPECT_EQ(rows[0][255], "198");
  EXPECT_EQ(rows[0][3], "7");
  EXPECT_EQ(rows[1][255], "199");
  EXPECT_EQ(rows[1][3], "");
}

// Two BOUNDSHEET entries (or more) at one sheet's records.
std::string sharedSheet(int entries, const std::string& body) {
  std::string sheets;
  for (int i = 0; i < entries; ++i) {
    // The offset is 0 for now, because the sheet's place is known only once the globals are
    // complete.
    sheets += x::record(0x0085, x::le32(0) + '\0' + '\0' + '\x01' + '\0' + static_cast<char>('A' + i));
  }
  const std::string globals = x::bof(0x0005) + sheets + x::eof();
  std::string out = globals + x::bof(0x0010) + body + x::eof();
  for (int i = 0; i < entries; ++i) {
    // The offset field of entry i lies after the 20-byte BOF, i records of 4 + 9 bytes and its own
    // 4-byte header: 20 + 13 + 4 = 37 for i = 1. The replacement is as long as the placeholder, so
    // nothing moves.
    out.replace(x::bof(0x0005).size() + i * (4 + 9) + 4, 4, x::le32(static_cast<std::uint32_t>(globals.size())));
  }
  return out;
}

TEST_F(RecordsTest, SheetsAtOneOffsetAreReadOnce) {
  // 3 entries at 300 records: walking them once per entry costs 900.
  std::string body;
  for (int i = 0; i < 299; ++i) body += x::record(0x0208, "");
  body += x::number(1, 1, 5);
  Limits work;
  // Enough for one walk over the 300 records, but not for two.
  work.MaxWork = 500;
  auto wb = read(sharedSheet(3, body), work);
  ASSERT_TRUE(wb.has_value()) << wb.error().message();
  EXPECT_EQ(zrtest::sheetsOf(*wb), (Sheets{{"A", {{}, {"", "5"}}}, {"B", {{}, {"", "5"}}}, {"C", {{}, {"", "5"}}}}));
  // The copies are cells like any other.
  Limits cells;
  cells.MaxCells = 8;
  EXPECT_EQ(failure(sharedSheet(3, body), cells), std::string(kPrefix) + "单元格数量超过上限 8");
}

TEST_F(RecordsTest, WorkIsCharged) {
  const std::string work = "读取所需的工作量超过上限 100（同一内容被反复引用或重复出现），文件结构异常";
  Limits l;
  l.MaxWork = 100;
  // Records walked, over sheets at different offsets.
  std::string body;
  // 60 records in one sheet are below 100, 120 in two are not, so the count has to run on from
  // sheet to sheet.
  for (int i = 0; i < 60; ++i) body += x::record(0x0208, "");
  EXPECT_EQ(failure(x::workbook("", {{"S", body}, {"T", body}}), l), std::string(kPrefix) + work);
  // Cells merged into rows met before.
  std::string turns;
  // The 60 records would fit by themselves; going back to a row met before has to cost extra to
  // pass 100.
  for (int i = 0; i < 60; ++i) turns += x::number(static_cast<std::uint16_t>(i % 2), 0, i);
  EXPECT_EQ(failure(x::workbook("", {{"S", turns}}), l), std::string(kPrefix) + work);
  // A NUMBER record is 4 + 6 + 8 = 18 bytes, so this keeps the first 30 cells, which stay within
  // the limit.
  EXPECT_TRUE(read(x::workbook("", {{"S", turns.substr(0, 30 * 18)}}), l).has_value());
}

// ------------------------------------------------------------- container

class ContainerTest : public ::testing::Test {
 protected:
  // 79 bytes, 37 of globals and 42 of sheet. That is under 4096, so compoundFile puts it in the
  // mini stream, in two 64-byte sectors.
  static std::string stream() { return x::workbook("", {{"S", x::number(0, 0, 7)}}); }
  static Sheets want() { return {{"S", {{"7"}}}}; }
  std::string failure(const std::string& file) {
    auto wb = ReadMemory(file, "book.xls");
    EXPECT_FALSE(wb.has_value());
    return wb ? std::string() : wb.error().message();
  }
  static std::string broken(const std::string& why) {
    return "读取 book.xls 失败: 旧版 Excel (.xls) 文件已损坏（" + why + "），请在 Excel 中另存为 .xlsx 后重试";
  }
  // Overwrites 4 bytes in place, so the other offsets in the file stay right.
  static void put32(std::string& s, std::size_t at, std::uint32_t v) { s.replace(at, 4, x::le32(v)); }
  zrtest::TempDir dir_;
};

TEST_F(ContainerTest, FindsTheWorkbookStreamWhateverItsCaseAndSize) {
  // A big stream padded past the mini-stream cutoff with a record no reader knows.
  const std::string big = x::workbook("", {{"S", x::record(0x1234, std::string(5000, 'p')) + x::number(0, 0, 7)}});
  const std::string small = stream();
  for (const char* name : {"Workbook", "Book", "WORKBOOK", "BOOK", "book"}) {
    for (const std::string* data : {&small, &big}) {
      for (auto layout : {x::Layout::Contiguous, x::Layout::Reversed, x::Layout::Interleaved}) {
        // Other comes first, so the workbook is not the first stream in the directory. Filler is a
        // second large stream: without it Interleaved would have nothing to take turns with.
        const std::string file =
            x::compoundFile({{"Other", "x"}, {name, *data}, {"Filler", std::string(5000, 'f')}}, layout);
        // From memory (the caller's bytes, never changed) and from a file
        // (our own bytes, where an ascending chain is put together in place).
        const std::string path = dir_.file("book.xls");
        zrtest::writeBytes(path, file);
        for (bool fromFile : {false, true}) {
          auto wb = fromFile ? Read(path) : ReadMemory(file, "book.xls");
          ASSERT_TRUE(wb.has_value()) << name << ": " << wb.error().message();
          EXPECT_EQ(zrtest::sheetsOf(*wb), want()) << name << " size " << data->size();
        }
      }
    }
  }
}

TEST_F(ContainerTest, FourKilobyteSectors) {
  // Version 4: sector n at (n + 1) * 4096, the header padded to one sector.
  const std::string big = x::workbook("", {{"S", x::record(0x1234, std::string(9000, 'p')) + x::number(0, 0, 7)}});
  const std::string small = stream();
  // The big stream has 9083 bytes, three sectors, so its chain has links to follow. The small one
  // still goes to the mini stream: the cutoff stays 4096.
  for (const std::string* data : {&small, &big}) {
    for (auto layout : {x::Layout::Contiguous, x::Layout::Reversed, x::Layout::Interleaved}) {
      const std::string file =
          x::compoundFile({{"Other", "x"}, {"Workbook", *data}, {"Filler", std::string(5000, 'f')}}, layout, 4096);
      const std::string path = dir_.file("book.xls");
      zrtest::writeBytes(path, file);
      for (bool fromFile : {false, true}) {
        auto wb = fromFile ? Read(path) : ReadMemory(file, "book.xls");
        ASSERT_TRUE(wb.has_value()) << data->size() << ": " << wb.error().message();
        EXPECT_EQ(zrtest::sheetsOf(*wb), want()) << "size " << data->size();
      }
    }
  }
  // The sector count: a stream ending in the file's last, short sector.
  std::string file = x::compoundFile({{"Workbook", big}}, x::Layout::Contiguous, 4096);
  // The last sector holds 9083 - 8192 = 891 bytes of the stream; the other 3205 are cut. If the
  // size were a multiple of 4096, this would cut a whole sector of data.
  file.resize(file.size() - (4096 - big.size() % 4096));
  auto wb = ReadMemory(file, "book.xls");
  ASSERT_TRUE(wb.has_value()) << wb.error().message();
  EXPECT_EQ(zrtest::sheetsOf(*wb), want());
  file.resize(file.size() - 1);
  EXPECT_EQ(failure(file), broken("流的内容超出文件末尾"));
}

TEST_F(ContainerTest, SizeNeedNotBeAMultipleOfTheSectorSize) {
  const std::string data = x::workbook("", {{"S", x::record(0x1234, std::string(5000, 'p')) + x::number(0, 0, 7)}});
  std::string file = x::compoundFile({{"Workbook", data}});
  // The last sector holds the stream's tail and padding: cut the padding.
  const std::size_t padding = (512 - data.size() % 512) % 512;
  // Without padding the cut below would remove nothing and the test would prove nothing.
  ASSERT_GT(padding, 0U);
  file.resize(file.size() - padding);
  auto wb = ReadMemory(file, "book.xls");
  ASSERT_TRUE(wb.has_value()) << wb.error().message();
  EXPECT_EQ(zrtest::sheetsOf(*wb), want());
  // Cutting into the stream itself is an error.
  file.resize(file.size() - 1);
  EXPECT_EQ(failure(file), broken("流的内容超出文件末尾"));
}

TEST_F(ContainerTest, BrokenContainersAreClearErrors) {
  const std::string big = x::workbook("", {{"S", x::record(0x1234, std::string(5000, 'p'))}});
  const std::string small = x::compoundFile({{"Workbook", stream()}});
  const std::string large = x::compoundFile({{"Workbook", big}});
  // Large: sectors 3.. hold the stream, directory entry 1 at 1024 + 128.
  struct Case {
    const char* name;
    std::string file;
    std::string want;
  };
  std::vector<Case> cases;
  auto patched = [](std::string f, std::size_t at, std::uint32_t v) {
    put32(f, at, v);
    return f;
  };
  cases.push_back({"Header", small.substr(0, 300), broken("文件头不完整")});
  // The low half keeps the byte order mark 0xFFFE; the high half sets the sector shift to 10, that
  // is 1024 bytes, where 9 and 12 are the valid shifts.
  cases.push_back({"SectorShift", patched(small, 0x1C, 0x000AFFFE), broken("扇区大小无效")});
  cases.push_back({"FATPastEnd", patched(small, 0x4C, 5000), broken("FAT 扇区超出文件范围")});
  // The mini FAT's sector, all free (no small streams) but its last entry,
  // read as a DIFAT sector that names itself as the next one.
  cases.push_back({"DIFATLoop", patched(patched(large, 0x44, 2), 512 * 3 + 127 * 4, 2),
                   broken("DIFAT 链超出文件范围或成环")});
  // The FAT starts at 512 with 4 bytes per sector, so this makes the directory's sector 1 follow
  // itself.
  cases.push_back({"DirectoryLoop", patched(small, 512 + 4 * 1, 1), broken("目录扇区链超出文件范围或成环")});
  // Sector 4 points back to sector 3, so the chain runs 3, 4, 3 without end.
  cases.push_back({"StreamLoop", patched(large, 512 + 4 * 4, 3), broken("扇区链超出文件范围或成环")});
  cases.push_back({"StreamSectorPastEnd", patched(large, 512 + 4 * 3, 4000), broken("扇区链超出文件范围或成环")});
  // Byte 120 of a directory entry is the stream size, here claimed to be 1 GiB while the chain
  // stays intact.
  cases.push_back({"StreamSizePastFile", patched(large, 1024 + 128 + 120, 1U << 30), broken("流的大小超出文件范围")});
  // Sector 2 is the mini FAT's only sector; its FAT entry now names itself.
  cases.push_back({"MiniFATLoop", patched(small, 512 + 4 * 2, 2), broken("迷你 FAT 链超出文件范围或成环")});
  // The root entry gets name length 0 and type 1, a storage, in place of type 5, the root.
  cases.push_back({"NoRoot", patched(small, 1024 + 64, 0x00010000), broken("没有根目录项")});
  for (const auto& c : cases) EXPECT_EQ(failure(c.file), c.want) << c.name;
}

TEST_F(ContainerTest, OtherCompoundFilesAreNamed) {
  EXPECT_EQ(failure(x::compoundFile({{"WordDocument", "x"}})),
            "读取 book.xls 失败: 文件是 OLE2 复合文档但不含 Excel 工作簿（可能是其他 Office 文件），请在 Excel 中另存为 .xlsx 后重试");
  // A password-protected .xlsx is a compound file with these two streams, so the message speaks of
  // encryption instead of a missing workbook.
  EXPECT_EQ(failure(x::compoundFile({{"EncryptionInfo", "x"}, {"EncryptedPackage", "y"}})),
            "读取 book.xls 失败: 工作簿已加密，请去除密码后另存为 .xlsx");
}

TEST_F(ContainerTest, EveryByteChangedIsAResultOrAnError) {
  const std::string good = x::compoundFile({{"Workbook", stream()}});
  // Changes one byte at a time, at each third position of the 2560-byte file. A change in padding
  // can still read well, so success is accepted; an error has to carry the usual prefix.
  for (std::size_t i = 0; i < good.size(); i += 3) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x5A);
    auto wb = ReadMemory(bad, "bad.xls");
    if (!wb) {
      EXPECT_TRUE(wb.error().message().starts_with("读取 bad.xls 失败: ")) << wb.error().message();
    }
  }
}

}  // namespace
}  // namespace zururirodo::sheetread
