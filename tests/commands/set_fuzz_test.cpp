// Random and truncated inputs for the --set parser and the body reader: every
// input gives a value or an error, never a crash or an exception.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "commands/internal/body.h"
#include "jsonx/jsonx.h"

namespace zururirodo::commands {
namespace {

using nlohmann::json;

// Feeds generated and damaged text to applyMetricSetFlags, parseMetricSetValue and
// readMetricMutationBody, and compares the outcome with a rule the test works out for itself. Gen
// supplies the random input: it draws a length and joins that many pieces from a list, so the text
// is made of tokens the parsers care about and not of evenly spread bytes. Each test that uses Gen
// seeds its own with a fixed number, so its input does not depend on which tests ran before.
class Gen {
 public:
  explicit Gen(std::uint32_t seed) : rng_(seed) {}
  // Gives 0 to n - 1, so n must be at least 1: for 0 the upper bound wraps round to the largest
  // size_t.
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  std::string from(const std::vector<std::string>& pieces, std::size_t maxLen) {
    std::string out;
    // maxLen counts pieces, not bytes, and is itself possible; 0 is too, so empty text comes up.
    // pieces must not be empty, or below would be called with 0.
    const std::size_t n = below(maxLen + 1);
    for (std::size_t i = 0; i < n; ++i) out += pieces[below(pieces.size())];
    return out;
  }

 private:
  std::mt19937 rng_;
};

// Besides plain tokens this holds blanks up to the ideographic space, control bytes, a byte that
// is not UTF-8, a character cut after two of its three bytes, and exponents beyond the range of a
// double.
const std::vector<std::string> kEntryPieces = {
    "a",    "b",    "Z",    "_",        "0",     "1",      "9",      "e",     "E",  "+",
    "-",    ".",    "=",    "==",       " ",     "\t",     "\u3000", "\"",    "\\", "[",
    "]",    "{",    "}",    ",",        ":",     "null",   "true",   "false", "销", "\U0001F600",
    "\x01", "\x7f", "\xff", "\xe4\xb8", "1e400", "1e-400", "00",     "..",
};

TEST(SetFuzz, ApplyMetricSetFlagsNeverThrows) {
  Gen gen(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> entries;
    const std::size_t n = 1 + gen.below(4);
    for (std::size_t i = 0; i < n; ++i) entries.push_back(gen.from(kEntryPieces, 12));
    json obj = json::object();
    Status st;
    ASSERT_NO_THROW(st = applyMetricSetFlags(obj, entries));
    // Checked before the status is looked at, so it holds for refused entries as well.
    ASSERT_TRUE(obj.is_object());
    // The first entry without a key is the one reported.
    std::size_t firstBad = entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto eq = entries[i].find('=');
      // The key ends at the first "=": "a==1" has the key a, while "=1" and a lone tab before "="
      // have none.
      if (eq == std::string::npos || text::isBlank(std::string_view(entries[i]).substr(0, eq))) {
        firstBad = i;
        break;
      }
    }
    // firstBad still at entries.size() means all entries had a key; no value text, however broken,
    // may then cause an error.
    if (firstBad == entries.size()) {
      ASSERT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(),
                "--set 格式错误，应为 key=value: " + text::quote(entries[firstBad]));
    }
    // Whatever was stored can be written as a request body.
    EXPECT_TRUE(jsonx::write(obj).has_value());
  }
}

TEST(SetFuzz, ParseMetricSetValueNeverThrows) {
  Gen gen(7);
  for (int round = 0; round < 5000; ++round) {
    const std::string in = gen.from(kEntryPieces, 10);
    json v;
    ASSERT_NO_THROW(v = parseMetricSetValue(in));
    // JSON cannot write an infinity, so text such as 1e400 must not become one.
    if (v.is_number_float()) {
      EXPECT_TRUE(std::isfinite(v.get<double>())) << in;
    }
    EXPECT_TRUE(jsonx::write(v).has_value()) << in;
  }
}

// Differential check of the number rule against strtod and the grammar of a
// decimal floating-point literal.
TEST(SetFuzz, NumberRuleMatchesDecimalGrammar) {
  // Wider than JSON's own number grammar: "+1", "00", "5." and ".5" match, while "." and "1e" do
  // not.
  static const RE2 grammar(R"(^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$)");
  // The exponents sit at the limits of a double: 1e308 is finite and 1e309 overflows, 5e-324 is
  // still above zero and 1e-324 rounds to it. No other JSON value can be spelled from these
  // pieces, so what is not a number must come back as text.
  const std::vector<std::string> pieces = {"0", "1", "5",  "9",   "+",   "-",   ".",
                                           "e", "E", "00", "308", "309", "400", "324"};
  Gen gen(99);
  for (int round = 0; round < 20000; ++round) {
    const std::string in = gen.from(pieces, 8);
    const json v = parseMetricSetValue(in);
    if (in == "") continue;
    const bool syntax = RE2::FullMatch(in, grammar);
    // strtod sets errno on a range error but does not clear it, so an ERANGE from an earlier round
    // would look like an overflow now.
    errno = 0;
    const double ref = std::strtod(in.c_str(), nullptr);
    // ERANGE covers both directions; isinf keeps 1e-400 a number and makes only 1e309 and the like
    // text.
    const bool overflow = syntax && errno == ERANGE && std::isinf(ref);
    if (syntax && !overflow) {
      ASSERT_TRUE(v.is_number()) << in;
      // strtod flags underflow too; both round to the same value.
      EXPECT_EQ(v.get<double>(), ref) << in;
    } else {
      ASSERT_TRUE(v.is_string()) << in;
      EXPECT_EQ(v.get<std::string>(), in);
    }
  }
}

const std::string kSampleBody =
    R"({"name":"销售额","desc":"核心\"口径\"","bizAttrs":[{"id":"a1","values":["x",1.5e3,null]}],)"
    R"("config":{"timeComparisonSetting":{"enabled":true},"n":-12345678901234567890},"e":{}})";

TEST(SetFuzz, TruncatedBodiesFromStdin) {
  // The last byte closes the outer object, so each shorter prefix, the empty one included, is
  // incomplete and must fail.
  for (std::size_t cut = 0; cut <= kSampleBody.size(); ++cut) {
    std::istringstream in(kSampleBody.substr(0, cut));
    Result<json> r;
    ASSERT_NO_THROW(r = readMetricMutationBody("", true, in));
    if (cut == kSampleBody.size()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_TRUE(r->is_object());
    } else {
      ASSERT_FALSE(r.has_value()) << "cut at " << cut;
      EXPECT_TRUE(r.error().message().starts_with("解析 JSON 失败: ")) << r.error().message();
    }
  }
}

TEST(SetFuzz, RandomBodiesFromStdin) {
  const std::vector<std::string> pieces = {"{",  "}",   "[", "]",  "\"",   ":",    ",",
                                           "1",  "-",   ".", "e",  "null", "true", " ",
                                           "\\", "\\u", "a", "销", "\xff", "\x00", "\n"};
  Gen gen(4242);
  for (int round = 0; round < 5000; ++round) {
    std::string input = gen.from(pieces, 30);
    // Mutate a valid body now and then.
    if (round % 3 == 0) {
      input = kSampleBody;
      input[gen.below(input.size())] = static_cast<char>(gen.below(256));
    }
    std::istringstream in(input);
    Result<json> r;
    ASSERT_NO_THROW(r = readMetricMutationBody("", true, in));
    // Random text can be valid JSON without being an object, such as 1 or []; that has to end as
    // an error with the same prefix as a syntax error.
    if (r) {
      EXPECT_TRUE(r->is_object());
    } else {
      EXPECT_TRUE(r.error().message().starts_with("解析 JSON 失败: "));
    }
  }
}

TEST(SetFuzz, DeepBodiesAreErrors) {
  // Nothing is closed, so the input is invalid anyway; the point is that 200000 levels give an
  // error and do not exhaust the stack.
  for (const std::string& open : {std::string("["), std::string("{\"a\":")}) {
    std::string deep = "{\"x\":";
    for (int i = 0; i < 200000; ++i) deep += open;
    std::istringstream in(deep);
    Result<json> r;
    ASSERT_NO_THROW(r = readMetricMutationBody("", true, in));
    EXPECT_FALSE(r.has_value());
  }
  // A --set value nested that deep is kept as text.
  const json v = parseMetricSetValue(std::string(100000, '[') + std::string(100000, ']'));
  // These brackets are balanced, so depth alone keeps the text from becoming an array.
  EXPECT_TRUE(v.is_string());
}

}  // namespace
}  // namespace zururirodo::commands
