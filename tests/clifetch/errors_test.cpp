// Structured error lines, stderr cleaning and the failure messages.
#include <gtest/gtest.h>

#include "clifetch/clifetch.h"
#include "clifetch/internal.h"

namespace zururirodo::clifetch {
namespace {

using detail::extractStructuredError;

// The tests follow a failed child's stderr text on its way to an Error: structured lines are
// parsed and cut out, the remaining text is cleaned, and both parts are combined into one message
// with an optional APIError payload. They also cover the command-line arguments built for the
// child and the trimming of its trailing line feeds. The functions are called with plain strings
// and values, so no child process is started.
TEST(ExtractStructuredError, Table) {
  struct Case {
    std::string name;
    std::string in;
    // When this is false, status and message are not compared, so their values in such rows are
    // only fillers; rest is compared in every row.
    bool found;
    std::int64_t status;
    std::string message;
    std::string rest;
  };
  // A line is removed only if its object parses completely; otherwise it stays in the text, so
  // nothing the child printed is lost. With two good lines around "mid", the first gives status
  // 401, both disappear and only "mid" remains. The status must be written as a plain integer, so
  // 4e2 is refused although it equals 400.
  const Case cases[] = {
      {"no marker: unchanged", "Error: boom\n", false, 0, "", "Error: boom\n"},
      {"line removed, others kept",
       "Error: 名称重复\nVUZOZIR_API_ERROR_V1:{\"statusCode\":400,\"message\":\"名称重复\"}\ntail",
       true, 400, "名称重复", "Error: 名称重复\ntail"},
      {"leading blanks before the marker",
       "  \tVUZOZIR_API_ERROR_V1:{\"statusCode\":404}  \r\nnext", true, 404, "", "next"},
      {"blank between marker and object", "VUZOZIR_API_ERROR_V1: {\"statusCode\":500}", true, 500,
       "", ""},
      {"marker after other text is not a structured line",
       "Error: x VUZOZIR_API_ERROR_V1:{\"statusCode\":400}", false, 0, "",
       "Error: x VUZOZIR_API_ERROR_V1:{\"statusCode\":400}"},
      {"two lines: the first fills, both removed",
       "VUZOZIR_API_ERROR_V1:{\"statusCode\":401}\nmid\nVUZOZIR_API_ERROR_V1:{\"statusCode\":402}",
       true, 401, "", "mid"},
      {"status code as text does not parse and stays",
       "VUZOZIR_API_ERROR_V1:{\"statusCode\":\"400\"}", false, 0, "",
       "VUZOZIR_API_ERROR_V1:{\"statusCode\":\"400\"}"},
      {"fractional status code does not parse", "VUZOZIR_API_ERROR_V1:{\"statusCode\":400.5}",
       false, 0, "", "VUZOZIR_API_ERROR_V1:{\"statusCode\":400.5}"},
      {"exponent status code does not parse", "VUZOZIR_API_ERROR_V1:{\"statusCode\":4e2}", false,
       0, "", "VUZOZIR_API_ERROR_V1:{\"statusCode\":4e2}"},
      {"marker alone stays", "VUZOZIR_API_ERROR_V1:", false, 0, "", "VUZOZIR_API_ERROR_V1:"},
      {"broken JSON stays", "VUZOZIR_API_ERROR_V1:{\"statusCode\":", false, 0, "",
       "VUZOZIR_API_ERROR_V1:{\"statusCode\":"},
      {"array stays", "VUZOZIR_API_ERROR_V1:[1]", false, 0, "", "VUZOZIR_API_ERROR_V1:[1]"},
      {"trailing text after the object stays", "VUZOZIR_API_ERROR_V1:{} extra", false, 0, "",
       "VUZOZIR_API_ERROR_V1:{} extra"},
      {"null reads as an empty error", "VUZOZIR_API_ERROR_V1:null\nx", true, 0, "", "x"},
      {"keys ignore case, last duplicate wins",
       "VUZOZIR_API_ERROR_V1:{\"STATUSCODE\":400,\"statuscode\":409,\"Message\":\"a\",\"message\":null}",
       true, 409, "a", ""},
  };
  for (const auto& c : cases) {
    auto got = extractStructuredError(c.in);
    EXPECT_EQ(got.api.has_value(), c.found) << c.name;
    // The guard keeps a failing row from dereferencing an empty optional, so the remaining rows
    // still run.
    if (got.api) {
      EXPECT_EQ(got.api->StatusCode, c.status) << c.name;
      EXPECT_EQ(got.api->Message, c.message) << c.name;
    }
    EXPECT_EQ(got.rest, c.rest) << c.name;
  }
}

TEST(ExtractStructuredError, AllFieldsAndRawDetails) {
  auto got = extractStructuredError(
      "VUZOZIR_API_ERROR_V1:{\"statusCode\":400,\"status\":\"400 Bad Request\","
      "\"businessStatus\":-1001,\"message\":\"名称重复\",\"method\":\"POST\",\"path\":\"/api/x\","
      "\"details\":{ \"b\": [1, 2.50],  \"a\":\"\\u003c\" },\"source\":\"platform\",\"extra\":1}");
  // ASSERT stops the test here, because the next line dereferences the optional.
  ASSERT_TRUE(got.api.has_value());
  const APIError& e = *got.api;
  EXPECT_EQ(e.StatusCode, 400);
  EXPECT_EQ(e.Status, "400 Bad Request");
  EXPECT_EQ(e.BusinessStatus, -1001);
  EXPECT_EQ(e.Message, "名称重复");
  EXPECT_EQ(e.Method, "POST");
  EXPECT_EQ(e.Path, "/api/x");
  EXPECT_EQ(e.Details, "{ \"b\": [1, 2.50],  \"a\":\"\\u003c\" }");  // as printed
  EXPECT_EQ(e.Source, "platform");
}

// The first value is the smallest 64-bit signed integer and is accepted. The second is one above
// the largest, and the whole line is refused instead of the number being clamped. A text field
// holding a number is refused in the same way.
TEST(ExtractStructuredError, IntegerFieldRange) {
  EXPECT_TRUE(extractStructuredError("VUZOZIR_API_ERROR_V1:{\"businessStatus\":-9223372036854775808}")
                  .api.has_value());
  EXPECT_FALSE(extractStructuredError("VUZOZIR_API_ERROR_V1:{\"businessStatus\":9223372036854775808}")
                   .api.has_value());
  EXPECT_FALSE(
      extractStructuredError("VUZOZIR_API_ERROR_V1:{\"message\":5}").api.has_value());
}

TEST(CleanCLIStderr, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"Error: 名称重复\nUsage:\n  vuzozir fetch <method> <path> [flags]\n", "名称重复"},
      {"  Error: a\nb  \n", "a\nb"},
      {"Error: Error: twice", "Error: twice"},
      {"Usage: at the start is kept\n", "Usage: at the start is kept"},
      {"x\n  Usage: indented is kept", "x\n  Usage: indented is kept"},
      {"error: lower case stays", "error: lower case stays"},
      {"\u3000Error: 全角空白\u3000", "全角空白"},
      {"\n\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::cleanCLIStderr(c.in), c.want) << c.in;
}

TEST(SummaryText, Table) {
  struct Case {
    APIError e;
    std::string want;
  };
  // The strings are taken by value and moved into the error, which lets the rows pass literals
  // directly.
  auto make = [](std::int64_t code, std::string status, std::int64_t biz, std::string msg,
                 std::string method, std::string path) {
    APIError e;
    e.StatusCode = code;
    e.Status = std::move(status);
    e.BusinessStatus = biz;
    e.Message = std::move(msg);
    e.Method = std::move(method);
    e.Path = std::move(path);
    return e;
  };
  // Zero codes and empty texts are left out, and the parentheses need both method and path. A
  // status that already begins with the code is not repeated: 400 with "400 Bad Request" prints
  // 400 once, while 502 with "503 Other" prints both numbers.
  const Case cases[] = {
      {make(400, "400 Bad Request", 1001, "名称重复", "POST", "/api/x"),
       "API 400 Bad Request (POST /api/x): businessStatus=1001, message=名称重复"},
      {make(404, "", 0, "", "", ""), "API 404"},
      {make(404, "Not Found", 0, "", "GET", ""), "API 404 Not Found"},
      {make(500, "500", 0, "m", "", "/p"), "API 500: message=m"},
      {make(502, "503 Other", 0, "", "", ""), "API 502 503 Other"},
      {make(0, "", 7, "", "GET", "/p"), "API 0 (GET /p): businessStatus=7"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.summaryText(), c.want);
}

TEST(NewFetchFailure, PlainAndStructured) {
  Error plain = detail::newFetchFailure("fetch", "GET", "/api/x", "boom", std::nullopt);
  EXPECT_EQ(plain.message(), "CLI fetch 失败 (GET /api/x): boom");
  // Without structured data there is no payload, so callers can tell the two kinds of failure
  // apart by a null result.
  EXPECT_EQ(plain.find<APIError>(), nullptr);

  APIError api;
  api.StatusCode = 400;
  api.Message = "名称重复";
  // Only the structured line: the summary is the detail.
  Error structured = detail::newFetchFailure("fetch upload", "POST", "/u", "", api);
  EXPECT_EQ(structured.message(), "CLI fetch upload 失败 (POST /u): API 400: message=名称重复");
  const APIError* found = structured.find<APIError>();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->StatusCode, 400);
  // The payload reports the full failure text, prefix included, and not just its own summary.
  EXPECT_EQ(found->message(), structured.message());

  // Both: the message carries the stderr text, the payload the fields.
  Error both = detail::newFetchFailure("fetch", "POST", "/api/x", "名称重复了", api);
  EXPECT_EQ(both.message(), "CLI fetch 失败 (POST /api/x): 名称重复了");
  ASSERT_NE(both.find<APIError>(), nullptr);
  EXPECT_EQ(both.find<APIError>()->Message, "名称重复");

  // The payload survives wrapping.
  Error wrapped = Error::wrap("初始化: " + both.message(), both);
  // find looks through the wrapping error to the one inside, so adding context does not hide the
  // API fields from callers.
  ASSERT_NE(wrapped.find<APIError>(), nullptr);
}

TEST(ChildArguments, Table) {
  Client c("/bin/vuzozir", "vuzozir");
  for (auto& o : {WithHeaders({{"X-Client", "c"}, {"b", "client"}, {"Gone", "x"}})}) o(c);
  // This covers each merge rule: b overrides the client's value, the empty name is dropped, and
  // the empty value for Gone removes the client's header.
  Headers request{{"b", "2"}, {"a", "1"}, {"", "v"}, {"Gone", ""}};
  Headers merged = c.mergedHeaders(request);
  EXPECT_EQ(merged, (Headers{{"X-Client", "c"}, {"a", "1"}, {"b", "2"}}));

  using V = std::vector<std::string>;
  // The method keeps its case and the path stays one argument despite its blank. An empty body
  // adds no --stdin.
  EXPECT_EQ(detail::fetchArgs("get", "/api/x?a=1 b", "", {}), (V{"fetch", "get", "/api/x?a=1 b"}));
  // A single blank already counts as a body. The arguments only announce it with --stdin and do
  // not contain its text. Headers come out in name order although b is written first.
  EXPECT_EQ(detail::fetchArgs("POST", "/p", " ", Headers{{"b", "2"}, {"a", "1"}}),
            (V{"fetch", "POST", "/p", "--stdin", "--header", "a=1", "--header", "b=2"}));
  EXPECT_EQ(detail::downloadArgs("GET", "/f", "{}", "out.bin", {{"h", "v"}}),
            (V{"fetch", "GET", "/f", "--output", "out.bin", "--stdin", "--header", "h=v"}));
  EXPECT_EQ(detail::downloadArgs("GET", "/f", "", "out.bin", {}),
            (V{"fetch", "GET", "/f", "--output", "out.bin"}));
  // Uploads come before fields and fields before headers, with uploads in name order. The value
  // x=y keeps its own equals sign after the one that joins it to the name.
  EXPECT_EQ(detail::multipartArgs("POST", "/u", {{"file", "/tmp/a.xlsx"}, {"doc", "b.txt"}},
                                  {{"name", "x=y"}}, {{"h", "v"}}),
            (V{"fetch", "POST", "/u", "--upload", "doc=b.txt", "--upload", "file=/tmp/a.xlsx",
               "--field", "name=x=y", "--header", "h=v"}));
}

TEST(TrimTrailingLineFeeds, OnlyLineFeeds) {
  EXPECT_EQ(detail::trimTrailingLineFeeds("abc\n\n"), "abc");
  // Only the line feed goes; the carriage return is kept as part of the output.
  EXPECT_EQ(detail::trimTrailingLineFeeds("abc\r\n"), "abc\r");
  EXPECT_EQ(detail::trimTrailingLineFeeds("abc \t"), "abc \t");
  EXPECT_EQ(detail::trimTrailingLineFeeds("\n"), "");
}

}  // namespace
}  // namespace zururirodo::clifetch
