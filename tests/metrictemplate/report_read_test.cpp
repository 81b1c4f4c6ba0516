// The report read back: what explain-error decodes.
#include "metrictemplate/internal/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "metrictemplate/normalize.h"
#include "support/scratch.h"

namespace zururirodo::metrictemplate {
namespace {

using ::testing::ElementsAre;

// An unexpected success comes back as an empty string, so a comparison with the expected error
// text fails readably and error() is not called on a result that holds a value.
template <class T>
std::string messageOf(const Result<T>& r) {
  return r ? "" : r.error().message();
}

TEST(DecodeReport, KnownKeysAnyCase) {
  // Report keys match whatever their case, at the top level (OUTPUTPATH) and in nested records
  // (NAME, ROW). A null leaves the field at its default, and unknown keys are skipped whatever
  // they hold, here an object at the top level and a number inside a diagnostic.
  auto r = decodeReport(R"({
    "inputPath":"in.xlsx","OUTPUTPATH":"o.xlsx","reportPath":null,"headerRow":3,
    "ErrorRowCount":2,"needsReviewCount":1,"mappedColumns":{"指标名":"名称","Name":"名称"},
    "droppedColumns":["备注"],"requiredBizAttrs":["区域"],"remoteLookups":{"datasetSearch":2},
    "sheets":[{"NAME":"原子指标模板","outputRowCount":4,"errorrowcount":2}],
    "diagnostics":[{"Code":"TEMPLATE_REQUIRED_VALUE","severity":"error","sheet":"S","ROW":7,
      "column":"名称","message":"缺失","expected":"必填","example":"x","extra":1}, null],
    "notes":["n1"],"unknown":{"deep":[1,2]},"valid":false})");
  ASSERT_TRUE(r.has_value()) << messageOf(r);
  EXPECT_EQ(r->InputPath, "in.xlsx");
  EXPECT_EQ(r->OutputPath, "o.xlsx");
  EXPECT_EQ(r->ReportPath, "");
  EXPECT_EQ(r->HeaderRow, 3);
  EXPECT_EQ(r->ErrorRowCount, 2);
  EXPECT_EQ(r->NeedsReviewCount, 1);
  EXPECT_EQ(r->MappedColumns.size(), 2u);  // map keys are data, not matched by case
  EXPECT_THAT(r->DroppedColumns, ElementsAre("备注"));
  ASSERT_TRUE(r->RequiredBizAttrs.has_value());
  EXPECT_THAT(*r->RequiredBizAttrs, ElementsAre("区域"));
  EXPECT_EQ(r->RemoteLookups.at("datasetSearch"), 2);
  ASSERT_EQ(r->Sheets.size(), 1u);
  EXPECT_EQ(r->Sheets[0].Name, "原子指标模板");
  EXPECT_EQ(r->Sheets[0].ErrorRowCount, 2);
  ASSERT_EQ(r->Diagnostics.size(), 2u);
  EXPECT_EQ(r->Diagnostics[0].Code, "TEMPLATE_REQUIRED_VALUE");
  EXPECT_EQ(r->Diagnostics[0].Row, 7);
  EXPECT_EQ(r->Diagnostics[0].Example, "x");
  EXPECT_EQ(r->Diagnostics[1].Code, "");  // null item: an empty record
  EXPECT_THAT(r->Notes, ElementsAre("n1"));
}

TEST(DecodeReport, SavedCheckResultNullAndDuplicates) {
  // A saved check result: its diagnostics are read, its summary is not a
  // report key.
  auto check = decodeReport(R"({"command":"template.normalize.check",
    "diagnostics":[{"code":"C","severity":"error"}],"errorCodes":["C"],"schemaVersion":"1.1",
    "summary":{"errorRowCount":5},"valid":false})");
  ASSERT_TRUE(check.has_value()) << messageOf(check);
  ASSERT_EQ(check->Diagnostics.size(), 1u);
  // The 5 sits inside "summary", so it must not reach the top-level count. ErrorCount still gives
  // 1 below, which means a diagnostic of severity error counts even when the row count is 0.
  EXPECT_EQ(check->ErrorRowCount, 0);
  EXPECT_EQ(ErrorCount(*check), 1);

  // A document that is just null decodes to an empty report, not to a failure. RequiredBizAttrs
  // stays unset, which is a different state from an empty list.
  auto null = decodeReport("null");
  ASSERT_TRUE(null.has_value());
  EXPECT_TRUE(null->Diagnostics.empty());
  EXPECT_FALSE(null->RequiredBizAttrs.has_value());

  // A negative zero is the integer 0.
  auto zero = decodeReport(R"({"headerRow":-0,"errorRowCount":-0,"diagnostics":[{"row":-0}]})");
  ASSERT_TRUE(zero.has_value()) << messageOf(zero);
  EXPECT_EQ(zero->HeaderRow, 0);
  ASSERT_EQ(zero->Diagnostics.size(), 1u);
  EXPECT_EQ(zero->Diagnostics[0].Row, 0);

  // The last of two equal keys wins: 1 is overwritten by 4.
  auto dup = decodeReport(R"({"errorRowCount":1,"errorRowCount":4})");
  ASSERT_TRUE(dup.has_value());
  EXPECT_EQ(dup->ErrorRowCount, 4);
}

TEST(DecodeReport, WrongTypes) {
  // The texts are compared in full. An integer field refuses fraction and exponent notation even
  // for whole values, and the message prints the number's value, not its spelling: 0.0 appears as
  // 0 and 4e2 as 400. 9999999999 is a plain integer but beyond the 32-bit limit of 2147483647.
  // Where a string is wanted, the message leaves the number out. Inside a nested record the field
  // named is the innermost one, row and not diagnostics.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"headerRow":400.5})",
       "json: cannot unmarshal number 400.5 into field headerRow of type int"},
      {R"({"headerRow":0.0})", "json: cannot unmarshal number 0 into field headerRow of type int"},
      {R"({"headerRow":"400"})", "json: cannot unmarshal string into field headerRow of type int"},
      {R"({"errorRowCount":4e2})",
       "json: cannot unmarshal number 400 into field errorRowCount of type int"},
      {R"({"rowCount":9999999999})",
       "json: cannot unmarshal number 9999999999 into field rowCount of type int"},
      {R"({"inputPath":1})", "json: cannot unmarshal number into field inputPath of type string"},
      {R"({"diagnostics":{}})",
       "json: cannot unmarshal object into field diagnostics of type []Diagnostic"},
      {R"({"diagnostics":["x"]})",
       "json: cannot unmarshal string into field diagnostics of type Diagnostic"},
      {R"({"Diagnostics":[{"row":"1"}]})",
       "json: cannot unmarshal string into field row of type int"},
      {R"({"droppedColumns":[1]})",
       "json: cannot unmarshal number into field droppedColumns of type string"},
      {R"({"remoteLookups":{"a":"1"}})",
       "json: cannot unmarshal string into field remoteLookups of type int"},
      {"[1]", "json: cannot unmarshal array into an object"},
      {"{", "unexpected end of JSON input"},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(messageOf(decodeReport(in)), want) << in;
}

TEST(ReadReport, FileErrors) {
  // File names are appended without a separator, so this relies on TempDir() ending in one.
  const std::string dir = ::testing::TempDir();
  const std::string missing = dir + "zr-no-such-report.json";
  // Clears a leftover of that name, since the test needs the open to fail; removing a file that
  // does not exist is not an error.
  std::filesystem::remove(missing);
  // The path goes in with a space on either side and comes back in the message without them, so it
  // is trimmed before use.
  EXPECT_EQ(messageOf(ReadReport(" " + missing + " ")),
            "读取模板 report 失败: open " + missing + ": no such file or directory");

  const std::string bad = dir + "zr-bad-report.json";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before ReadReport opens it. The leading n is taken for the start of null, so the error is
  // about the second character.
  std::ofstream(bad) << "not json";
  EXPECT_EQ(messageOf(ReadReport(bad)),
            "解析模板 report 失败: invalid character 'o' in literal null (expecting 'u')");

  const std::string good = dir + "zr-good-report.json";
  std::ofstream(good) << R"({"errorRowCount":2})";
  auto r = ReadReport(good);
  ASSERT_TRUE(r.has_value()) << messageOf(r);
  EXPECT_EQ(r->ErrorRowCount, 2);
  std::filesystem::remove(bad);
  std::filesystem::remove(good);
}


// The file reader decodes as it reads; every text, well-formed or not, must
// come out as the whole-text decoding gives it.
TEST(ReadReport, ReadsAsTheWholeTextDecodes) {
  // Nested arrays under a key the report does not know, 600 deep here and 513 deep in the last
  // case. The test does not say which depths are accepted, only that both ways of reading agree.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // Two spellings below matter. The text with an embedded zero byte is given its length of 4,
  // because construction from a plain literal would stop after the braces. The literal with \xFF
  // is split before the b, since b is a hex digit and would become part of the escape.
  const std::vector<std::string> cases = {
      R"({"inputPath":"in.xlsx","OUTPUTPATH":"o.xlsx","reportPath":null,"headerRow":3,
        "ErrorRowCount":2,"mappedColumns":{"指标名":"名称","Name":"名称","Name":"x"},
        "droppedColumns":["备注",null],"requiredBizAttrs":["区域"],"remoteLookups":{"d":2},
        "sheets":[{"NAME":"原子指标模板","outputRowCount":4},null],
        "diagnostics":[{"Code":"C","row":7,"extra":{"a":[1,{"b":2}]},"code":"D"},null],
        "notes":["n1"],"unknown":{"deep":[1,2,{"x":1e400}]},"valid":false})",
      R"({"diagnostics":[{"code":"A"}],"diagnostics":[{"code":"B"}],"errorRowCount":1})",
      R"({"diagnostics":[{"code":"A"}],"Diagnostics":null,"requiredBizAttrs":null})",
      "null", " ", "", "[1]", "\"x\"", "-0", "{", "{} x", "{}\n",
      std::string("{}\0x", 4), "\xEF\xBB\xBF{\"headerRow\":2}",
      R"({"headerRow":0,"rowCount":-0})", R"({"diagnostics":[{"row":-0}]})",
      R"({"headerRow":-7,"rowCount":18446744073709551615})", R"({"errorRowCount":4e2})",
      "{\"inputPath\":\"a\xFF" "b\",\"diagnostics\":[{\"message\":\"\\ud800\"}]}",
      R"({"diagnostics":{}})", R"({"diagnostics":[["x"]]})", R"({"diagnostics":[1,{"row":"1"}]})",
      R"({"sheets":[[1]]})", R"({"droppedColumns":[{}]})", R"({"mappedColumns":[]})",
      R"({"remoteLookups":{"a":{"b":1}}})", R"({"remoteLookups":{"a":1.5}})",
      R"({"inputPath":[1],"headerRow":"x"})", R"({"notes":"x"})",
      R"({"x":)" + deep + "}", R"({"x":)" + std::string(513, '[') + std::string(513, ']') + "}",
  };
  zrtest::ScratchDir dir;
  for (const std::string& in : cases) {
    SCOPED_TRACE(in);
    const std::string path = dir.write("r.json", in);
    auto read = ReadReport(path);
    bool foreign = false;
    // For an object without report keys decodeReport still returns a value and only sets the flag,
    // while ReadReport makes it an error. Such cases therefore have to leave the loop before the
    // two results are compared for success.
    auto whole = decodeReport(in, &foreign);
    if (whole && foreign) {
      // An object without any report key, read either way.
      EXPECT_EQ(messageOf(read), "文件不是模板 report: " + path);
      continue;
    }
    ASSERT_EQ(read.has_value(), whole.has_value()) << messageOf(read);
    if (whole) {
      EXPECT_EQ(ReportJSON(*read).dump(), ReportJSON(*whole).dump());
      // Compared on its own because ReportJSON writes null for both an unset and an empty list, so
      // the dumps above could not tell the two apart.
      EXPECT_EQ(read->RequiredBizAttrs, whole->RequiredBizAttrs);
    } else {
      // A failure must carry the same text as the whole-text decoding, behind the prefix that
      // ReadReport adds.
      EXPECT_EQ(messageOf(read), "解析模板 report 失败: " + messageOf(whole));
    }
  }
}

// Reports the tool writes may pass the cap on what is read into memory;
// they are decoded as they are read. Text that must be read whole still
// meets the cap.
TEST(ReadReport, LargeReportsPassTheReadCap) {
  zrtest::ScratchDir dir;
  zrtest::ScopedEnv cap("ZURURIRODO_MAX_READ_BYTES", "1K");
  std::string text = R"({"errorRowCount":3,"diagnostics":[)";
  // Each entry takes more than 60 bytes, so fifty of them come to over 3000 bytes, well past the
  // cap of 1 KiB. Rows run from 2 to 51, which lets the check on the last row prove that the end
  // of the list was read.
  for (int i = 0; i < 50; ++i) {
    text += (i ? "," : "") + std::string(R"({"code":"TEMPLATE_REQUIRED_VALUE","severity":"error","row":)") +
            std::to_string(i + 2) + "}";
  }
  text += "]}";
  auto r = ReadReport(dir.write("big.json", text));
  ASSERT_TRUE(r.has_value()) << messageOf(r);
  EXPECT_EQ(r->Diagnostics.size(), 50u);
  EXPECT_EQ(r->Diagnostics.back().Row, 51);
  EXPECT_EQ(r->ErrorRowCount, 3);

  // One stray character after the closing brace is enough to lose the exemption: the error is then
  // the one about the cap, not one about syntax.
  const std::string broken = dir.write("broken.json", text + "x");
  EXPECT_EQ(messageOf(ReadReport(broken)),
            "读取模板 report 失败: 文件 " + broken + " 超过 1 KiB 的读取上限（可通过环境变量 "
            "ZURURIRODO_MAX_READ_BYTES 调大）");
}

}  // namespace
}  // namespace zururirodo::metrictemplate
