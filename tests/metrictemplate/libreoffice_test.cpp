// Opens a generated template in LibreOffice (headless, converted to CSV) to
// make sure a spreadsheet application that shares nothing with the writer
// reads the cells as written. Skipped where LibreOffice is not installed.
#include <gtest/gtest.h>

#include <filesystem>

#include "metrictemplate/schema.h"
#include "metrictemplate/template_init.h"
#include "metrictemplate/xlsx_probe.h"

namespace zururirodo::metrictemplate {
namespace {

// Asks the shell for each command name in turn and returns the first path found, or an empty
// string, which the test takes as the signal to skip. The trailing line break has to go because
// the path is later quoted into a command.
std::string findOffice() {
  for (const char* name : {"soffice", "libreoffice"}) {
    if (auto path = zrtest::capture(std::string("command -v ") + name + " 2>/dev/null")) {
      while (!path->empty() && (path->back() == '\n' || path->back() == '\r')) path->pop_back();
      if (!path->empty()) return *path;
    }
  }
  return {};
}

// RFC 4180 records; enough for LibreOffice's CSV export.
std::vector<std::vector<std::string>> parseCSV(const std::string& text) {
  // Starts with one open record, so records.back() is valid from the first character on.
  std::vector<std::vector<std::string>> records(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // A doubled quote must be tested before a closing one: "a""b" in quotes reads as a"b, and
      // the second quote is skipped.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      records.back().push_back(field);
      field.clear();
    } else if (c == '\n' || c == '\r') {
      // CRLF counts as one line break; otherwise it would add an empty record.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      records.back().push_back(field);
      field.clear();
      records.emplace_back();
    } else {
      field += c;
    }
  }
  // "a,b" without a final line break still has b pending, while "a,b\n" has left an empty record
  // open, which is removed. Both give one record.
  if (!field.empty() || !records.back().empty()) {
    records.back().push_back(field);
  } else {
    records.pop_back();
  }
  return records;
}

TEST(LibreOffice, ReadsTheGeneratedTemplates) {
  const std::string office = findOffice();
  if (office.empty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  zrtest::TempDir dir;
  for (const char* type : {"atomic", "composite"}) {
    const std::string xlsx = dir / (std::string(type) + ".xlsx");
    auto init = InitTemplate(type, xlsx);
    ASSERT_TRUE(init) << init.error().message();

    // The profile lives in the temporary directory, so the run neither depends on nor changes the
    // user's own LibreOffice settings. The filter string must keep producing the comma-separated,
    // double-quoted text that parseCSV reads.
    const std::string cmd =
        zrtest::shellQuote(office) + " -env:UserInstallation=file://" + dir.path() +
        "/profile --headless --convert-to " +
        zrtest::shellQuote("csv:Text - txt - csv (StarCalc):44,34,76,1") + " --outdir " +
        zrtest::shellQuote(dir.path()) + " " + zrtest::shellQuote(xlsx) + " >/dev/null 2>&1";
    ASSERT_TRUE(zrtest::capture(cmd).has_value()) << cmd;
    const std::string csv = zrtest::readFile(dir / (std::string(type) + ".csv"));
    ASSERT_FALSE(csv.empty()) << "no CSV from " << cmd;

    const auto records = parseCSV(csv);
    // One header record and one example record. The sizes are asserted first because the loop
    // below indexes without bounds checks.
    ASSERT_EQ(records.size(), 2u) << csv;
    const TemplateLayout layout = templateLayout(type);
    ASSERT_EQ(records[0].size(), layout.Columns.size()) << csv;
    ASSERT_EQ(records[1].size(), layout.Columns.size()) << csv;
    for (std::size_t k = 0; k < layout.Columns.size(); ++k) {
      const auto& col = layout.Columns[k];
      EXPECT_EQ(records[0][k], col.Required ? col.Name + "*" : col.Name) << type << " " << k;
      EXPECT_EQ(records[1][k], col.Example) << type << " " << k;
    }
  }
}

}  // namespace
}  // namespace zururirodo::metrictemplate
