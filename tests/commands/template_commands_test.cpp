// template schema and init print the toolkit's records through the one JSON
// printer.
#include "commands/internal/template_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "metrictemplate/xlsx_probe.h"

namespace zururirodo::commands {
namespace {

using ::testing::ElementsAre;

// Runs templateSchemaRun and templateInitRun on string streams and checks what they print, key
// order included. Streams ties the streams to an environment that points at them, and a new one
// for each call starts with empty output. Because env holds pointers into the same object, a
// Streams has to stay where it was made. The init test runs twice in one temporary folder, and the
// second run must leave the first file as it was.
struct Streams {
  Streams() {
    env.in = &in;
    env.out = &out;
    env.err = &err;
  }
  std::istringstream in;
  std::ostringstream out, err;
  CommandEnv env;
};

TEST(TemplateSchemaRun, PrintsIndentedSchemaWithFixedKeyOrder) {
  Streams s;
  // The blanks around the type are ignored; one template is selected.
  ASSERT_TRUE(templateSchemaRun({.type = " atomic "}, s.env));
  const std::string text = s.out.str();
  EXPECT_TRUE(text.starts_with("{\n  \"schemaVersion\": \"1.1\",\n  \"sources\": [\n    {\n      \"id\": \"core.metric-ro\","))
      << text.substr(0, 200);
  EXPECT_TRUE(text.ends_with("\n}\n"));
  // ordered_json keeps the keys as printed. Plain json sorts them, which would hide a change of
  // order.
  auto parsed = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : parsed.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("schemaVersion", "sources", "templates"));
  ASSERT_EQ(parsed["templates"].size(), 1u);
  keys.clear();
  for (const auto& [k, v] : parsed["templates"][0].items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("type", "sheet", "columns"));
  EXPECT_EQ(parsed["templates"][0]["columns"].size(), 19u);
  for (const auto& col : parsed["templates"][0]["columns"]) {
    EXPECT_TRUE(col.contains("required"));
    EXPECT_TRUE(col.contains("sourceRefs"));
  }

  // An unknown type fails with nothing printed, while an empty type selects both templates.
  Streams none;
  EXPECT_FALSE(templateSchemaRun({.type = "derived"}, none.env));
  EXPECT_EQ(none.out.str(), "");
  Streams both;
  ASSERT_TRUE(templateSchemaRun({.type = ""}, both.env));
  EXPECT_EQ(nlohmann::json::parse(both.out.str())["templates"].size(), 2u);
}

TEST(TemplateInitRun, DefaultNameInTheCurrentFolderAndNoOverwrite) {
  zrtest::TempDir dir;
  const std::string want = dir / "metric_composite_template.xlsx";
  zrtest::inFolder(dir.path(), [&] {
    Streams s;
    // A blank out counts as not given, so the default file name is used in the current folder.
    auto st = templateInitRun({.type = "composite", .out = "  "}, s.env);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(s.out.str(),
              "{\n  \"command\": \"template.init\",\n  \"result\": {\n    \"schemaVersion\": \"1.1\",\n"
              "    \"type\": \"composite\",\n    \"sheet\": \"复合指标模板\",\n    \"path\": \"" +
                  want + "\"\n  },\n  \"schemaVersion\": \"1.1\"\n}\n");
  });
  const std::string first = zrtest::readFile(want);
  ASSERT_FALSE(first.empty());

  zrtest::inFolder(dir.path(), [&] {
    Streams s;
    auto st = templateInitRun({.type = "composite", .out = ""}, s.env);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "输出文件已存在，拒绝覆盖: " + want);
    EXPECT_EQ(s.out.str(), "");
  });
  EXPECT_EQ(zrtest::readFile(want), first);
  // Neither the run that wrote the file nor the refused one leaves a temporary file behind.
  EXPECT_TRUE(zrtest::filesLike(dir.path(), ".zururirodo-", ".xlsx").empty());
}

}  // namespace
}  // namespace zururirodo::commands
