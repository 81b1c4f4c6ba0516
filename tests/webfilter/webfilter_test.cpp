/*
 * Pins the filter package down to exact trees and messages, using literal JSON. Normalize,
 * Validate and NormalizeDefinition are tested by table rows: runCases() parses the input, hands it
 * to the operation, which works on the tree in place, and compares either the whole tree or the
 * whole message. Parsing, the collection of field ids, the filter-type tables and the text form of
 * values have tests of their own. Messages quote paths such as filter.value[2], so a change to the
 * wording, to a path or to the order of checks shows up here.
 */
#include "webfilter/webfilter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jsonx/jsonx.h"
#include "webfilter/filter_types.h"

namespace zururirodo::webfilter {
namespace {

using json = nlohmann::json;

// json::parse throws on malformed text, so a typo in a table row surfaces as an exception out of
// the test body and not as a failed comparison.
json J(const char* text) { return json::parse(text); }

// Input tree -> expected tree (error empty) or expected message.
struct Case {
  // Goes into the trace, and so identifies the row when a check in the shared loop fails.
  const char* name;
  const char* input;
  const char* want;   // expected tree, when err is empty
  // A non-empty text selects the failure branch, and want is then not even parsed, which is why
  // such rows leave it blank. It must not be null, because its first character is read without a
  // check.
  const char* err;    // expected message
};

// Applies op to each row and compares the outcome. The ASSERT macros return from the function they
// stand in, so a row that succeeds or fails against expectation ends this table, while the caller
// goes on after the call; they also require the void return type. A mere difference in tree or
// message uses EXPECT and lets the later rows run.
void runCases(const std::vector<Case>& cases, const std::function<Status(json&)>& op) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsed anew for each row, since op may change the tree it is given.
    json tree = J(c.input);
    Status st = op(tree);
    if (c.err[0] != '\0') {
      ASSERT_FALSE(st.has_value()) << "tree: " << jsonx::compact(tree);
      // Compared in full, so the path, the quoted value and the punctuation all count. What a
      // failed call leaves in the tree is not compared, only printed if the call succeeds by
      // mistake.
      EXPECT_EQ(st.error().message(), c.err);
    } else {
      ASSERT_TRUE(st.has_value()) << st.error().message();
      json want = J(c.want);
      // Equality of json objects ignores the order of keys, so a row may list them in any order,
      // but list items must match in order. Numbers compare by value, so 1 and 1.0 would pass as
      // equal.
      EXPECT_TRUE(tree == want) << "got:  " << jsonx::compact(tree)
                                << "\nwant: " << jsonx::compact(want);
    }
  }
}

// ------------------------------------------------------------ Normalize

TEST(Normalize, FoldsNegationsAndRewritesTypes) {
  // A condition or composition is negated when exactly one of its own flag and the negation
  // inherited from its parent is set. In the double-negation row the root turns AND into or and GT
  // into LE, while the inner composition's own flag cancels what it inherits, so its or, EQ and LT
  // stay. Types are trimmed, upper-cased and resolved from aliases before being negated: NOT_EMPTY
  // reads as NOT_NULL, which becomes IS_NULL, and the operand list is emptied. Operator items are
  // not given a flag, and one they carry is left alone.
  runCases(
      {
          {"negated GT becomes LE",
           R"({"type":"condition","not":true,"value":{"fdId":"f1","filterType":"GT","filterValue":[1]}})",
           R"({"type":"condition","not":false,"value":{"fdId":"f1","filterType":"LE","filterValue":[1]}})",
           ""},
          {"negated GE becomes LT (complement, not mirror)",
           R"({"type":"condition","not":true,"value":{"fdId":"f1","filterType":"GE","filterValue":[1]}})",
           R"({"type":"condition","not":false,"value":{"fdId":"f1","filterType":"LT","filterValue":[1]}})",
           ""},
          {"lower-case padded type and kind; kind text kept as written",
           R"({"type":" Condition ","not":true,"value":{"fdId":"f1","filterType":"  gt \t","filterValue":[1]}})",
           R"({"type":" Condition ","not":false,"value":{"fdId":"f1","filterType":"LE","filterValue":[1]}})",
           ""},
          {"not absent gets false; type upper-cased without negation",
           R"({"type":"condition","value":{"fdId":"f1","filterType":"ne","filterValue":["a"],"extra":{"k":1}}})",
           R"({"type":"condition","not":false,"value":{"fdId":"f1","filterType":"NE","filterValue":["a"],"extra":{"k":1}}})",
           ""},
          {"not null reads as false",
           R"({"type":"condition","not":null,"value":{"fdId":"f1","filterType":"IN","filterValue":["a"]}})",
           R"({"type":"condition","not":false,"value":{"fdId":"f1","filterType":"IN","filterValue":["a"]}})",
           ""},
          {"negated composition swaps the operator and negates members",
           R"({"type":"composition","not":true,"value":[
                {"type":"condition","value":{"fdId":"a","filterType":"EQ","filterValue":[1]}},
                {"type":"operator","value":"and"},
                {"type":"condition","value":{"fdId":"b","filterType":"IN","filterValue":[2]}}]})",
           R"({"type":"composition","not":false,"value":[
                {"type":"condition","not":false,"value":{"fdId":"a","filterType":"NE","filterValue":[1]}},
                {"type":"operator","value":"or"},
                {"type":"condition","not":false,"value":{"fdId":"b","filterType":"NI","filterValue":[2]}}]})",
           ""},
          {"double negation cancels in the member composition",
           R"({"type":"composition","not":true,"value":[
                {"type":"condition","value":{"fdId":"a","filterType":"GT","filterValue":[1]}},
                {"type":"operator","value":" AND "},
                {"type":"composition","not":true,"value":[
                  {"type":"condition","value":{"fdId":"b","filterType":"EQ","filterValue":[1]}},
                  {"type":"operator","value":"or"},
                  {"type":"condition","value":{"fdId":"c","filterType":"LT","filterValue":[1]}}]}]})",
           R"({"type":"composition","not":false,"value":[
                {"type":"condition","not":false,"value":{"fdId":"a","filterType":"LE","filterValue":[1]}},
                {"type":"operator","value":"or"},
                {"type":"composition","not":false,"value":[
                  {"type":"condition","not":false,"value":{"fdId":"b","filterType":"EQ","filterValue":[1]}},
                  {"type":"operator","value":"or"},
                  {"type":"condition","not":false,"value":{"fdId":"c","filterType":"LT","filterValue":[1]}}]}]})",
           ""},
          {"a negated member under a plain composition is negated once",
           R"({"type":"composition","value":[
                {"type":"condition","not":true,"value":{"fdId":"a","filterType":"startswith","filterValue":["x"]}},
                {"type":"operator","value":"OR"},
                {"type":"condition","not":false,"value":{"fdId":"b","filterType":"NOT_CONTAINS","filterValue":["y"]}}]})",
           R"({"type":"composition","not":false,"value":[
                {"type":"condition","not":false,"value":{"fdId":"a","filterType":"NOT_STARTSWITH","filterValue":["x"]}},
                {"type":"operator","value":"or"},
                {"type":"condition","not":false,"value":{"fdId":"b","filterType":"NOT_CONTAINS","filterValue":["y"]}}]})",
           ""},
          {"operator item keeps its own not and other keys",
           R"({"type":"composition","value":[
                {"type":"condition","value":{"fdId":"a","filterType":"EQ","filterValue":[1]}},
                {"type":"operator","value":"And","not":true,"x":1},
                {"type":"condition","value":{"fdId":"b","filterType":"EQ","filterValue":[1]}}]})",
           R"({"type":"composition","not":false,"value":[
                {"type":"condition","not":false,"value":{"fdId":"a","filterType":"EQ","filterValue":[1]}},
                {"type":"operator","value":"and","not":true,"x":1},
                {"type":"condition","not":false,"value":{"fdId":"b","filterType":"EQ","filterValue":[1]}}]})",
           ""},
          {"NOT_EMPTY under negation becomes IS_NULL with an empty filterValue",
           R"({"type":"condition","not":true,"value":{"fdId":"f1","filterType":"NOT_EMPTY","filterValue":["x"]}})",
           R"({"type":"condition","not":false,"value":{"fdId":"f1","filterType":"IS_NULL","filterValue":[]}})",
           ""},
          {"LIKE becomes CONTAINS",
           R"({"type":"condition","value":{"fdId":"f1","filterType":"like","filterValue":["x"]}})",
           R"({"type":"condition","not":false,"value":{"fdId":"f1","filterType":"CONTAINS","filterValue":["x"]}})",
           ""},
          {"NOT_LIKE negated becomes CONTAINS (alias before negation)",
           R"({"type":"condition","not":true,"value":{"fdId":"f1","filterType":"NOT_LIKE","filterValue":["x"]}})",
           R"({"type":"condition","not":false,"value":{"fdId":"f1","filterType":"CONTAINS","filterValue":["x"]}})",
           ""},
          {"EMPTY without filterValue gets an empty list",
           R"({"type":"condition","value":{"fdId":"f1","filterType":"EMPTY"}})",
           R"({"type":"condition","not":false,"value":{"fdId":"f1","filterType":"IS_NULL","filterValue":[]}})",
           ""},
          {"IS_NULL with operands is emptied",
           R"({"type":"condition","value":{"fdId":"f1","filterType":"IS_NULL","filterValue":[1,2]}})",
           R"({"type":"condition","not":false,"value":{"fdId":"f1","filterType":"IS_NULL","filterValue":[]}})",
           ""},
          {"NOT_NULL with a text filterValue is emptied",
           R"({"type":"condition","value":{"fdId":"f1","filterType":"NOT_NULL","filterValue":"x"}})",
           R"({"type":"condition","not":false,"value":{"fdId":"f1","filterType":"NOT_NULL","filterValue":[]}})",
           ""},
          {"free-form types need no filterValue",
           R"({"type":"composition","value":[
                {"type":"condition","value":{"fdId":"a","filterType":"CUSTOM"}},
                {"type":"operator","value":"and"},
                {"type":"condition","value":{"fdId":"b","filterType":"DATE_N_RANGE","filterValue":null}},
                {"type":"operator","value":"and"},
                {"type":"condition","value":{"fdId":"c","filterType":"DATE_XTD_RANGE","filterValue":"x"}},
                {"type":"operator","value":"and"},
                {"type":"condition","value":{"fdId":"d","filterType":"DATE_PARAM_RANGE","filterValue":{}}},
                {"type":"operator","value":"and"},
                {"type":"condition","value":{"fdId":"e","filterType":"spark_expr"}},
                {"type":"operator","value":"and"},
                {"type":"condition","value":{"fdId":"f","filterType":"DATE_EXPR","filterValue":[]}}]})",
           R"({"type":"composition","not":false,"value":[
                {"type":"condition","not":false,"value":{"fdId":"a","filterType":"CUSTOM"}},
                {"type":"operator","value":"and"},
                {"type":"condition","not":false,"value":{"fdId":"b","filterType":"DATE_N_RANGE","filterValue":null}},
                {"type":"operator","value":"and"},
                {"type":"condition","not":false,"value":{"fdId":"c","filterType":"DATE_XTD_RANGE","filterValue":"x"}},
                {"type":"operator","value":"and"},
                {"type":"condition","not":false,"value":{"fdId":"d","filterType":"DATE_PARAM_RANGE","filterValue":{}}},
                {"type":"operator","value":"and"},
                {"type":"condition","not":false,"value":{"fdId":"e","filterType":"SPARK_EXPR"}},
                {"type":"operator","value":"and"},
                {"type":"condition","not":false,"value":{"fdId":"f","filterType":"DATE_EXPR","filterValue":[]}}]})",
           ""},
          {"number fdId is text enough",
           R"({"type":"condition","value":{"fdId":3,"filterType":"EQ","filterValue":[1]}})",
           R"({"type":"condition","not":false,"value":{"fdId":3,"filterType":"EQ","filterValue":[1]}})",
           ""},
      },
      [](json& t) { return Normalize(t); });
}

// Normalization covers the whole tree before validation starts, so its errors win even over one
// that stands earlier: the blank fdId at index 0 gives way to the negated BT at index 2. For the
// same reason a negated condition without a filterType is reported as a negation that cannot be
// folded. An operator without a value is told that only and/or are supported, whereas Validate on
// its own calls the value empty. Indexes count operators too, so the second condition of a list is
// value[2].
TEST(Normalize, RejectsWithThePlaceInTheTree) {
  // A two-level composition with a bad spot at filter.value[2].value[...]
  // is spelled out where the index matters.
  runCases(
      {
          {"negated BT", R"({"type":"condition","not":true,"value":{"fdId":"f","filterType":"BT","filterValue":[1,2]}})",
           "", "filter.not=true 无法无损转换 filterType=BT，请改用可显式取反的筛选类型"},
          {"negated CUSTOM through the parent",
           R"({"type":"composition","not":true,"value":[
                {"type":"condition","value":{"fdId":"a","filterType":"EQ","filterValue":[1]}},
                {"type":"operator","value":"and"},
                {"type":"condition","value":{"fdId":"b","filterType":" custom "}}]})",
           "", "filter.value[2].not=true 无法无损转换 filterType=CUSTOM，请改用可显式取反的筛选类型"},
          {"negated empty filterType",
           R"({"type":"condition","not":true,"value":{"fdId":"f"}})", "",
           "filter.not=true 无法无损转换 filterType=，请改用可显式取反的筛选类型"},
          {"EQ with empty filterValue",
           R"({"type":"condition","value":{"fdId":"f","filterType":"EQ","filterValue":[]}})", "",
           "filter.value.filterValue 在 EQ 时必须是非空数组"},
          {"GT without filterValue",
           R"({"type":"condition","value":{"fdId":"f","filterType":"GT"}})", "",
           "filter.value.filterValue 在 GT 时必须是非空数组"},
          {"IN with a text filterValue",
           R"({"type":"condition","value":{"fdId":"f","filterType":"IN","filterValue":"a,b"}})", "",
           "filter.value.filterValue 在 IN 时必须是非空数组"},
          {"BT with an object filterValue",
           R"({"type":"condition","value":{"fdId":"f","filterType":"BT","filterValue":{"a":1}}})", "",
           "filter.value.filterValue 在 BT 时必须是非空数组"},
          {"composition of two", R"({"type":"composition","value":[
                {"type":"condition","value":{"fdId":"a","filterType":"EQ","filterValue":[1]}},
                {"type":"operator","value":"and"}]})",
           "", "filter.value 必须按 条件、运算符、条件 交替排列"},
          {"composition of one", R"({"type":"composition","value":[
                {"type":"condition","value":{"fdId":"a","filterType":"EQ","filterValue":[1]}}]})",
           "", "filter.value 必须按 条件、运算符、条件 交替排列"},
          {"empty composition", R"({"type":"composition","value":[]})", "",
           "filter.value 必须按 条件、运算符、条件 交替排列"},
          {"mixed and/or", R"({"type":"composition","value":[
                {"type":"condition","value":{"fdId":"a","filterType":"EQ","filterValue":[1]}},
                {"type":"operator","value":"and"},
                {"type":"condition","value":{"fdId":"b","filterType":"EQ","filterValue":[1]}},
                {"type":"operator","value":"or"},
                {"type":"condition","value":{"fdId":"c","filterType":"EQ","filterValue":[1]}}]})",
           "", "filter 内的 operator 必须一致，不能混用 and/or"},
          {"mixed and/or in a member names the member", R"({"type":"composition","value":[
                {"type":"condition","value":{"fdId":"a","filterType":"EQ","filterValue":[1]}},
                {"type":"operator","value":"and"},
                {"type":"composition","value":[
                  {"type":"condition","value":{"fdId":"a","filterType":"EQ","filterValue":[1]}},
                  {"type":"operator","value":"OR"},
                  {"type":"condition","value":{"fdId":"b","filterType":"EQ","filterValue":[1]}},
                  {"type":"operator","value":"and"},
                  {"type":"condition","value":{"fdId":"c","filterType":"EQ","filterValue":[1]}}]}]})",
           "", "filter.value[2] 内的 operator 必须一致，不能混用 and/or"},
          {"root operator", R"({"type":"operator","value":"and"})", "",
           "filter.type=operator 只能出现在 composition.value 的条件之间"},
          {"negated root operator", R"({"type":"operator","not":true,"value":"and"})", "",
           "filter.type=operator 不支持 not=true"},
          {"root group", R"({"type":"group","value":[]})", "",
           R"(filter.type="group" 非法，仅支持 condition/operator/composition；group/combineType/conditions 不是 WebFilterData 协议)"},
          {"illegal kind quoted as read: trimmed, lower case",
           R"({"type":" CombineType ","value":{}})", "",
           R"(filter.type="combinetype" 非法，仅支持 condition/operator/composition；group/combineType/conditions 不是 WebFilterData 协议)"},
          {"illegal numeric kind", R"({"type":3,"value":{}})", "",
           R"(filter.type="3" 非法，仅支持 condition/operator/composition；group/combineType/conditions 不是 WebFilterData 协议)"},
          {"group without value", R"({"type":"group","conditions":[]})", "", "filter.value 不能为空"},
          {"missing type", R"({"value":{"fdId":"a"}})", "", "filter.type 不能为空"},
          {"blank type", R"({"type":" \u3000","value":{"fdId":"a"}})", "", "filter.type 不能为空"},
          {"list root", R"([])", "", "filter 必须是 WebFilterData 对象"},
          {"text root", R"("x")", "", "filter 必须是 WebFilterData 对象"},
          {"null root", R"(null)", "", "filter 必须是 WebFilterData 对象"},
          {"not as text", R"({"type":"condition","not":"true","value":{"fdId":"a","filterType":"EQ","filterValue":[1]}})",
           "", "filter.not 必须是 boolean"},
          {"not as number on an unknown kind (normalization checks not first)",
           R"({"type":"group","not":1})", "", "filter.not 必须是 boolean"},
          {"bad not on an operator item is left to validation",
           R"({"type":"composition","value":[
                {"type":"condition","value":{"fdId":"a","filterType":"EQ","filterValue":[1]}},
                {"type":"operator","value":"and","not":"no"},
                {"type":"condition","value":{"fdId":"b","filterType":"EQ","filterValue":[1]}}]})",
           "", "filter.value[1].not 必须是 boolean"},
          {"condition without value", R"({"type":"condition"})", "", "filter.value 必须是字段筛选对象"},
          {"condition with a list value", R"({"type":"condition","value":[]})", "",
           "filter.value 必须是字段筛选对象"},
          {"composition without value", R"({"type":"composition"})", "",
           "filter.value 必须是 WebFilterData 数组"},
          {"composition with an object value", R"({"type":"composition","value":{}})", "",
           "filter.value 必须是 WebFilterData 数组"},
          {"operator item without value", R"({"type":"composition","value":[
                {"type":"condition","value":{"fdId":"a","filterType":"EQ","filterValue":[1]}},
                {"type":"operator"},
                {"type":"condition","value":{"fdId":"b","filterType":"EQ","filterValue":[1]}}]})",
           "", "filter.value[1].value 仅支持 and/or"},
          {"operator xor", R"({"type":"composition","value":[
                {"type":"condition","value":{"fdId":"a","filterType":"EQ","filterValue":[1]}},
                {"type":"operator","value":"xor"},
                {"type":"condition","value":{"fdId":"b","filterType":"EQ","filterValue":[1]}}]})",
           "", "filter.value[1].value 仅支持 and/or"},
          {"item that is not an object", R"({"type":"composition","value":[
                {"type":"condition","value":{"fdId":"a","filterType":"EQ","filterValue":[1]}},
                "and",
                {"type":"condition","value":{"fdId":"b","filterType":"EQ","filterValue":[1]}}]})",
           "", "filter.value[1] 必须是 WebFilterData 对象"},
          {"condition where the operator belongs", R"({"type":"composition","value":[
                {"type":"condition","value":{"fdId":"a","filterType":"EQ","filterValue":[1]}},
                {"type":"condition","value":{"fdId":"b","filterType":"EQ","filterValue":[1]}},
                {"type":"condition","value":{"fdId":"c","filterType":"EQ","filterValue":[1]}}]})",
           "", "filter.value[1] 必须是 operator"},
          {"operator where a condition belongs", R"({"type":"composition","value":[
                {"type":"condition","value":{"fdId":"a","filterType":"EQ","filterValue":[1]}},
                {"type":"operator","value":"and"},
                {"type":" Operator ","value":"and"}]})",
           "", "filter.value[2] 必须是 condition 或 composition"},
          {"missing fdId deep in the tree", R"({"type":"composition","value":[
                {"type":"condition","value":{"fdId":"a","filterType":"EQ","filterValue":[1]}},
                {"type":"operator","value":"and"},
                {"type":"composition","value":[
                  {"type":"condition","value":{"fdId":"b","filterType":"EQ","filterValue":[1]}},
                  {"type":"operator","value":"or"},
                  {"type":"condition","value":{"fdId":" \t","filterType":"EQ","filterValue":[1]}}]}]})",
           "", "filter.value[2].value[2].value.fdId 不能为空"},
          {"missing filterType", R"({"type":"condition","value":{"fdId":"a"}})", "",
           "filter.value.filterType 不能为空"},
          {"unknown filterType quoted upper case", R"({"type":"condition","value":{"fdId":"a","filterType":"between"}})",
           "", R"(filter.value.filterType="BETWEEN" 非法)"},
          {"filterType with a control character is escaped",
           R"({"type":"condition","value":{"fdId":"a","filterType":"E\tQ"}})", "",
           R"(filter.value.filterType="E\tQ" 非法)"},
          {"Chinese filterType stays literal", R"({"type":"condition","value":{"fdId":"a","filterType":"等于"}})",
           "", R"(filter.value.filterType="等于" 非法)"},
          {"numeric filterType", R"({"type":"condition","value":{"fdId":"a","filterType":3}})", "",
           R"(filter.value.filterType="3" 非法)"},
          {"normalization error wins over an earlier validation error",
           R"({"type":"composition","value":[
                {"type":"condition","value":{"fdId":"","filterType":"EQ","filterValue":[1]}},
                {"type":"operator","value":"and"},
                {"type":"condition","not":true,"value":{"fdId":"b","filterType":"BT","filterValue":[1]}}]})",
           "", "filter.value[2].not=true 无法无损转换 filterType=BT，请改用可显式取反的筛选类型"},
      },
      [](json& t) { return Normalize(t); });
}

// ------------------------------------------------------------- Validate

TEST(Validate, ChecksWithoutChanging) {
  // Validate reads types regardless of case and blanks but does not rewrite them, so the accepted
  // row expects its own input back. It does not resolve aliases, and it demands an empty list for
  // IS_NULL and NOT_NULL where Normalize would supply or empty one. A negated operator at the root
  // is refused for its place, while Normalize refuses the same input for its flag.
  runCases(
      {
          {"un-normalized but valid tree passes untouched",
           R"({"type":"composition","not":true,"value":[
                {"type":"condition","not":true,"value":{"fdId":"a","filterType":" gt ","filterValue":[1]}},
                {"type":"operator","value":" AND "},
                {"type":"condition","value":{"fdId":"b","filterType":"is_null","filterValue":[]}}]})",
           R"({"type":"composition","not":true,"value":[
                {"type":"condition","not":true,"value":{"fdId":"a","filterType":" gt ","filterValue":[1]}},
                {"type":"operator","value":" AND "},
                {"type":"condition","value":{"fdId":"b","filterType":"is_null","filterValue":[]}}]})",
           ""},
          {"aliases are not valid types", R"({"type":"condition","value":{"fdId":"a","filterType":"LIKE","filterValue":["x"]}})",
           "", R"(filter.value.filterType="LIKE" 非法)"},
          {"IS_NULL with operands", R"({"type":"condition","value":{"fdId":"a","filterType":"IS_NULL","filterValue":[1]}})",
           "", "filter.value.filterValue 在 IS_NULL 时必须是空数组"},
          {"NOT_NULL without filterValue", R"({"type":"condition","value":{"fdId":"a","filterType":"NOT_NULL"}})",
           "", "filter.value.filterValue 在 NOT_NULL 时必须是空数组"},
          {"operator item without value", R"({"type":"composition","value":[
                {"type":"condition","value":{"fdId":"a","filterType":"EQ","filterValue":[1]}},
                {"type":"operator"},
                {"type":"condition","value":{"fdId":"b","filterType":"EQ","filterValue":[1]}}]})",
           "", "filter.value[1].value 不能为空"},
          {"condition with value null", R"({"type":"condition","value":null})", "", "filter.value 不能为空"},
          {"root operator", R"({"type":"operator","not":true,"value":"and"})", "",
           "filter.type=operator 只能出现在 composition.value 的条件之间"},
          {"not checked before value", R"({"type":"condition","not":[]})", "", "filter.not 必须是 boolean"},
      },
      [](json& t) { return Validate(t); });
}

// -------------------------------------------------- NormalizeDefinition

const char* kDims = R"([
  "f0",
  7,
  {"fdId":"d1","dsId":"ds1","name":"省份","fdType":"STRING","metaType":"DIM","subs":[
    {"fdId":"f1","dsId":"ds1","name":"城市","fdType":"STRING","metaType":"DIM"},
    {"fdId":"f2","dsId":"ds1","name":"区县","fdType":"STRING","metaType":null,"subs":[
      {"fdId":" f3 ","dsId":"ds2","name":"街道","fdType":3,"metaType":{"k":"v"}}]}]},
  {"fdId":"f4","dsId":"ds1","name":"","fdType":"NUMBER","metaType":"MEASURE"}
])";

// An entry's metadata goes into a condition only where the condition's own value is absent, null
// or blank; after that all four keys are required. Entries are found at any depth through subs, by
// trimmed id: " f3 " in the list serves "f3 " in the condition, whose own spelling is kept.
TEST(NormalizeDefinition, FillsAndRequiresFieldMetadata) {
  // Parsed once and captured by reference below. It is const, so no row can alter what the next
  // one sees.
  const json dims = J(kDims);
  // For f1 with dsId "mine", name " " and fdType null, the first stays, the next two become 城市 and
  // STRING, and metaType DIM is added. For f2 the entry's metaType is null and is not copied, so
  // that key alone is reported. The id f0 occurs in the list only as plain text, so all four keys
  // are reported, in the order dsId, name, fdType, metaType.
  runCases(
      {
          {"copies all four keys from a nested entry",
           R"({"type":"condition","value":{"fdId":"f1","filterType":"EQ","filterValue":["a"]}})",
           R"({"type":"condition","not":false,"value":{"fdId":"f1","filterType":"EQ","filterValue":["a"],
                "dsId":"ds1","name":"城市","fdType":"STRING","metaType":"DIM"}})",
           ""},
          {"deeper subs, trimmed ids, JSON values copied unchanged",
           R"({"type":"condition","value":{"fdId":"f3 ","filterType":"EQ","filterValue":["a"]}})",
           R"({"type":"condition","not":false,"value":{"fdId":"f3 ","filterType":"EQ","filterValue":["a"],
                "dsId":"ds2","name":"街道","fdType":3,"metaType":{"k":"v"}}})",
           ""},
          {"present values are never replaced; blank ones are",
           R"({"type":"condition","value":{"fdId":"f1","filterType":"EQ","filterValue":["a"],
                "dsId":"mine","name":" ","fdType":null}})",
           R"({"type":"condition","not":false,"value":{"fdId":"f1","filterType":"EQ","filterValue":["a"],
                "dsId":"mine","name":"城市","fdType":"STRING","metaType":"DIM"}})",
           ""},
          {"unknown field lacking name and metaType",
           R"({"type":"condition","value":{"fdId":"zz","filterType":"EQ","filterValue":["a"],"dsId":"d","fdType":"T"}})",
           "", "filter.value 缺少 Web 回显所需字段元数据: name, metaType；请提供完整 applicableDims 或条件字段信息"},
          {"null in the entry is not copied",
           R"({"type":"condition","value":{"fdId":"f2","filterType":"EQ","filterValue":["a"]}})", "",
           "filter.value 缺少 Web 回显所需字段元数据: metaType；请提供完整 applicableDims 或条件字段信息"},
          {"empty text in the entry is copied but still missing",
           R"({"type":"condition","value":{"fdId":"f4","filterType":"EQ","filterValue":["a"]}})", "",
           "filter.value 缺少 Web 回显所需字段元数据: name；请提供完整 applicableDims 或条件字段信息"},
          {"text items supply no metadata",
           R"({"type":"condition","value":{"fdId":"f0","filterType":"EQ","filterValue":["a"]}})", "",
           "filter.value 缺少 Web 回显所需字段元数据: dsId, name, fdType, metaType；请提供完整 applicableDims 或条件字段信息"},
          {"path of the failing member",
           R"({"type":"composition","value":[
                {"type":"condition","value":{"fdId":"f1","filterType":"EQ","filterValue":[1]}},
                {"type":"operator","value":"and"},
                {"type":"condition","value":{"fdId":"nope","filterType":"EQ","filterValue":[1]}}]})",
           "", "filter.value[2].value 缺少 Web 回显所需字段元数据: dsId, name, fdType, metaType；请提供完整 applicableDims 或条件字段信息"},
          {"normalization errors come first, for the whole tree",
           R"({"type":"composition","value":[
                {"type":"condition","value":{"fdId":"nope","filterType":"EQ","filterValue":[1]}},
                {"type":"operator","value":"and"},
                {"type":"condition","value":{"fdId":"f1","filterType":"EQ","filterValue":[]}}]})",
           "", "filter.value[2].value.filterValue 在 EQ 时必须是非空数组"},
      },
      [&](json& t) { return NormalizeDefinition(t, dims); });
}

// Entries with the same trimmed id replace each other as the walk meets them: an entry comes
// before its own subs, and those come before the next sibling. In the third row S is met first,
// inside p, and then T at the top level, so T wins.
TEST(NormalizeDefinition, LaterEntriesWinInWalkOrder) {
  struct {
    // JSON text of the field list, which also serves as the trace that names the row.
    const char* fields;
    const char* wantName;
  } cases[] = {
      {R"([{"fdId":"f","name":"A"},{"fdId":"f","name":"B"}])", "B"},
      {R"([{"fdId":"f","name":"A","subs":[{"fdId":"f","name":"S"}]}])", "S"},
      {R"([{"fdId":"p","subs":[{"fdId":"f","name":"S"}]},{"fdId":" f","name":"T"}])", "T"},
      // The winning entry alone decides: its missing keys are not merged
      // from the entry it replaced.
      {R"([{"fdId":"f","name":"A","dsId":"x"},{"fdId":"f","name":"B"}])", "B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    // Only name is absent here. The name that gets filled in therefore shows which entry was used,
    // and no other missing key can make the call fail.
    json tree = J(R"({"type":"condition","value":{"fdId":"f","filterType":"EQ","filterValue":[1],
                      "fdType":"T","metaType":"M","dsId":"d"}})");
    // Stops on failure, because the lines below are meant for a tree that has been filled in.
    ASSERT_TRUE(NormalizeDefinition(tree, J(c.fields)).has_value());
    // On a non-const json, operator[] creates a missing key as null, so a name that was not filled
    // in fails this comparison instead of throwing.
    EXPECT_EQ(tree["value"]["name"], c.wantName);
    // The condition brought its own dsId, so the "x" offered by the replaced entry in the last row
    // must not appear.
    EXPECT_EQ(tree["value"]["dsId"], "d");
  }
}

// A field list is optional as long as the conditions are complete; without one, a gap in a
// condition cannot be filled and has to be reported.
TEST(NormalizeDefinition, WithoutFieldsEveryConditionCarriesItsOwn) {
  // Holds the four required keys itself, so it needs nothing from a field list.
  const char* full = R"({"type":"condition","value":{"fdId":"f","filterType":"EQ","filterValue":[1],
                          "dsId":"d","name":"n","fdType":"t","metaType":"m"}})";
  // Null, an empty object, an entry that is not wrapped in a list, an empty list and plain text.
  // None of them may cause an error when the condition is complete.
  const json noSources[] = {json(), J("{}"), J(R"({"fdId":"f","name":"x"})"), J("[]"), J("\"f\"")};
  for (const auto& fields : noSources) {
    // A new tree for each round, so that nothing an earlier call wrote can help a later one.
    json tree = J(full);
    EXPECT_TRUE(NormalizeDefinition(tree, fields).has_value()) << jsonx::compact(fields);
  }
  json tree = J(full);
  // With one argument the field list takes its default, which has to be accepted in the same way.
  EXPECT_TRUE(NormalizeDefinition(tree).has_value());

  json lacking = J(full);
  // Takes out one of the four keys, so the message has to name that key and no other.
  lacking["value"].erase("fdType");
  auto st = NormalizeDefinition(lacking);
  // Has to hold before error() is read in the next statement.
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(),
            "filter.value 缺少 Web 回显所需字段元数据: fdType；请提供完整 applicableDims 或条件字段信息");
}

// ------------------------------------------------------ ParseAndValidate

TEST(ParseAndValidate, ParsesAndNormalizes) {
  // The blanks around the text are accepted, and the tree then goes through the same steps as in
  // Normalize: empty is read as EMPTY, resolved to IS_NULL and negated to NOT_NULL, and the
  // operand 1 is dropped because a null test takes an empty list.
  auto r = ParseAndValidate(
      R"( {"type":"condition","not":true,"value":{"fdId":"f","filterType":"empty","filterValue":[1]}} )");
  // The result may be dereferenced only on success, so the test stops here otherwise and prints
  // the message.
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(*r == J(R"({"type":"condition","not":false,"value":{"fdId":"f","filterType":"NOT_NULL","filterValue":[]}})"))
      << jsonx::compact(*r);
}

// Covers three ways to fail: text that is not JSON, JSON whose root is not an object, and an
// object that breaks the filter rules. Only the first kind carries the parse prefix.
TEST(ParseAndValidate, Failures) {
  // The text ends right after the colon, so the parser runs out of input.
  auto bad = ParseAndValidate(R"({"type":)");
  ASSERT_FALSE(bad.has_value());
  // Only the prefix is spelled out, as the rest is the text of the underlying parse error.
  EXPECT_TRUE(bad.error().message().starts_with("解析 WebFilterData JSON 失败: "))
      << bad.error().message();
  // The cause has to be attached. The test stops if it is not, since the next line dereferences
  // it.
  ASSERT_NE(bad.error().inner(), nullptr);
  // The outer message is the prefix followed by the inner message without any change.
  EXPECT_EQ(bad.error().message(), "解析 WebFilterData JSON 失败: " + bad.error().inner()->message());

  // Each of these is well-formed JSON, so parsing succeeds and the complaint is about the root,
  // worded as in the Normalize table.
  for (const char* text : {"[]", "null", "\"x\"", "3"}) {
    auto r = ParseAndValidate(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message(), "filter 必须是 WebFilterData 对象") << text;
  }
  // Parses as an object, but an operator has no place at the root, so the validation message comes
  // back without a prefix.
  auto invalid = ParseAndValidate(R"({"type":"operator","value":"and"})");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message(), "filter.type=operator 只能出现在 composition.value 的条件之间");
}

// ----------------------------------------------------- ConditionFieldIDs

TEST(ConditionFieldIDs, TreeOrderWithDuplicatesAndNoValidation) {
  // The walk enters a composition only if its value is a list and reads a condition only if its
  // value is an object; other nodes are passed over without an error. That allows calls on trees
  // that would fail validation. A list as root yields nothing, even with a condition inside,
  // because the root itself has to be a node.
  struct {
    const char* tree;
    // Ids come back trimmed, and repeats stay: in the first row " f1 " and the later "f1" both
    // give f1, with f2 and f3 from the nested composition between them. A numeric id is read as
    // its text, so 12 gives "12", while a blank id is left out.
    std::vector<std::string> want;
  } cases[] = {
      {R"({"type":"composition","value":[
           {"type":"condition","value":{"fdId":" f1 "}},
           {"type":"operator","value":"and"},
           {"type":"composition","value":[
             {"type":"condition","value":{"fdId":"f2"}},
             {"type":"operator","value":"or"},
             {"type":"condition","value":{"fdId":"f3"}}]},
           {"type":"operator","value":"and"},
           {"type":"condition","value":{"fdId":"f1"}}]})",
       {"f1", "f2", "f3", "f1"}},
      // Not valid WebFilterData, still read: any list, blank and odd items skipped.
      {R"({"type":" COMPOSITION ","value":[
           {"type":"condition","value":{"fdId":""}},
           "x", 3, null,
           {"type":"condition","value":["f9"]},
           {"type":"condition"},
           {"type":"group","value":{"fdId":"g"}},
           {"type":"condition","value":{"fdId":12}},
           {"type":"composition","value":{"fdId":"h"}}]})",
       {"12"}},
      {R"({"type":"condition","value":{"fdId":"solo"}})", {"solo"}},
      {R"([{"type":"condition","value":{"fdId":"f"}}])", {}},
      {R"(null)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    // Vectors are equal only with the same items in the same order, so this checks the walk order
    // as well as the contents.
    EXPECT_EQ(ConditionFieldIDs(J(c.tree)), c.want);
  }
}

// ------------------------------------------------------------ tables

TEST(FilterTypes, TablesAreConsistent) {
  // The canonical types, without aliases. The loops below run over this list, so a type added to
  // it is checked without further changes, apart from the fixed counts and the free-form set.
  const auto valid = validFilterTypes();
  EXPECT_EQ(valid.size(), 31u);
  // A set drops repeats, so equal sizes on the next line mean that no type is listed twice.
  std::set<std::string_view> unique(valid.begin(), valid.end());
  EXPECT_EQ(unique.size(), valid.size());

  // Each pair is counted from both of its sides, so the 16 expected below stand for 8 pairs.
  int negatable = 0;
  for (auto t : valid) {
    // The result is empty for a type without an opposite, which is then skipped.
    if (auto n = filterTypeNegation(t)) {
      ++negatable;
      // Normalization writes the opposite into the tree, so it must be a type that validation
      // accepts.
      EXPECT_TRUE(isValidFilterType(*n)) << t;
      // Negating twice has to lead back to the start: GT gives LE, so LE must give GT. Otherwise
      // the result would depend on how many negations were folded on the way.
      EXPECT_EQ(filterTypeNegation(*n), t) << "negation must be its own inverse: " << t;
      // A type that was its own opposite would make a negation disappear without any effect.
      EXPECT_NE(*n, t);
    }
  }
  EXPECT_EQ(negatable, 16);
  // The opposite is the complement, not the mirrored sign. For a value equal to the bound GT is
  // false and LE is true, whereas LT would be false as well.
  EXPECT_EQ(filterTypeNegation("GT"), "LE");
  // At the bound GE is true, so its opposite has to be LT, which is false there; LE would be true
  // too.
  EXPECT_EQ(filterTypeNegation("GE"), "LT");
  // No type in the table states the reverse of these, so the lookup comes back empty. This is the
  // case in which Normalize rejects a negated condition, as its rows for BT and CUSTOM show.
  for (auto t : {"BT", "CUSTOM", "OPEN_BT_OPEN", "IN_USER_PROPERTIES", "DATE_PARAM_RANGE"}) {
    EXPECT_FALSE(filterTypeNegation(t).has_value()) << t;
  }

  // Each alias beside the canonical type that Normalize writes in its place.
  const std::pair<const char*, const char*> aliases[] = {
      {"EMPTY", "IS_NULL"}, {"NOT_EMPTY", "NOT_NULL"}, {"LIKE", "CONTAINS"}, {"NOT_LIKE", "NOT_CONTAINS"}};
  for (auto [alias, canonical] : aliases) {
    EXPECT_EQ(filterTypeAlias(alias), canonical);
    // An alias is not a valid type by itself, so Validate refuses LIKE although Normalize accepts
    // it and turns it into CONTAINS.
    EXPECT_FALSE(isValidFilterType(alias)) << alias;
  }
  // A canonical name has no alias entry, so an empty result means that the name is to be used as
  // it stands.
  EXPECT_FALSE(filterTypeAlias("EQ").has_value());
  EXPECT_FALSE(filterTypeAlias("like").has_value()) << "callers upper-case first";

  // Gathers the types whose operands are not checked, to compare them as a whole with the expected
  // names.
  std::set<std::string_view> freeForm;
  for (auto t : valid) {
    if (!filterTypeRequiresValue(t)) freeForm.insert(t);
  }
  // The match is exact in both directions. IS_NULL and NOT_NULL are valid types but not in this
  // set, so filterTypeRequiresValue() is true for them too, although their list has to be empty. A
  // caller that wants a non-empty list must treat those two separately.
  EXPECT_EQ(freeForm, (std::set<std::string_view>{"CUSTOM", "SPARK_EXPR", "DATE_EXPR", "DATE_N_RANGE",
                                                   "DATE_XTD_RANGE", "DATE_PARAM_RANGE"}));
}

// These forms matter beyond display: in the Normalize rows a numeric fdId counts as present, and a
// numeric filterType is quoted in the message as "3".
TEST(FilterTypes, StringValueTextForms) {
  struct {
    json value;
    // The floats here look as C's %g would print them: 3.0 loses its fraction, 0.0001 stays plain,
    // and 0.00001 and 1e6 switch to an exponent. List items are separated by blanks without
    // quotes, so the text "a b" looks like two items. Objects print as map[key:value] in sorted
    // key order, so a comes before b although the input has b first. Null is empty text at the top
    // but <nil> inside a list.
    const char* want;
  } cases[] = {
      {json(), ""},
      {json("  a "), "  a "},
      {json(3), "3"},
      {json(-12), "-12"},
      {json(1.5), "1.5"},
      {json(3.0), "3"},
      {json(0.0001), "0.0001"},
      {json(0.00001), "1e-05"},
      {json(1e6), "1e+06"},
      {json(true), "true"},
      {json(false), "false"},
      {J(R"([1,"a b",null,[true]])"), "[1 a b <nil> [true]]"},
      {J(R"({"b":1,"a":{"c":[]}})"), "map[a:map[c:[]] b:1]"},
      {J("[]"), "[]"},
  };
  for (const auto& c : cases) {
    // The function takes a pointer, so the value has to outlive the call, as the row's own json
    // does here.
    EXPECT_EQ(stringValue(&c.value), c.want) << jsonx::compact(c.value);
  }
  // A null pointer is allowed and reads as empty text, the same as the JSON null in the first row.
  EXPECT_EQ(stringValue(nullptr), "");
}

}  // namespace
}  // namespace zururirodo::webfilter
