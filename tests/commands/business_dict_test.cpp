// business-dict: search body, dictionary body checks, in-place edit, the
// two-stage delete, JSON/table output.
#include "commands/internal/business_dict.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/fake_requester.h"
#include "commands/internal/body.h"
#include "commands/internal/json_util.h"
#include "jsonx/jsonx.h"

namespace zururirodo::commands {
namespace {

using nlohmann::json;

// Tests the business dictionary commands from the inside out: building the search body, checking a
// dictionary body, reading a detail answer and printing it, then the edit and delete flows, and
// last whole commands. The flows run against FakeDictClient and the commands against a scripted
// transport. Both record the requests in order, so a test can check what was sent and also that
// nothing was. Bodies are compared as compact JSON with sorted keys. J() dereferences the parse
// result unchecked, so it may be given valid JSON only.
json J(std::string_view text) { return *jsonx::parse(text); }

// n counts copies of unit, not bytes: 250 copies of a three-byte Chinese character give 750 bytes.
// Zero or a negative n gives an empty string.
std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// ---- search body ------------------------------------------------------------------------

TEST(BusinessDictSearch, AttrEntries) {
  // Values split at the ASCII comma, the full-width comma and the enumeration comma 、, and empty
  // pieces are dropped, so " p ,, q," gives p and q. A repeated attribute adds to its first entry:
  // x, y, z from the first "a" are followed by w from the second.
  auto ok = parseBusinessDictAttrSearch({"a=x，y、z", "a=w", " b = 1 ", "c= p ,, q,"});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(jsonx::compact(*ok),
            R"([{"attrId":"a","value":["x","y","z","w"]},{"attrId":"b","value":["1"]},)"
            R"({"attrId":"c","value":["p","q"]}])");

  struct Case {
    std::vector<std::string> entries;
    std::string want;
  };
  // Two errors are kept apart. A blank value or a missing key is a format error, while a value
  // made up of separators alone, such as "a=,", has the right form but yields nothing. In the last
  // case the first entry is fine and the message quotes the one that failed.
  const Case bad[] = {
      {{"a=,"}, "--biz-attr a 至少需要一个非空值"},
      {{"a= ，、 "}, "--biz-attr a 至少需要一个非空值"},
      {{"=x"}, R"(--biz-attr 格式错误，应为 attr_id=value[,value]: "=x")"},
      {{"abc"}, R"(--biz-attr 格式错误，应为 attr_id=value[,value]: "abc")"},
      {{"a=  "}, R"(--biz-attr 格式错误，应为 attr_id=value[,value]: "a=  ")"},
      {{"a=1", " \t=1"}, R"(--biz-attr 格式错误，应为 attr_id=value[,value]: " \t=1")"},
  };
  for (const Case& c : bad) {
    auto got = parseBusinessDictAttrSearch(c.entries);
    // The offending entry is the last one in each case, so it identifies the case in the output.
    ASSERT_FALSE(got) << c.entries.back();
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(BusinessDictSearch, Body) {
  struct Case {
    const char* name;
    BusinessDictListOptions opts;
    std::string want;
  };
  // Every field carries outer blanks or a list, so one expected body covers trimming and the JSON
  // name of each option: keyword is sent as nameLike and dirID as dirId.
  BusinessDictListOptions all;
  all.keyword = " 销售 ";
  all.desc = " 口径 ";
  all.dirID = " d1 ";
  all.associated = true;
  all.orderBy = " nameAsc ";
  all.bizAttrs = {"a=1"};
  BusinessDictListOptions noOrder;
  noOrder.orderBy = "";
  BusinessDictListOptions notAssociated;
  // Unset and false differ: without a choice the key is left out, but an explicit false must reach
  // the server as a filter.
  notAssociated.associated = false;
  BusinessDictListOptions blanks;
  blanks.keyword = "  ";
  blanks.desc = "\u3000";
  // A default-built option set already sorts by utimeDesc. Setting orderBy to empty text is the
  // way to send no order at all, which leaves an empty body.
  const Case cases[] = {
      {"defaults", BusinessDictListOptions{}, R"({"orderBy":"utimeDesc"})"},
      {"empty order-by", noOrder, "{}"},
      {"associated=false is sent", notAssociated, R"({"associated":false,"orderBy":"utimeDesc"})"},
      {"blank texts are left out", blanks, R"({"orderBy":"utimeDesc"})"},
      {"everything trimmed", all,
       R"({"associated":true,"bizAttrSearch":[{"attrId":"a","value":["1"]}],"desc":"口径",)"
       R"("dirId":"d1","nameLike":"销售","orderBy":"nameAsc"})"},
  };
  for (const Case& c : cases) {
    auto got = buildBusinessDictSearchBody(c.opts);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(jsonx::compact(*got), c.want) << c.name;
  }
}

TEST(BusinessDictSearch, OrderByIsExactAndCheckedBeforeAttrs) {
  BusinessDictListOptions opts;
  // Outer blanks are trimmed, as the message shows, but case counts: nameAsc is accepted in the
  // test above and NameAsc is not. The attribute entry is bad as well, so the error returned tells
  // which check comes first.
  opts.orderBy = " NameAsc ";
  opts.bizAttrs = {"=bad"};
  auto got = buildBusinessDictSearchBody(opts);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), R"(--order-by 不支持 "NameAsc")");
}

// ---- dictionary body -----------------------------------------------------------------------

TEST(BusinessDictBody, Validation) {
  struct Case {
    const char* name;
    json body;
    std::string want;  // empty: valid
  };
  const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  // The name limit is 250 UTF-16 units after trimming, not bytes or code points. A Chinese
  // character such as 销 is one unit, so 250 fit. An astral character takes two: 125 of them make
  // 250 and pass, 126 make 252 and fail.
  const Case cases[] = {
      {"minimal", J(R"({"name":"n","desc":"d"})"), ""},
      {"250 Chinese characters", json{{"name", repeat("销", 250)}, {"desc", "d"}}, ""},
      {"251 Chinese characters", json{{"name", repeat("销", 251)}, {"desc", "d"}},
       "业务字典 name 不能超过 250 个字符"},
      {"125 astral characters", json{{"name", repeat(astral, 125)}, {"desc", "d"}}, ""},
      {"126 astral characters", json{{"name", repeat(astral, 126)}, {"desc", "d"}},
       "业务字典 name 不能超过 250 个字符"},
      {"surrounding blanks do not count",
       json{{"name", " " + repeat("销", 250) + "\u3000"}, {"desc", "d"}}, ""},
      {"missing name", J(R"({"desc":"d"})"), "业务字典 name 不能为空"},
      {"blank name", J(R"({"name":" \u3000 ","desc":"d"})"), "业务字典 name 不能为空"},
      {"missing desc", J(R"({"name":"n"})"), "业务字典 desc（业务口径）不能为空"},
      {"bizAttrs null", J(R"({"name":"n","desc":"d","bizAttrs":null})"), ""},
      {"bizAttrs object", J(R"({"name":"n","desc":"d","bizAttrs":{}})"),
       "业务字典 bizAttrs 必须是数组"},
      {"element without values", J(R"({"name":"n","desc":"d","bizAttrs":[{"id":"a"}]})"),
       "业务字典 bizAttrs[0].values 必须是数组"},
      {"element not an object",
       J(R"({"name":"n","desc":"d","bizAttrs":[{"id":"a","values":[]},"x"]})"),
       "业务字典 bizAttrs[1].id 不能为空"},
      {"blank id", J(R"({"name":"n","desc":"d","bizAttrs":[{"id":" ","values":[]}]})"),
       "业务字典 bizAttrs[0].id 不能为空"},
      {"values object", J(R"({"name":"n","desc":"d","bizAttrs":[{"id":"a","values":{}}]})"),
       "业务字典 bizAttrs[0].values 必须是数组"},
      {"numeric id", J(R"({"name":"n","desc":"d","bizAttrs":[{"id":7,"values":["x"]}]})"), ""},
  };
  // For bizAttrs, null counts as not given, but another type must be an array. Within an element
  // the id is checked before values, so the string "x" at index 1 is reported for its id. A
  // numeric id is accepted, and values may be empty as long as it is an array.
  for (const Case& c : cases) {
    auto got = validateBusinessDictBody(c.body);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.want) << c.name;
    }
  }
}

TEST(BusinessDictDetail, EnvelopeAndID) {
  struct Case {
    std::string response, want;  // want empty: ok
  };
  // The detail may sit in data, in response or at the top level, and it must have a non-empty id.
  // With "data":null the envelope itself is looked at, finds no id and gives the not-found error.
  // A failed envelope is reported first, even when the data has an id. The quoted answer keeps its
  // own key order because it is the received text, not JSON written anew.
  const Case cases[] = {
      {R"({"success":true,"data":{"id":"bd1"}})", ""},
      {R"({"response":{"id":7}})", ""},
      {R"({"id":"bd1"})", ""},
      {R"({"success":true,"data":null})", "获取业务字典详情失败: 业务字典不存在或响应为空"},
      {R"({"success":true,"data":{"id":""}})", "获取业务字典详情失败: 业务字典不存在或响应为空"},
      {R"({"success":false,"data":{"id":"bd1"}})",
       R"(获取业务字典详情失败: 服务端返回 success=false; 响应: {"success":false,"data":{"id":"bd1"}})"},
      {R"({"error":{"message":"无权限"}})", "获取业务字典详情失败: 无权限"},
  };
  for (const Case& c : cases) {
    auto got = businessDictDetailFromResult("获取业务字典详情", c.response);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.response;
    } else {
      ASSERT_FALSE(got) << c.response;
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

// ---- table output --------------------------------------------------------------------------

TEST(BusinessDictTable, SanitizeCell) {
  struct Case {
    json value;
    std::string want;
  };
  // Each control character becomes one blank, so "\r\n" leaves two. Replacing ESC and U+009B keeps
  // cell text from steering the terminal; the rest of the color code stays as plain text. Trimming
  // runs before the replacement: in "\x01\x02 trimmed first " the final blank goes, but the two
  // control characters shield the front and end up as three blanks with the one after them. A byte
  // that is not UTF-8 becomes U+FFFD.
  const Case cases[] = {
      {json("a\tb\r\nc"), "a b  c"},
      {json("\x1b[31m红\x1b[0m"), " [31m红 [0m"},
      {json("x\u009by\u007fz\u0085w"), "x y z w"},
      {json("\x01\x02 trimmed first "), "   trimmed first"},
      {json("bad\xffutf8"), "bad\xEF\xBF\xBDutf8"},
      {json(1734163200000.0), "1.7341632e+12"},
      {json(12), "12"},
      {json(true), "true"},
      {json(nullptr), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitizeTableCell(&c.value), c.want) << jsonx::compact(c.value);
  }
  // An absent field is passed as a null pointer and gives the same empty cell as a JSON null.
  EXPECT_EQ(sanitizeTableCell(nullptr), "");
}

TEST(BusinessDictTable, ListRows) {
  // The second element is not an object and yields no row. The third has an empty creatorName, so
  // creator steps in, and its associatedMetric is a plain string, which leaves that cell blank.
  // The newline and the tab would break the layout if they were not turned into blanks.
  const json data = J(R"({"list":[
      {"id":"bd1","name":"销售\n额","desc":"口径","dirId":"d1","creatorName":"张三",
       "creator":"zhangsan","associatedMetric":{"id":"m1","name":"GMV"},"utime":1734163200000},
      5,
      {"id":"bd-002","name":"x","desc":"说明\t文本","creatorName":"","creator":"lisi",
       "associatedMetric":"m9","utime":"2024-12-14"}],"total":2})");
  std::ostringstream out;
  ASSERT_TRUE(printBusinessDictTable(out, data, true));
  // Columns are padded by character count, not by display width: 销售 额 has four characters, so the
  // name column takes six with its gap of two. The last column is not padded.
  EXPECT_EQ(out.str(),
            "ID      名称    业务口径   目录ID  创建人   关联指标  更新时间\n"
            "bd1     销售 额  口径     d1    张三    GMV   1.7341632e+12\n"
            "bd-002  x     说明 文本        lisi        2024-12-14\n");
}

TEST(BusinessDictTable, MissingOrOddListGivesHeaderOnly) {
  // A list that is absent, null or not an array is treated as empty and not as an error, so the
  // caller still gets a header.
  for (const char* data : {R"({})", R"({"list":null})", R"({"list":{"id":"x"}})", R"([])"}) {
    std::ostringstream out;
    ASSERT_TRUE(printBusinessDictTable(out, J(data), true));
    EXPECT_EQ(out.str(), "ID  名称  业务口径  目录ID  创建人  关联指标  更新时间\n") << data;
  }
}

TEST(BusinessDictTable, SingleDetail) {
  std::ostringstream out;
  // With the last argument false the value itself is the one row. Absent fields leave blank cells,
  // and creator is shown because there is no creatorName.
  ASSERT_TRUE(printBusinessDictTable(
      out, J(R"({"id":"bd1","name":"n","desc":"d","creator":"u1","utime":0.5})"), false));
  EXPECT_EQ(out.str(),
            "ID   名称  业务口径  目录ID  创建人  关联指标  更新时间\n"
            "bd1  n   d           u1         0.5\n");
}

TEST(BusinessDictResult, FormatsAndOrder) {
  const std::string list = R"({"success":true,"data":{"list":[{"id":"b1","name":"n"}]}})";
  struct Case {
    const char* name;
    std::string format, response;
    bool isList;
    std::string wantOut, wantErr;
  };
  // The format is trimmed and lower-cased, and blank means json; the error text quotes it as
  // typed. The 26 blanks after "n" are the padding of the empty cells: 3 to finish the name
  // column, then 6, 6, 5 and 6 for the next four. The last column adds none.
  const Case cases[] = {
      {"json list", "json", list, true,
       "{\n  \"list\": [\n    {\n      \"id\": \"b1\",\n      \"name\": \"n\"\n    }\n  ]\n}\n",
       ""},
      {"empty format is json", " ", R"({"data":{"id":"b1"}})", false, "{\n  \"id\": \"b1\"\n}\n",
       ""},
      {"format is lower-cased", " TABLE ", list, true,
       "ID  名称  业务口径  目录ID  创建人  关联指标  更新时间\nb1  n" + std::string(26, ' ') +
           "\n",
       ""},
      {"other format fails after the response was checked", "Yaml", list, true, "",
       R"(business-dict 仅支持输出格式 json 或 table: "Yaml")"},
      {"envelope failure wins over the format", "yaml", R"({"result":"fail"})", true, "",
       R"(查询业务字典列表失败: 服务端返回 result="fail"; 响应: {"result":"fail"})"},
      {"detail without id", "table", R"({"success":true,"data":{}})", false, "",
       "查询业务字典列表失败: 业务字典不存在或响应为空"},
  };
  // The response is checked before the format, so with both at fault the server's failure is what
  // the user sees.
  for (const Case& c : cases) {
    std::ostringstream out;
    auto got = printBusinessDictResult(out, c.format, "查询业务字典列表", c.response, c.isList);
    if (c.wantErr.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.wantErr) << c.name;
    }
    // Failing cases expect empty output, so this also proves that nothing is printed before the
    // checks are done.
    EXPECT_EQ(out.str(), c.wantOut) << c.name;
  }
}

// The table holds only the fields it prints; what it prints is what the
// whole answer gives.
TEST(BusinessDictResult, TableOfTheKeptFieldsSameAsOfTheWholeAnswer) {
  // The answers mix what a field filter could get wrong: an object as a name, keys that are not
  // printed, a list element that is not an object, fallback to response, a list at the top level,
  // and a repeated id.
  const std::vector<std::string> answers = {
      R"({"data":{"list":[{"id":"b1","name":{"x":[1]},"desc":2e21,"extra":{"deep":[1,2]},
          "associatedMetric":{"id":"m","name":"M","more":1},"creator":"c","utime":1734163200000},
          "skip",{"id":"b2","creatorName":"","creator":"u"}]}})",
      R"({"data":[1],"response":{"list":[{"id":"r1","name":"from response"}]}})",
      R"({"list":[{"id":"w1"}],"data":null})",
      R"({"data":{"id":"d1","name":"detail","desc":"x","dirId":7}})",
      R"({"id":"w","id":"last"})",
  };
  for (const std::string& answer : answers) {
    // Each answer is read both as a list and as a detail. A list answer without an id then fails
    // as a detail, which compares the error texts too.
    for (bool isList : {true, false}) {
      std::ostringstream want;
      Result<json> data = isList ? ensureMutationOK("查询业务字典列表", answer)
                                 : businessDictDetailFromResult("查询业务字典列表", answer);
      if (data) {
        // The envelope check hands back the whole answer, so the list still has to be unwrapped.
        // The detail reader has already done that step.
        if (isList) *data = unwrapAPIResponse(*data);
        ASSERT_TRUE(printBusinessDictTable(want, *data, isList)) << answer;
      }
      std::ostringstream got;
      auto st = printBusinessDictResult(got, "table", "查询业务字典列表", answer, isList);
      // Success must match before the errors are compared, since reading the error of a successful
      // result is not allowed.
      ASSERT_EQ(st.has_value(), data.has_value()) << answer;
      if (!data) {
        EXPECT_EQ(st.error().message(), data.error().message()) << answer;
      }
      EXPECT_EQ(got.str(), want.str()) << answer;
    }
  }
}

// ---- edit and delete through the narrow views --------------------------------------------

class FakeDictClient : public businessDictEditClient, public businessDictDeleteClient {
 public:
  // Logs the call and then gives the prepared answer, so even a call set to fail shows up in the
  // log.
  Result<std::string> GetBusinessDictionary(std::string_view id) override {
    calls.push_back("GET " + std::string(id));
    return get;
  }
  Result<std::string> UpdateBusinessDictionary(std::string_view id, const json& body) override {
    // The body is logged as compact JSON, which lets a test compare the id, the payload and the
    // order of calls in one list.
    calls.push_back("UPDATE " + std::string(id) + " " + jsonx::compact(body));
    return update;
  }
  Result<std::string> DeleteBusinessDictionary(std::string_view id) override {
    calls.push_back("DELETE " + std::string(id));
    return del;
  }
  // Calls in the order they were made. Tests compare the whole list, so an extra or repeated
  // request fails them as well.
  std::vector<std::string> calls;
  // The prepared answers succeed by default, so a test sets just the one it is about. Storing an
  // error instead plays a transport failure.
  Result<std::string> get = std::string(R"({"success":true,"data":{"id":"bd1"}})");
  Result<std::string> update = std::string(R"({"success":true})");
  Result<std::string> del = std::string(R"({"success":true})");
};

// Besides the four fields that an edit sends back, this detail holds id, creator and utime, which
// must not appear in the submitted body.
constexpr const char* kStoredDetail =
    R"({"success":true,"data":{"id":"bd1","name":"销售额","desc":"旧口径","dirId":"d1",)"
    R"("bizAttrs":[{"id":"a1","values":["x"]}],"creator":"u1","utime":1}})";

TEST(BusinessDictEdit, MergesPatchIntoSubmittableDetail) {
  struct Case {
    const char* name;
    std::string detail;
    json patch;
    std::string wantBody;
  };
  // The stored detail is first cut down to name, desc, dirId and bizAttrs, with null for those it
  // lacks, and then the patch is merged in. That order explains the difference between the cases:
  // an absent dirId is sent as null, while a null in the patch takes the key out of the body
  // altogether.
  const Case cases[] = {
      {"keeps the other keys", kStoredDetail, json{{"desc", "新口径"}},
       R"({"bizAttrs":[{"id":"a1","values":["x"]}],"desc":"新口径","dirId":"d1","name":"销售额"})"},
      {"missing dirId becomes null", R"({"data":{"id":"bd1","name":"n","desc":"d"}})",
       json::object(), R"({"bizAttrs":null,"desc":"d","dirId":null,"name":"n"})"},
      {"null in the patch removes the key", kStoredDetail, J(R"({"dirId":null,"bizAttrs":[]})"),
       R"({"bizAttrs":[],"desc":"旧口径","name":"销售额"})"},
  };
  for (const Case& c : cases) {
    FakeDictClient client;
    client.get = c.detail;
    // The two flags are replace and send: here the detail is read first, and the merged body is
    // really submitted.
    auto got = runBusinessDictEdit(&client, "bd1", c.patch, false, true);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(jsonx::compact(got->body), c.wantBody) << c.name;
    EXPECT_EQ(got->response, R"({"success":true})");
    // The returned body must be the one that was sent, so a caller printing it shows what the
    // server got.
    EXPECT_EQ(client.calls, (std::vector<std::string>{"GET bd1", "UPDATE bd1 " + c.wantBody}))
        << c.name;
  }
}

TEST(BusinessDictEdit, NothingIsWrittenWhenTheReadOrCheckFails) {
  struct Case {
    const char* name;
    Result<std::string> detail;
    json patch;
    std::string wantErr;
  };
  // Covers each point at which an edit can stop after the read. Transport and envelope errors
  // carry the prefix of the read step. The last case reads fine, but the patch empties the name,
  // so the check on the merged body refuses it.
  const Case cases[] = {
      {"transport error", std::unexpected(Error("exit status 1")), json{{"desc", "x"}},
       "获取业务字典详情失败: exit status 1"},
      {"failed envelope", std::string(R"({"success":false,"data":{}})"), json{{"desc", "x"}},
       R"(获取业务字典详情失败: 服务端返回 success=false; 响应: {"success":false,"data":{}})"},
      {"empty detail", std::string(R"({"success":true,"data":{}})"), json{{"desc", "x"}},
       "获取业务字典详情失败: 业务字典不存在或响应为空"},
      {"merged body invalid", std::string(kStoredDetail), json{{"name", ""}},
       "业务字典 name 不能为空"},
  };
  for (const Case& c : cases) {
    FakeDictClient client;
    client.get = c.detail;
    auto got = runBusinessDictEdit(&client, "bd1", c.patch, false, true);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.wantErr) << c.name;
    // The log ends with the read, so a failed read or check never leads to an update.
    EXPECT_EQ(client.calls, std::vector<std::string>{"GET bd1"}) << c.name;
  }
}

TEST(BusinessDictEdit, ReplaceAndDryRun) {
  const json full = J(R"({"name":"n","desc":"d"})");
  // --replace --dry-run: no client at all.
  auto plan = runBusinessDictEdit(nullptr, "bd1", full, true, false);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(jsonx::compact(plan->body), R"({"desc":"d","name":"n"})");
  // The empty response is the sign that nothing was sent.
  EXPECT_EQ(plan->response, "");

  FakeDictClient client;
  auto sent = runBusinessDictEdit(&client, "bd1", full, true, true);
  ASSERT_TRUE(sent);
  // A replace submits the input as it is and skips the read, so there is no GET in the log.
  EXPECT_EQ(client.calls, std::vector<std::string>{R"(UPDATE bd1 {"desc":"d","name":"n"})"});

  // A dry run without --replace reads but does not write.
  FakeDictClient reader;
  reader.get = std::string(kStoredDetail);
  ASSERT_TRUE(runBusinessDictEdit(&reader, "bd1", json{{"desc", "新"}}, false, false));
  EXPECT_EQ(reader.calls, std::vector<std::string>{"GET bd1"});

  // --replace still validates.
  FakeDictClient strict;
  auto bad = runBusinessDictEdit(&strict, "bd1", json{{"name", "n"}}, true, true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "业务字典 desc（业务口径）不能为空");
  // The body lacks desc, and the check runs before the update, so the client is not used at all.
  EXPECT_TRUE(strict.calls.empty());

  FakeDictClient failing;
  // A transport failure on the write gets the prefix of the edit step, which tells it apart from a
  // failed read.
  failing.update = std::unexpected(Error("boom"));
  auto err = runBusinessDictEdit(&failing, "bd1", full, true, true);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "编辑业务字典失败: boom");
}

TEST(BusinessDictDelete, ImpactReportWithoutConfirm) {
  struct Case {
    const char* name;
    std::string detail;
    std::string want;
  };
  // The long warning depends on a linked metric with a non-empty id. In the third case
  // associatedMetric exists but its id is empty: the report still shows it unchanged, yet the
  // message is the short one. Without a link the key is printed as null rather than left out.
  const Case cases[] = {
      {"linked", R"({"data":{"id":"bd1","associatedMetric":{"id":"m1","name":"GMV"}}})",
       "{\n  \"associatedMetric\": {\n    \"id\": \"m1\",\n    \"name\": \"GMV\"\n  },\n"
       "  \"businessDictionary\": {\n    \"associatedMetric\": {\n      \"id\": \"m1\",\n"
       "      \"name\": \"GMV\"\n    },\n    \"id\": \"bd1\"\n  },\n  \"deletable\": true,\n"
       "  \"deleted\": false,\n  \"message\": "
       "\"该业务字典已关联指标；删除会解除正式指标和草稿的关联，"
       "并保留业务口径与业务属性。确认删除请重新执行并追加 --confirm\"\n}\n"},
      {"not linked", R"({"data":{"id":"bd1"}})",
       "{\n  \"associatedMetric\": null,\n  \"businessDictionary\": {\n    \"id\": \"bd1\"\n  },\n"
       "  \"deletable\": true,\n  \"deleted\": false,\n"
       "  \"message\": \"确认删除请重新执行并追加 --confirm\"\n}\n"},
      {"linked metric without id", R"({"data":{"id":"bd1","associatedMetric":{"id":""}}})",
       "{\n  \"associatedMetric\": {\n    \"id\": \"\"\n  },\n  \"businessDictionary\": {\n"
       "    \"associatedMetric\": {\n      \"id\": \"\"\n    },\n    \"id\": \"bd1\"\n  },\n"
       "  \"deletable\": true,\n  \"deleted\": false,\n"
       "  \"message\": \"确认删除请重新执行并追加 --confirm\"\n}\n"},
  };
  for (const Case& c : cases) {
    FakeDictClient client;
    client.get = c.detail;
    std::ostringstream out;
    ASSERT_TRUE(runBusinessDictDelete(client, "bd1", false, out)) << c.name;
    EXPECT_EQ(out.str(), c.want) << c.name;
    // Without confirm the delete is a read and a report; the log proves that no DELETE followed.
    EXPECT_EQ(client.calls, std::vector<std::string>{"GET bd1"}) << c.name;
  }
}

TEST(BusinessDictDelete, ConfirmDeletes) {
  FakeDictClient client;
  // The detail is read even when the deletion is confirmed, because the associatedMetric in the
  // output comes from that read. The answer to the delete itself holds nothing but success.
  client.get = std::string(R"({"data":{"id":"bd1","associatedMetric":{"id":"m1"}}})");
  std::ostringstream out;
  ASSERT_TRUE(runBusinessDictDelete(client, "bd1", true, out));
  EXPECT_EQ(client.calls, (std::vector<std::string>{"GET bd1", "DELETE bd1"}));
  EXPECT_EQ(out.str(),
            "{\n  \"associatedMetric\": {\n    \"id\": \"m1\"\n  },\n"
            "  \"associationCleanup\": \"如原先存在关联，服务端已解除正式指标和草稿的 bizMetricId，"
            "并保留业务口径与业务属性\",\n  \"businessDictionaryId\": \"bd1\",\n"
            "  \"deleted\": true\n}\n");
}

TEST(BusinessDictDelete, Failures) {
  struct Case {
    const char* name;
    Result<std::string> detail, del;
    std::vector<std::string> wantCalls;
    std::string wantErr;
  };
  // wantCalls shows how far each case gets. In the first two the read fails, so the prepared
  // delete answer is never asked for. In the last two the delete was sent, and the error carries
  // the delete prefix whether the server refused or the transport failed.
  const Case cases[] = {
      {"detail envelope failed: nothing deleted",
       std::string(R"({"error":{"message":"无权限"}})"),
       std::string("{}"),
       {"GET bd1"},
       "获取业务字典详情失败: 无权限"},
      {"detail read failed",
       std::unexpected(Error("exit status 1")),
       std::string("{}"),
       {"GET bd1"},
       "获取业务字典详情失败: exit status 1"},
      {"delete refused by the envelope",
       std::string(R"({"data":{"id":"bd1"}})"),
       std::string(R"({"success":false})"),
       {"GET bd1", "DELETE bd1"},
       R"(删除业务字典失败: 服务端返回 success=false; 响应: {"success":false})"},
      {"delete transport error",
       std::string(R"({"data":{"id":"bd1"}})"),
       std::unexpected(Error("timeout")),
       {"GET bd1", "DELETE bd1"},
       "删除业务字典失败: timeout"},
  };
  for (const Case& c : cases) {
    FakeDictClient client;
    client.get = c.detail;
    client.del = c.del;
    std::ostringstream out;
    auto got = runBusinessDictDelete(client, "bd1", true, out);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), c.wantErr) << c.name;
    EXPECT_EQ(client.calls, c.wantCalls) << c.name;
    // The report claims that the entry was deleted, so nothing may be printed until the delete has
    // succeeded.
    EXPECT_EQ(out.str(), "") << c.name;
  }
}

// ---- commands over a scripted transport ----------------------------------------------------

class BusinessDictCommandTest : public ::testing::Test {
 protected:
  BusinessDictCommandTest() {
    env.out = &out;
    env.in = &in;
    // The client comes from a factory rather than a ready object, so a test can see whether a
    // command asked for one at all. Each client made here shares the same transport, which keeps
    // the routes and the request log in one place.
    env.client = [this]() -> Result<std::shared_ptr<apiClient>> {
      ++clientsMade;
      return std::make_shared<apiClient>(transport);
    };
  }
  // The requests so far as "METHOD path[ body]".
  std::vector<std::string> calls() const {
    // An empty body adds no trailing blank, so a GET compares as just its method and path.
    std::vector<std::string> out;
    for (const auto& c : transport->calls) {
      out.push_back(c.method + " " + c.path + (c.body.empty() ? "" : " " + c.body));
    }
    return out;
  }
  // A request without a prepared route fails with "no route", so an unexpected call cannot pass
  // unnoticed.
  std::shared_ptr<FakeRequester> transport = strictFakeRequester();
  std::ostringstream out;
  std::istringstream in;
  // Holds pointers to out and in of the same fixture, so it must not outlive the fixture.
  CommandEnv env;
  // Zero after a run means the command finished its checks or its dry run without asking for a
  // client.
  int clientsMade = 0;
};

TEST_F(BusinessDictCommandTest, ListSendsTheSearchBody) {
  transport->respond("POST", "/api/metric-platform/business-metrics/search",
                     R"({"success":true,"data":{"list":[],"total":0}})");
  BusinessDictListOptions opts;
  opts.keyword = "销售";
  opts.associated = false;
  opts.bizAttrs = {"a=x，y"};
  ASSERT_TRUE(businessDictListRun(opts, env));
  // The search goes out as a POST with the filters as its body. The full-width comma splits the
  // attribute values here too, and utimeDesc is sent because no order was chosen.
  EXPECT_EQ(calls(), std::vector<std::string>{
                         R"(POST /api/metric-platform/business-metrics/search {"associated":false,)"
                         R"("bizAttrSearch":[{"attrId":"a","value":["x","y"]}],"nameLike":"销售",)"
                         R"("orderBy":"utimeDesc"})"});
  EXPECT_EQ(out.str(), "{\n  \"list\": [],\n  \"total\": 0\n}\n");
}

TEST_F(BusinessDictCommandTest, ChecksBeforeAnyRequest) {
  // The runs below are each wrong in a different way: an unknown order, a slash in the id, an edit
  // with nothing to change, and bodies without desc. No route is prepared, so a request that
  // slipped out would fail as well.
  BusinessDictListOptions badOrder;
  badOrder.orderBy = "NameAsc";
  EXPECT_FALSE(businessDictListRun(badOrder, env));
  EXPECT_FALSE(businessDictGetRun({.id = "a/b"}, env));
  BusinessDictEditOptions none;
  none.id = "bd1";
  auto edit = businessDictEditRun(none, env);
  ASSERT_FALSE(edit);
  EXPECT_EQ(edit.error().message(), "请通过 --file、--stdin 或 --set 指定要编辑的内容");
  BusinessDictCreateOptions invalid;
  invalid.body.stdinBody = true;
  // The body is valid JSON and parses; it is refused for its content.
  in.str(R"({"name":"n"})");
  auto create = businessDictCreateRun(invalid, env);
  ASSERT_FALSE(create);
  EXPECT_EQ(create.error().message(), "业务字典 desc（业务口径）不能为空");
  // edit --replace sends the input as the whole body: the same check, also
  // before the client (with and without --dry-run).
  for (bool dryRun : {false, true}) {
    BusinessDictEditOptions replace;
    replace.id = "bd1";
    replace.replace = true;
    replace.dryRun = dryRun;
    replace.body.stdinBody = true;
    // The previous run read the stream to its end. str() replaces the text but keeps the
    // end-of-file state, so without clear() the next body could not be read.
    in.clear();
    in.str(R"({"name":"n"})");
    auto replaced = businessDictEditRun(replace, env);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message(), "业务字典 desc（业务口径）不能为空");
  }
  // Checked once after all the runs, so none of them may have asked for a client.
  EXPECT_EQ(clientsMade, 0);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(out.str(), "");
}

TEST_F(BusinessDictCommandTest, GetTableAndTransportErrors) {
  // The id is trimmed and then percent-encoded: " bd 1 " becomes "bd 1", and its inner blank is
  // sent as %20.
  transport->respond("GET", "/api/metric-platform/business-metrics/bd%201",
                     R"({"data":{"id":"bd 1","name":"名"}})");
  ASSERT_TRUE(businessDictGetRun({.id = " bd 1 ", .format = "table"}, env));
  EXPECT_EQ(out.str(),
            "ID    名称  业务口径  目录ID  创建人  关联指标  更新时间\n"
            "bd 1  名" +
                std::string(26, ' ') + "\n");

  // This id has no route, so the transport error comes back behind the name of the step that
  // failed.
  auto missing = businessDictGetRun({.id = "nope", .format = "table"}, env);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "获取业务字典详情失败: no route");
  auto tree = businessDictTreeRun({}, env);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().message(), "查询业务字典目录树失败: no route");
  // A failed request is logged too, which lets the path of the tree query be checked without
  // preparing an answer.
  EXPECT_EQ(calls().back(), "GET /api/directory/BUSINESS_METRIC/unauthorized-tree");
}

TEST_F(BusinessDictCommandTest, EditDryRunReadsButDoesNotWrite) {
  transport->respond("GET", "/api/metric-platform/business-metrics/bd1", kStoredDetail);
  BusinessDictEditOptions opts;
  opts.id = " bd1 ";
  // The --set entries become the patch. desc replaces a stored value, while "a" is not among the
  // fields kept from the detail and is still added, since the reduction applies to the stored
  // detail and not to the patch.
  opts.body.set = {"desc=新口径", "a=1"};
  opts.dryRun = true;
  ASSERT_TRUE(businessDictEditRun(opts, env));
  EXPECT_EQ(calls(), std::vector<std::string>{"GET /api/metric-platform/business-metrics/bd1"});
  auto printed = jsonx::parse(out.str());
  ASSERT_TRUE(printed);
  // The steps list the GET and the POST of a real run, although the log above shows that just the
  // GET was made. The output is parsed first, so the comparison does not depend on its layout.
  EXPECT_EQ(
      jsonx::compact(*printed),
      R"({"body":{"a":1,"bizAttrs":[{"id":"a1","values":["x"]}],"desc":"新口径","dirId":"d1",)"
      R"("name":"销售额"},"dryRun":true,"replace":false,"steps":[{"method":"GET","path":)"
      R"("/api/metric-platform/business-metrics/bd1"},{"method":"POST","path":)"
      R"("/api/metric-platform/business-metrics/bd1"}]})");
}

TEST_F(BusinessDictCommandTest, EditReplaceDryRunMakesNoClient) {
  BusinessDictEditOptions opts;
  opts.id = "bd1";
  opts.body.stdinBody = true;
  opts.replace = true;
  opts.dryRun = true;
  // A replace takes this as the whole body, so it must already hold name and desc. The printed
  // steps consist of the POST alone, because no stored detail is needed.
  in.str(R"({"name":"n","desc":"d"})");
  ASSERT_TRUE(businessDictEditRun(opts, env));
  EXPECT_EQ(clientsMade, 0);
  EXPECT_EQ(jsonx::compact(*jsonx::parse(out.str())),
            R"({"body":{"desc":"d","name":"n"},"dryRun":true,"replace":true,"steps":[{"method":)"
            R"("POST","path":"/api/metric-platform/business-metrics/bd1"}]})");
}

TEST_F(BusinessDictCommandTest, DeleteDryRunSteps) {
  BusinessDictDeleteOptions opts;
  opts.id = "bd1";
  opts.dryRun = true;
  ASSERT_TRUE(businessDictDeleteRun(opts, env));
  // The second run reuses the options with confirm added, which puts the POST to the delete path
  // after the GET in the plan.
  opts.confirm = true;
  ASSERT_TRUE(businessDictDeleteRun(opts, env));
  // Even the confirmed dry run stays offline, and unlike an edit without replace it does not read
  // the detail.
  EXPECT_EQ(clientsMade, 0);
  std::istringstream printed(out.str());
  // Both runs wrote to the same stream, so it holds two JSON documents one after the other and has
  // to be read as a sequence.
  auto values = jsonx::parseSequence(out.str());
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 2u);
  EXPECT_EQ(jsonx::compact((*values)[0]),
            R"({"confirm":false,"dryRun":true,"steps":[{"method":"GET","path":)"
            R"("/api/metric-platform/business-metrics/bd1"}]})");
  EXPECT_EQ(jsonx::compact((*values)[1]),
            R"({"confirm":true,"dryRun":true,"steps":[{"method":"GET","path":)"
            R"("/api/metric-platform/business-metrics/bd1"},{"method":"POST","path":)"
            R"("/api/metric-platform/business-metrics/bd1/delete"}]})");
}

}  // namespace
}  // namespace zururirodo::commands
