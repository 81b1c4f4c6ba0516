/*
 * Checks the compact document reader against the tree that parse() builds from the same text. Each
 * text goes through both, and they must agree on acceptance, error message and written bytes, so
 * the tree serves as the reference. Further tests cover lookup by key, the Keep filter that holds
 * only named members, and a failing output stream.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jsonx/jsonx.h"

namespace zururirodo::jsonx {
namespace {

std::string written(ValueRef v, bool indent) {
  std::ostringstream out;
  EXPECT_TRUE(write(out, v, indent));
  return out.str();
}

// The document reads every text as parse() does and writes the same bytes.
TEST(DocumentTest, ReadsAndWritesAsTheTreeDoes) {
  // One text nests exactly to the limit and the other one level deeper, so an off-by-one in either
  // reader shows up as a disagreement.
  const std::string deep = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  const std::string tooDeep = "[" + deep + "]";
  const std::vector<std::string> texts = {
      R"({"b":1,"a":{"d":[1,2,{}],"c":[]},"":null})",
      R"({"k":1,"k":{"x":2},"j":true,"k":"last"})",  // the last of duplicate keys wins
      R"([12345678901234567890123,18446744073709551615,-9223372036854775808,9007199254740993])",
      R"([0,-0,-0.0,1.0,1e2,1E-7,0.1,123456789012345678,1e21,-1.5e-300])",
      R"({"t":"<>&\u2028\u2029\"\\\/\b\f\n\r\t\u0001\u00e9 中文 😀"})",
      "{\"bad\xff\":\"x\xc3(y\xed\xa0\x80\",\"s\":\"\\ud800\\udc00 \\ud800 \\udfff\"}",
      "\xEF\xBB\xBF {\"bom\":1} ",
      "\"top\"", "17", "null", "false", "[]", "{}",
      deep, tooDeep, "[" + std::string(600, '{'),
      "", "{", R"({"a":1,})", "[1 2]", "1e400", std::string("[1]\0", 4), "\"a\x01\"",
      "{\"z\":[1,{\"y\":tru}]}",
  };
  for (const std::string& text : texts) {
    auto tree = parse(text);
    auto doc = parseDocument(text);
    // Agreement is what is tested: the list does not say which texts are valid, only that both
    // readers decide alike.
    ASSERT_EQ(tree.has_value(), doc.has_value()) << text;
    if (!tree) {
      EXPECT_EQ(doc.error().message(), tree.error().message()) << text;
      continue;
    }
    EXPECT_EQ(written(doc->root(), true), pretty(*tree)) << text;
    EXPECT_EQ(written(doc->root(), false), compact(*tree)) << text;
    EXPECT_EQ(compact(doc->root().toJSON()), compact(*tree)) << text;
  }
}

TEST(DocumentTest, MembersInKeyOrderAndFoundByKey) {
  // The duplicate "a" counts once and keeps its last value, which is why three members are
  // expected from four and "a" reads 2.
  auto doc = parseDocument(R"({"b":[true,"x"],"a":1,"é":null,"a":2})");
  ASSERT_TRUE(doc);
  const ValueRef root = doc->root();
  ASSERT_EQ(root.size(), 3u);
  EXPECT_EQ(root.keyAt(0), "a");
  EXPECT_EQ(root.keyAt(1), "b");
  EXPECT_EQ(root.keyAt(2), "é");
  EXPECT_EQ(compact(root.find("a")->toJSON()), "2");
  const ValueRef b = *root.find("b");
  ASSERT_TRUE(b.isArray());
  EXPECT_TRUE(b.at(0).boolean());
  EXPECT_EQ(b.at(1).string(), "x");
  EXPECT_TRUE(root.find("é")->isNull());
  EXPECT_FALSE(root.find("c"));
  EXPECT_FALSE(b.find("a"));  // not an object
}

// An empty keep list means that nothing is filtered.
struct KeepCase {
  std::string text;
  std::vector<Keep> keep;
  std::string want;  // compact
};

TEST(DocumentTest, HoldsOnlyWhatKeepNames) {
  // An empty inner list keeps the whole value under that name. So id stays complete, while m is
  // cut down to its name.
  const std::vector<Keep> row = {{"id", {}}, {"m", {{"name", {}}}}};
  const std::vector<KeepCase> cases = {
      {R"({"a":1,"b":{"c":2},"d":[3]})", {{"b", {}}}, R"({"b":{"c":2}})"},
      // A list is filtered element by element; scalars in it stay.
      {R"({"list":[{"id":"1","x":[1,{"y":2}],"m":{"name":"n","id":"2"}},7,{"m":"t"}]})",
       {{"list", row}},
       R"({"list":[{"id":"1","m":{"name":"n"}},7,{"m":"t"}]})"},
      // Duplicate kept keys: the last still wins.
      {R"({"id":1,"id":{"x":1},"z":0})", row, R"({"id":{"x":1}})"},
      {R"([{"id":1,"q":2},[{"id":3,"r":4}]])", row, R"([{"id":1},[{"id":3}]])"},
      {R"("text")", row, R"("text")"},
      {R"({})", {}, R"({})"},
      {R"({"a":{"b":1}})", {}, R"({"a":{"b":1}})"},  // nothing named: everything
  };
  for (const KeepCase& c : cases) {
    auto doc = parseDocument(c.text, c.keep);
    ASSERT_TRUE(doc) << c.text;
    EXPECT_EQ(written(doc->root(), false), c.want) << c.text;
  }
}

TEST(DocumentTest, ValuesLeftOutAreStillChecked) {
  const std::vector<Keep> keep = {{"a", {}}};
  // The excess depth lies under "b", which the filter drops, so it is found only if dropped values
  // are parsed in full.
  const std::string tooDeep =
      R"({"a":1,"b":)" + std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']') + "}";
  for (const std::string& text : {std::string(R"({"a":1,"b":[1,}])"), tooDeep,
                                  std::string(R"({"a":1,"b":1e400})")}) {
    auto doc = parseDocument(text, keep);
    auto tree = parse(text);
    ASSERT_FALSE(doc) << text;
    ASSERT_FALSE(tree) << text;
    // The messages must match too, so filtering cannot change what the user is told.
    EXPECT_EQ(doc.error().message(), tree.error().message()) << text;
  }
}

TEST(DocumentTest, AFailingStreamIsAnError) {
  auto doc = parseDocument(R"({"a":[1,2,3]})");
  ASSERT_TRUE(doc);
  std::ostringstream out;
  // With badbit set beforehand every insertion fails, and write must report that through its
  // result.
  out.setstate(std::ios::badbit);
  EXPECT_FALSE(write(out, doc->root(), true));
}

}  // namespace
}  // namespace zururirodo::jsonx
