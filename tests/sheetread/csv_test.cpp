// CSV parsing as Go's encoding/csv does it (the reader the design's texts
// come from): records, quoting, line ends, and the exact error texts with
// their 1-based line and byte-column numbers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>

#include "sheetread/sheet_matchers.h"
#include "sheetread/sheetread.h"
#include "sheetread/zip_builder.h"

namespace zururirodo::sheetread {
namespace {

using zrtest::Rows;

// One input and its outcome. Whether error is empty picks the branch in MatchesGo, so failing
// cases leave want as {} and it is never compared.
struct CsvCase {
  // Becomes the last part of the test's name, so GoogleTest needs it unique within the suite and
  // made of letters, digits and underscores.
  const char* name;
  std::string input;
  // Rows may differ in length: FieldCounts expects 3, 1 and 2 fields with no padding. A line with
  // nothing on it gives no row, but a line holding one space does.
  Rows want;
  std::string error;  // when set, the whole read fails with this text
};

class CsvTest : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvTest, MatchesGo) {
  const auto& c = GetParam();
  auto wb = ReadMemory(c.input, "metrics.csv");
  if (!c.error.empty()) {
    ASSERT_FALSE(wb.has_value()) << "read succeeded";
    // The whole text is compared, so a parse error must come back without the "读取 … 失败: " prefix
    // that LimitsApply expects on limit errors.
    EXPECT_EQ(wb.error().message(), c.error);
    return;
  }
  ASSERT_TRUE(wb.has_value()) << wb.error().message();
  // Input without any record still has to give one sheet, with no rows. The assertion also stops
  // the test before the indexing below.
  ASSERT_EQ(wb->Sheets.size(), 1U);
  EXPECT_EQ(wb->Sheets[0].Name, "CSV");
  EXPECT_EQ(zrtest::sheetsOf(*wb)[0].second, c.want);
}

// Expected when a quoted field is followed by something other than a comma, another quote or a
// line end, or when the input ends before the closing quote.
const std::string kQuoteErr = "extraneous or missing \" in quoted-field";
// Expected when a quote turns up in a field that did not begin with one.
const std::string kBareErr = "bare \" in non-quoted field";

INSTANTIATE_TEST_SUITE_P(
    Go, CsvTest,
    ::testing::Values(
        CsvCase{"Simple", "a,b,c\n", {{"a", "b", "c"}}, ""},
        CsvCase{"CRLF", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}, ""},
        CsvCase{"BareCR", "a,b\rc,d\r\n", {{"a", "b\rc", "d"}}, ""},
        CsvCase{"NoEOL", "a,b,c", {{"a", "b", "c"}}, ""},
        CsvCase{"MultiLine",
                "\"two\nline\",\"one line\",\"three\nline\nfield\"",
                {{"two\nline", "one line", "three\nline\nfield"}},
                ""},
        CsvCase{"BlankLines", "a,b,c\n\nd,e,f\n\n", {{"a", "b", "c"}, {"d", "e", "f"}}, ""},
        CsvCase{"OnlyLineEnds", "\r\n\r\n\n\r\n", {}, ""},
        CsvCase{"Empty", "", {}, ""},
        CsvCase{"LeadingSpaceKept", " a,  b,   c\n", {{" a", "  b", "   c"}}, ""},
        CsvCase{"BlankOnlyLineIsARecord", "a\n \nb", {{"a"}, {" "}, {"b"}}, ""},
        CsvCase{"NoComments", "#1,2,3\na,b,c", {{"#1", "2", "3"}, {"a", "b", "c"}}, ""},
        CsvCase{"FieldCounts", "a,b,c\nd\ne,f", {{"a", "b", "c"}, {"d"}, {"e", "f"}}, ""},
        CsvCase{"TrailingComma", "a,b,c,\n", {{"a", "b", "c", ""}}, ""},
        CsvCase{"EmptyFields", ",,\n\"\",\"\"\n", {{"", "", ""}, {"", ""}}, ""},
        CsvCase{"Quotes", "\"a,a\",\"b\"\"bb\",\"\"\"\"", {{"a,a", "b\"bb", "\""}}, ""},
        CsvCase{"EvenQuotes", "\"\"\"\"\"\"\"\"", {{"\"\"\""}}, ""},
        CsvCase{"CRLFInQuotedField", "A,\"Hello\r\nHi\",B\r\n", {{"A", "Hello\nHi", "B"}}, ""},
        // Only the last "\r\n" of a line end is turned into "\n".
        CsvCase{"CRCRLFInQuotedField", "\"x\r\r\ny\"", {{"x\r\ny"}}, ""},
        CsvCase{"TrailingCR", "field1,field2\r", {{"field1", "field2"}}, ""},
        CsvCase{"QuotedTrailingCR", "\"field\"\r", {{"field"}}, ""},
        CsvCase{"FieldCRCR", "field\r\rfield\r\r", {{"field\r\rfield\r"}}, ""},
        CsvCase{"FieldCRCRLF", "field\r\r\nfield\r\r\n", {{"field\r"}, {"field\r"}}, ""},
        CsvCase{"FieldCRCRLFCRCR",
                "field\r\r\n\r\rfield\r\r\n\r\r",
                {{"field\r"}, {"\r\rfield\r"}, {"\r"}},
                ""},
        CsvCase{"BinaryBlob", "x09\x41\xb4\x1c,aktau", {{"x09A\xb4\x1c", "aktau"}}, ""},
        CsvCase{"BadDoubleQuotes", "a\"\"b,c", {}, "parse error on line 1, column 2: " + kBareErr},
        CsvCase{"BadBareQuote", "a \"word\",\"b\"", {}, "parse error on line 1, column 3: " + kBareErr},
        CsvCase{"BadTrailingQuote", "\"a word\",b\"", {}, "parse error on line 1, column 11: " + kBareErr},
        CsvCase{"BareQuoteAfterComma", "abc,de\"f", {}, "parse error on line 1, column 7: " + kBareErr},
        // Columns count bytes: each Chinese character is three.
        CsvCase{"BareQuoteAfterChinese", "名称,类\"型", {}, "parse error on line 1, column 11: " + kBareErr},
        CsvCase{"ExtraneousQuote", "\"a \"word\",\"b\"", {}, "parse error on line 1, column 4: " + kQuoteErr},
        CsvCase{"StartLine1",
                "a,\"b\nc\"d,e",
                {},
                "record on line 1; parse error on line 2, column 2: " + kQuoteErr},
        CsvCase{"StartLine2",
                "a,b\n\"d\n\n,e",
                {},
                "record on line 2; parse error on line 4, column 3: " + kQuoteErr},
        CsvCase{"BareQuoteAfterMultiLineField",
                "x\n\"a\nb\",c\"d",
                {},
                "record on line 2; parse error on line 3, column 5: " + kBareErr},
        CsvCase{"QuotedTrailingCRCR", "\"field\"\r\r", {}, "parse error on line 1, column 7: " + kQuoteErr},
        CsvCase{"QuoteWithTrailingCRLF", "\"foo\"bar\"\r\n", {}, "parse error on line 1, column 5: " + kQuoteErr},
        CsvCase{"OddQuotes", "\"\"\"\"\"\"\"", {}, "parse error on line 1, column 8: " + kQuoteErr},
        CsvCase{"UnterminatedAtEOF", "a,\"bc", {}, "parse error on line 1, column 6: " + kQuoteErr},
        // An error anywhere fails the whole file; nothing read before it is kept.
        CsvCase{"ErrorAfterGoodRecords", "a,b\nc,d\ne\"", {}, "parse error on line 3, column 2: " + kBareErr}),
    [](const auto& info) { return std::string(info.param.name); });

// There is no error field because undecodable bytes are not a failure here: each input must read
// successfully.
struct EncodingCase {
  const char* name;
  std::string input;
  Rows want;
};

class CsvEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(CsvEncodingTest, DecodesToUTF8) {
  const auto& c = GetParam();
  auto wb = ReadMemory(c.input, "x.csv");
  ASSERT_TRUE(wb.has_value()) << wb.error().message();
  EXPECT_EQ(zrtest::sheetsOf(*wb)[0].second, c.want);
}

// The literals with "\xBF" "b" are split on purpose: a hex escape takes in as many hex digits as
// follow, so an unsplit b would become part of the escape. GB18030Quoted expects one field, since
// its comma lies between the quotes.
INSTANTIATE_TEST_SUITE_P(
    Encodings, CsvEncodingTest,
    ::testing::Values(
        EncodingCase{"BOMRemoved", "\xEF\xBB\xBF名称,值\n", {{"名称", "值"}}},
        EncodingCase{"OnlyTheLeadingBOM", "a,\xEF\xBB\xBF" "b\n", {{"a", "\xEF\xBB\xBF" "b"}}},
        // "名称,值" and a four-byte GB18030 sequence (U+20000).
        EncodingCase{"GB18030", "\xC3\xFB\xB3\xC6,\xD6\xB5,\x95\x32\x82\x36\n",
                     {{"名称", "值", "\xF0\xA0\x80\x80"}}},
        // The GB18030 byte-order mark decodes to U+FEFF and is removed too.
        EncodingCase{"GB18030WithBOM", "\x84\x31\x95\x33\xC3\xFB\xB3\xC6\n", {{"名称"}}},
        // Neither UTF-8 nor GB18030: the bytes stay as they are.
        EncodingCase{"UndecodableKept", "a,\xFF\xFE\n", {{"a", "\xFF\xFE"}}},
        // Quote bytes inside a decoded text keep their meaning.
        EncodingCase{"GB18030Quoted", "\"\xC3\xFB,\xB3\xC6\"\n", {{"名,称"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST has no parameter. It is registered as CsvTest, while the table above runs as
// Go/CsvTest, so a filter on CsvTest.* selects only the plain ones.
TEST(CsvTest, ExtensionSelectsCSVIgnoringCase) {
  zrtest::TempDir dir;
  for (const char* name : {"a.csv", "b.CSV", "c.Csv"}) {
    zrtest::writeBytes(dir.file(name), "x,y\n");
    auto wb = Read(dir.file(name));
    ASSERT_TRUE(wb.has_value()) << name << ": " << wb.error().message();
    // The sheet is called CSV whatever the file's name. The extra parentheses keep the macro from
    // splitting the braced list at its commas.
    EXPECT_EQ(zrtest::sheetsOf(*wb), (zrtest::Sheets{{"CSV", {{"x", "y"}}}})) << name;
  }
}

TEST(CsvTest, PipesAreRead) {
  // Process substitution hands over a pipe, which cannot be read at offsets.
  zrtest::TempDir dir;
  const std::string fifo = dir.file("piped.csv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO blocks until the other end is opened too, so writing and reading on one thread
  // would hang. The stream closes when the lambda ends, which gives the reader its end of file.
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    out << "a,\"b\nc\"\r\n";
  });
  auto wb = Read(fifo);
  // Join before any assertion: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable terminates the process.
  writer.join();
  ASSERT_TRUE(wb.has_value()) << wb.error().message();
  EXPECT_EQ(zrtest::sheetsOf(*wb), (zrtest::Sheets{{"CSV", {{"a", "b\nc"}}}}));
}

// Each block changes one field of a fresh Limits, so the other limits keep their defaults and
// cannot cause the failure.
TEST(CsvTest, LimitsApply) {
  Limits cells;
  cells.MaxCells = 5;
  auto wb = ReadMemory("a,b\nc,d\n", "x.csv", cells);
  ASSERT_FALSE(wb.has_value());
  // The message repeats both the name passed to ReadMemory and the configured limit, so changing
  // either above means changing this text.
  EXPECT_EQ(wb.error().message(), "读取 x.csv 失败: 单元格数量超过上限 5");

  Limits bytes;
  bytes.MaxCellBytes = 3;
  // "abcd" is 4 bytes on one line. The quoted field is 5 bytes counting its newline, though
  // neither of its lines holds more than 2 bytes of text, so the limit must apply to the field as
  // a whole.
  for (const char* input : {"abcd,x\n", "x\n\"ab\ncd\"\n"}) {
    auto r = ReadMemory(input, "x.csv", bytes);
    ASSERT_FALSE(r.has_value()) << input;
    // Only the opening and the limit clause are checked, which leaves the position between them
    // free to differ for the two inputs.
    EXPECT_TRUE(r.error().message().starts_with("读取 x.csv 失败: 第 ")) << r.error().message();
    EXPECT_NE(r.error().message().find("字段超过上限 3 字节"), std::string::npos);
  }

  Limits size;
  // The input is 6 bytes long. For CSV this limit is reported as the file's size, whereas the zip
  // bomb fixture expects a message about unpacked content.
  size.MaxTotalBytes = 4;
  auto big = ReadMemory("a,b,c\n", "x.csv", size);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message(), "读取 x.csv 失败: 文件大小超过上限 4 字节");
}

}  // namespace
}  // namespace zururirodo::sheetread
