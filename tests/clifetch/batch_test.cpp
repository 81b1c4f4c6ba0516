// Batch requests: the wire format both ways, protocol checks, and the
// one-by-one fallback for siblings without --batch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clifetch/clifetch.h"
#include "clifetch/internal.h"
#include "clifetch/test_util.h"

namespace zururirodo::clifetch {
namespace {

using cftest::ScopedEnv;
using cftest::TempDir;
using nlohmann::json;

TEST(BatchWire, EncodedRequestLines) {
  BatchRequest plain{"GET", "/api/x", "", {}, ""};
  // The number becomes a string id, and the empty body, headers and output are left out of the
  // line altogether.
  EXPECT_EQ(detail::encodeBatchRequest(plain, 1, {}), R"({"id":"1","method":"GET","path":"/api/x"})");

  BatchRequest full{"post", "/p?a=<b>", "{\"k\":\"&\"}", {}, "out/file.bin"};
  EXPECT_EQ(detail::encodeBatchRequest(full, 12, {{"b", "2"}, {"a", "1"}}),
            R"({"id":"12","method":"post","path":"/p?a=\u003cb\u003e","body":"{\"k\":\"\u0026\"}",)"
            R"("headers":{"a":"1","b":"2"},"output":"out/file.bin"})");
}

TEST(BatchWire, ResponsesToResults) {
  BatchRequest req{"get", "/api/x", "", {}, ""};
  // The values are positional: id, ok flag, body, error text, skipped flag, API error. A change to
  // the order of the fields would silently shift these rows.
  auto ok = detail::batchWireToResult(req, {"1", true, "{\"a\":1}", "", false, std::nullopt});
  EXPECT_EQ(ok.Body, "{\"a\":1}");
  EXPECT_FALSE(ok.Err.has_value());

  auto failed = detail::batchWireToResult(req, {"1", false, "ignored", "", false, std::nullopt});
  EXPECT_EQ(failed.Body, "");
  ASSERT_TRUE(failed.Err.has_value());
  // A failure drops the body it came with, and an empty error text is replaced by a general one.
  // The message shows the method in capitals although the request said "get".
  EXPECT_EQ(failed.Err->message(), "CLI fetch 失败 (GET /api/x): unknown batch error");

  APIError api;
  api.StatusCode = 409;
  auto structured = detail::batchWireToResult(req, {"1", false, "", "冲突", true, api});
  EXPECT_TRUE(structured.Skipped);
  ASSERT_TRUE(structured.Err.has_value());
  EXPECT_EQ(structured.Err->message(), "CLI fetch 失败 (GET /api/x): 冲突");
  ASSERT_NE(structured.Err->find<APIError>(), nullptr);
  EXPECT_EQ(structured.Err->find<APIError>()->StatusCode, 409);
  // The APIError inside the error carries the complete message as well, so a caller who looks it
  // up gets the same text as one who prints the error.
  EXPECT_EQ(structured.Err->find<APIError>()->message(), structured.Err->message());
}

TEST(BatchWire, ReadingResponses) {
  struct Case {
    std::string name;
    std::string out;
    std::size_t count;
    // A text that ends in a colon and a space is compared as a prefix only, because the parser's
    // own words follow it.
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"one per line", "{\"id\":\"1\",\"ok\":true}\n{\"id\":\"2\",\"ok\":false}\n", 2, ""},
      {"any white space, trailing junk ignored",
       " {\"ID\":\"1\",\"OK\":true} \t{\"id\":\"2\"}\n{\"id\":\"9\"} not json", 2, ""},
      {"too few", "{\"id\":\"1\"}\n{\"id\":\"2\"}\n", 3,
       "CLI fetch --batch 协议错误: 期望 3 个响应，只收到 2 个"},
      {"nothing", "", 1, "CLI fetch --batch 协议错误: 期望 1 个响应，只收到 0 个"},
      {"wrong id", "{\"id\":\"1\"}{\"id\":\"3\"}", 2,
       "CLI fetch --batch 协议错误: 第 2 个响应 id=\"3\"，期望 \"2\""},
      {"numeric id", "{\"id\":1}", 1, "CLI fetch --batch 协议错误: 解析第 1 个响应失败: "},
      {"not an object", "[1]", 1, "CLI fetch --batch 协议错误: 解析第 1 个响应失败: "},
      {"broken", "{\"id\":\"1\"}\n{\"id\":", 2, "CLI fetch --batch 协议错误: 解析第 2 个响应失败: "},
      {"null is an empty response", "null", 1,
       "CLI fetch --batch 协议错误: 第 1 个响应 id=\"\"，期望 \"1\""},
      {"bad apiError", "{\"id\":\"1\",\"apiError\":{\"statusCode\":\"x\"}}", 1,
       "CLI fetch --batch 协议错误: 解析第 1 个响应失败: "},
  };
  for (const auto& c : cases) {
    // What was read before a failure is kept, in order.
    std::vector<detail::BatchWire> kept;
    auto st = detail::readBatchResponsesInto(c.out, c.count, kept);
    EXPECT_EQ(st.has_value(), c.error.empty()) << c.name;
    // Ids count from 1, so the response at index j must carry j + 1. This holds for what was kept
    // before a failure too.
    for (std::size_t j = 0; j < kept.size(); ++j) EXPECT_EQ(kept[j].id, std::to_string(j + 1)) << c.name;
    if (c.name == "too few") {
      EXPECT_EQ(kept.size(), 2u);
    } else if (c.name == "broken" || c.name == "wrong id") {
      // The second response is the bad one in both cases. It must not be kept, while the first one
      // stays.
      EXPECT_EQ(kept.size(), 1u);
    }

    auto got = detail::readBatchResponses(c.out, c.count);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
      EXPECT_EQ(got->size(), c.count) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      if (c.error.ends_with(": ")) {
        EXPECT_TRUE(got.error().message().starts_with(c.error)) << c.name << ": " << got.error().message();
        EXPECT_GT(got.error().message().size(), c.error.size()) << c.name;
      } else {
        EXPECT_EQ(got.error().message(), c.error) << c.name;
      }
    }
  }
}

TEST(BatchWire, UnsupportedFlagDetection) {
  // The match ignores case, as the capital U shows. A complaint about the number of arguments
  // counts as well, since a sibling that does not know batch mode sees no positional arguments. A
  // complaint about another flag does not count.
  EXPECT_TRUE(detail::batchFlagUnsupported("Unknown flag: --batch"));
  EXPECT_TRUE(detail::batchFlagUnsupported("unknown shorthand flag: 'b' in -b"));
  EXPECT_TRUE(detail::batchFlagUnsupported("Accepts between 2 and 3 arg(s), received 0"));
  EXPECT_FALSE(detail::batchFlagUnsupported("unknown flag: --stop-on-error"));
  EXPECT_FALSE(detail::batchFlagUnsupported(""));
}

// Runs a fake sibling that takes its answers from routes.json and logs its runs. tmp is declared
// first because the members after it build their paths from it during construction. noBatch is
// given no value, so that batch mode is available unless a test sets the variable itself.
class BatchTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string log = tmp / "log.jsonl";
  ScopedEnv routesEnv{"FAKE_VUZOZIR_ROUTES", tmp / "routes.json"};
  ScopedEnv logEnv{"FAKE_VUZOZIR_LOG", log};
  ScopedEnv noBatch{"FAKE_VUZOZIR_NO_BATCH", std::nullopt};

  void SetUp() override {
    // The stdout of /ok ends in a newline, but the tests expect its body without one. /echo
    // returns the request body, and /fail exits with 1 and also supplies an API error with status
    // 500.
    tmp.write("routes.json", json({{"routes",
                                    {{{"method", "GET"}, {"path", "/ok"}, {"stdout", "{\"a\":1}\n"}},
                                     {{"path", "/echo"}, {"echoStdin", true}},
                                     {{"path", "/fail"},
                                      {"stderr", "Error: 失败\n"},
                                      {"apiError", {{"statusCode", 500}}},
                                      {"exit", 1}},
                                     {{"path", "/file"}, {"stdout", "bytes"}}}}})
                                 .dump());
  }
  // Each test gets its own copy of the fake, since the set of executables
  // without --batch lives for the whole test process.
  Client freshFake() {
    // The path is the same for every call within a test, and copy_file fails when the target
    // exists. A test that calls this more than once has to remove the copy in between.
    std::string path = tmp / "vuzozir";
    std::filesystem::copy_file(cftest::kFakeVuzozir, path);
    ::chmod(path.c_str(), 0755);
    return Client(path, "vuzozir");
  }
  // One entry per run of the fake, in order, so the size tells how many processes were started.
  std::vector<json> calls() const {
    std::vector<json> out;
    std::istringstream in(cftest::readFile(log));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(json::parse(line));
    }
    return out;
  }
};

TEST_F(BatchTest, OneRunForAllRequests) {
  Client c = freshFake();
  std::string out = tmp / "dl.bin";
  std::vector<BatchRequest> reqs = {
      {"GET", "/ok", "", {}, ""},
      {"POST", "/echo", "{\"x\":1}", {{"h", "v"}}, ""},
      {"post", "/fail", "", {}, ""},
      {"GET", "/file", "", {}, out},
  };
  auto got = c.DoBatch(reqs, false);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0].Body, "{\"a\":1}");
  EXPECT_EQ((*got)[1].Body, "{\"x\":1}");
  ASSERT_TRUE((*got)[2].Err.has_value());
  // The request said "post" and the error says "POST", while the line sent to the sibling, checked
  // below, keeps the lower case.
  EXPECT_EQ((*got)[2].Err->message(), "CLI fetch 失败 (POST /fail): 失败");
  ASSERT_NE((*got)[2].Err->find<APIError>(), nullptr);
  EXPECT_EQ((*got)[2].Err->find<APIError>()->StatusCode, 500);
  EXPECT_FALSE((*got)[3].Err.has_value());
  EXPECT_EQ(cftest::readFile(out), "bytes");

  auto log = calls();
  ASSERT_EQ(log.size(), 1u);
  // Four requests led to one logged run: they all travel on standard input, and the command line
  // carries just the flag.
  EXPECT_EQ(log[0]["argv"], json({"fetch", "--batch"}));
  EXPECT_EQ(log[0]["stdin"],
            "{\"id\":\"1\",\"method\":\"GET\",\"path\":\"/ok\"}\n"
            "{\"id\":\"2\",\"method\":\"POST\",\"path\":\"/echo\",\"body\":\"{\\\"x\\\":1}\","
            "\"headers\":{\"h\":\"v\"}}\n"
            "{\"id\":\"3\",\"method\":\"post\",\"path\":\"/fail\"}\n"
            "{\"id\":\"4\",\"method\":\"GET\",\"path\":\"/file\",\"output\":\"" + out + "\"}\n");
  EXPECT_EQ(log[0]["env"]["VUZOZIR_USAGE_STATS"], "0");
}

TEST_F(BatchTest, StopOnErrorIsPassedOn) {
  Client c = freshFake();
  auto got = c.DoBatch({{"GET", "/fail", "", {}, ""}, {"GET", "/ok", "", {}, ""}}, true);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The second request was never carried out, yet it has a result of its own, with an error and
  // the skipped mark, so results still line up with requests.
  EXPECT_TRUE((*got)[1].Skipped);
  ASSERT_TRUE((*got)[1].Err.has_value());
  EXPECT_EQ(calls()[0]["argv"], json({"fetch", "--batch", "--stop-on-error"}));
}

TEST_F(BatchTest, EmptyBatchStartsNothing) {
  auto got = freshFake().DoBatch({}, false);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
  EXPECT_TRUE(calls().empty());
}

TEST_F(BatchTest, ProtocolAndRunFailures) {
  struct Case {
    json batch;
    std::string error;
    std::vector<std::string> answered;  // bodies kept in the error's payload
  };
  // The reason is taken from the sibling's stderr without the "Error: " in front and the usage
  // text behind. When stderr is empty, the exit status is named instead, as in the row with 7.
  const Case cases[] = {
      {{{"stdout", "{\"id\":\"1\",\"ok\":true,\"body\":\"A\"}\n{\"id\":\"2\",\"ok\":true}\n"}},
       "CLI fetch --batch 协议错误: 期望 3 个响应，只收到 2 个",
       {"A", ""}},
      {{{"stdout", "{\"id\":\"1\",\"ok\":true}\n{\"id\":\"3\",\"ok\":true}\n"}},
       "CLI fetch --batch 协议错误: 第 2 个响应 id=\"3\"，期望 \"2\"",
       {""}},
      {{{"stderr", "Error: 登录已过期\nUsage:\n  vuzozir fetch\n"}, {"exit", 1}},
       "CLI fetch --batch 失败: 登录已过期",
       {}},
      {{{"exit", 7}}, "CLI fetch --batch 失败: exit status 7", {}},
      // A sibling that fails after answering: its answers stand.
      {{{"stdout", "{\"id\":\"1\",\"ok\":true,\"body\":\"A\"}\n{\"id\":\"2\",\"ok\":tr"},
        {"stderr", "Error: 连接中断\n"},
        {"exit", 1}},
       "CLI fetch --batch 失败: 连接中断",
       {"A"}},
  };
  for (const auto& c : cases) {
    // The route file is replaced for each row, so the fake now answers the whole batch with a
    // fixed output instead of looking up paths.
    tmp.write("routes.json", json({{"batch", c.batch}}).dump());
    auto got = freshFake().DoBatch({{"GET", "/a", "", {}, ""}, {"GET", "/b", "", {}, ""},
                                    {"GET", "/c", "", {}, ""}},
                                   false);
    std::filesystem::remove(tmp / "vuzozir");
    ASSERT_FALSE(got.has_value()) << c.error;
    EXPECT_EQ(got.error().message(), c.error);
    const BatchPartial* partial = got.error().find<BatchPartial>();
    // The payload must be present even when no request was answered. A caller can then tell "none"
    // from the size of the list without a special case.
    ASSERT_NE(partial, nullptr) << c.error;
    std::vector<std::string> bodies;
    for (const BatchResult& r : partial->Answered) {
      EXPECT_FALSE(r.Err.has_value()) << c.error;
      bodies.push_back(r.Body);
    }
    EXPECT_EQ(bodies, c.answered) << c.error;
  }
}

// A sibling killed part-way: the requests it answered keep their results,
// failures included.
TEST_F(BatchTest, KilledPartWayKeepsTheAnswers) {
  // The fake ends after two answers, so the third request has no result. The error has to come
  // with the first two.
  ScopedEnv die("FAKE_VUZOZIR_BATCH_DIE_AFTER", "2");
  auto got = freshFake().DoBatch(
      {{"GET", "/ok", "", {}, ""}, {"GET", "/fail", "", {}, ""}, {"GET", "/ok", "", {}, ""}}, false);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "CLI fetch --batch 失败: signal: killed");
  const BatchPartial* partial = got.error().find<BatchPartial>();
  ASSERT_NE(partial, nullptr);
  ASSERT_EQ(partial->Answered.size(), 2u);
  EXPECT_EQ(partial->Answered[0].Body, "{\"a\":1}");
  ASSERT_TRUE(partial->Answered[1].Err.has_value());
  EXPECT_EQ(partial->Answered[1].Err->message(), "CLI fetch 失败 (GET /fail): 失败");
  EXPECT_EQ(calls().size(), 1u) << "nothing is sent again";
}

TEST_F(BatchTest, SiblingWithoutBatchIsUsedOneByOneFromThenOn) {
  // Set after the fixture's own variable of the same name and undone before it, so it covers this
  // test alone.
  ScopedEnv old("FAKE_VUZOZIR_NO_BATCH", "1");
  Client c = freshFake();
  std::vector<BatchRequest> reqs = {{"GET", "/ok", "", {}, ""}, {"POST", "/echo", "b", {}, ""}};
  auto got = c.DoBatch(reqs, false);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ((*got)[0].Body, "{\"a\":1}");
  EXPECT_EQ((*got)[1].Body, "b");
  auto log = calls();
  // Three runs: the refused batch attempt, then one for each of the two requests. A request with a
  // body gets --stdin, and one without a body does not.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["argv"], json({"fetch", "--batch"}));
  EXPECT_EQ(log[1]["argv"], json({"fetch", "GET", "/ok"}));
  EXPECT_EQ(log[2]["argv"], json({"fetch", "POST", "/echo", "--stdin"}));

  // The second batch goes straight to single requests.
  got = c.DoBatch(reqs, false);
  ASSERT_TRUE(got.has_value());
  log = calls();
  // Two more runs on top of the three, with no second batch attempt among them. The client
  // remembers that this executable refused the flag.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[3]["argv"], json({"fetch", "GET", "/ok"}));
}

TEST_F(BatchTest, FallbackStopOnErrorSkipsTheRest) {
  ScopedEnv old("FAKE_VUZOZIR_NO_BATCH", "1");
  Client c = freshFake();
  std::string out = tmp / "dl.bin";
  auto got = c.DoBatch({{"GET", "/file", "", {}, out},
                        {"post", "/fail", "", {}, ""},
                        {"get", "/ok", "", {}, ""},
                        {"GET", "/ok?x=1", "", {}, ""}},
                       true);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 4u);
  EXPECT_FALSE((*got)[0].Err.has_value());
  // With an output path the bytes go to the file, and the body stays empty.
  EXPECT_EQ((*got)[0].Body, "");
  EXPECT_EQ(cftest::readFile(out), "bytes");
  ASSERT_TRUE((*got)[1].Err.has_value());
  // In this one-by-one path the failed request keeps the caller's spelling "post", while the
  // skipped one below turns "get" into "GET". The two messages are built differently, so both
  // spellings are pinned here.
  EXPECT_EQ((*got)[1].Err->message(), "CLI fetch 失败 (post /fail): 失败");
  EXPECT_FALSE((*got)[1].Skipped);
  // Indexes 2 and 3 are the requests after the failure. Their messages count from 1, so the failed
  // one at index 1 is called request 2.
  for (std::size_t i : {2u, 3u}) {
    EXPECT_TRUE((*got)[i].Skipped);
    ASSERT_TRUE((*got)[i].Err.has_value());
  }
  EXPECT_EQ((*got)[2].Err->message(),
            "CLI fetch 失败 (GET /ok): skipped: aborted after request 2 failed (--stop-on-error)");
  EXPECT_EQ((*got)[3].Err->message(),
            "CLI fetch 失败 (GET /ok?x=1): skipped: aborted after request 2 failed (--stop-on-error)");
  EXPECT_EQ(calls().size(), 3u);  // the batch attempt, then requests 1 and 2
}

TEST_F(BatchTest, FallbackWithoutStopRunsEverything) {
  ScopedEnv old("FAKE_VUZOZIR_NO_BATCH", "1");
  auto got = freshFake().DoBatch({{"GET", "/fail", "", {}, ""}, {"GET", "/ok", "", {}, ""}}, false);
  ASSERT_TRUE(got.has_value());
  // Without the stop flag the first failure stays in its own result, and the second request still
  // runs and returns its body.
  EXPECT_TRUE((*got)[0].Err.has_value());
  EXPECT_EQ((*got)[1].Body, "{\"a\":1}");
  EXPECT_FALSE((*got)[1].Skipped);
}

}  // namespace
}  // namespace zururirodo::clifetch
