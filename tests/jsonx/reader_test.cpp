/*
 * Drives the JSON readers: parse, parseOrdered, parseObject, parseSequence and the Decoder that
 * hands out one value per call. Bad texts are matched against exact error messages. Good texts are
 * mostly read and written back with compact or write, so number spelling, key order and replaced
 * characters can be compared as plain strings. The plain and the ordered reader get the same input
 * in several tests because they must agree on both errors and values.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jsonx/jsonx.h"

namespace zururirodo::jsonx {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

struct ErrorCase {
  std::string in;
  std::string want;
};

TEST(ReaderTest, ExplainsSyntaxErrorsInGoTerms) {
  // Inputs with a NUL inside are built with an explicit length, since the constructor from a bare
  // literal would stop at the NUL and test a shorter text. A cut container or string reports the
  // end of input, while a cut literal, number or escape reports a blank as the bad character.
  const std::vector<ErrorCase> cases = {
      {"", "unexpected end of JSON input"},
      {" \n\t", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {R"({"a":)", "unexpected end of JSON input"},
      {R"({"a":1,"b":[1,2)", "unexpected end of JSON input"},
      {R"("abc)", "unexpected end of JSON input"},
      // As in Go, the end of input counts as a blank where a character was due.
      {R"("abc\)", "invalid character ' ' in string escape code"},
      {"tru", "invalid character ' ' in literal true (expecting 'e')"},
      {"nul", "invalid character ' ' in literal null (expecting 'l')"},
      {"fals", "invalid character ' ' in literal false (expecting 'e')"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"-", "invalid character ' ' in numeric literal"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"1.", "invalid character ' ' after decimal point in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e", "invalid character ' ' in exponent of numeric literal"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"中", "invalid character '中' looking for beginning of value"},
      {"\xff", "invalid character '\\xff' looking for beginning of value"},
      {R"({"a":1} x)", "invalid character 'x' after top-level value"},
      {R"({"a":1}})", "invalid character '}' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {std::string("42\0x", 4), "invalid character '\\x00' after top-level value"},
      {std::string("{\"a\":1}\0", 8), "invalid character '\\x00' after top-level value"},
      {std::string("[\"a\0\"]", 6), "invalid character '\\x00' in string literal"},
      {"1 2", "invalid character '2' after top-level value"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {R"("\q")", "invalid character 'q' in string escape code"},
      {R"("\u12G4")", "invalid character 'G' in \\u hexadecimal character escape"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.in);
    // The assertion ends the test before error() is asked of a result that holds a value.
    ASSERT_FALSE(v.has_value()) << c.in;
    EXPECT_EQ(v.error().message(), c.want) << c.in;
    auto o = parseOrdered(c.in);
    ASSERT_FALSE(o.has_value()) << c.in;
    EXPECT_EQ(o.error().message(), c.want) << c.in;
  }
}

TEST(ReaderTest, RefusesNumbersBeyondDoubleRange) {
  // 1e400 is above the largest double, about 1.8e308, so the read fails. Only the offending token
  // is looked for in the message, not its full wording.
  auto v = parse(R"({"a":1e400})");
  ASSERT_FALSE(v.has_value());
  EXPECT_NE(v.error().message().find("1e400"), std::string::npos) << v.error().message();
  // Tiny values underflow to zero quietly, as strconv does.
  EXPECT_EQ(parse("1e-400").value(), json(0.0));
}

TEST(ReaderTest, RefusesDeepNestingWithoutRecursing) {
  const std::string depthMessage = "json: nesting deeper than 512 levels";
  // 513 is the first depth over the limit. The brackets are never closed, so the depth message has
  // to win over "unexpected end of JSON input". The two huge sizes would exhaust the stack of a
  // reader that recursed once per level.
  for (std::size_t n : {std::size_t{513}, std::size_t{100000}, std::size_t{1000000}}) {
    auto v = parse(std::string(n, '['));
    ASSERT_FALSE(v.has_value()) << n;
    EXPECT_EQ(v.error().message(), depthMessage) << n;
  }
  std::string objects;
  // Each round opens one more object as the value of key a, so the limit is shown to hold for
  // objects as well as arrays, and through each entry point below.
  for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
  EXPECT_EQ(parse(objects).error().message(), depthMessage);
  EXPECT_EQ(parseObject(objects).error().message(), depthMessage);
  EXPECT_EQ(parseOrdered(objects).error().message(), depthMessage);
  // The good value in front does not help: one value that is too deep fails the whole sequence.
  EXPECT_EQ(parseSequence("[] " + objects).error().message(), depthMessage);

  // Exactly at the limit is fine, and brackets inside strings do not count.
  const std::string atLimit = std::string(512, '[') + std::string(512, ']');
  EXPECT_TRUE(parse(atLimit).has_value());
  EXPECT_EQ(parse(std::string(513, '[') + std::string(513, ']')).error().message(), depthMessage);
  EXPECT_TRUE(parse("[\"" + std::string(100000, '[') + "\"]").has_value());
}

TEST(ReaderTest, KeepsIntegersDigitForDigit) {
  // These integers would be damaged by a detour through double. 9007199254740993 is 2^53 + 1,
  // which a double rounds to ...992, and the others reach the ends of int64 and uint64.
  // 12345678901234567890 is above the int64 maximum and needs the unsigned kind.
  const std::vector<std::string> texts = {
      R"({"id":12345678901234567890})",
      R"({"id":9007199254740993})",
      R"({"id":-9223372036854775808})",
      R"({"id":18446744073709551615})",
      R"([0,-1,1.5,100,1e-7])",
  };
  for (const auto& t : texts) {
    EXPECT_EQ(compact(parse(t).value()), t);
    EXPECT_EQ(write(parseOrdered(t).value()).value(), t);
  }
  // Beyond uint64 a number is a double, as it is everywhere else.
  EXPECT_EQ(compact(parse("123456789012345678901234567890").value()), "1.2345678901234568e+29");
  // A double with a whole value is written without a fraction, so the spelling of the source is
  // not kept here: 1.0 becomes 1 and 1e2 becomes 100.
  EXPECT_EQ(compact(parse("[1.0,1e2,2.50]").value()), "[1,100,2.5]");
  // Minus zero is a double and keeps its sign, wherever the token sits.
  for (const std::string t : {"-0", "[-0]", "[0,-0,1]", R"({"a":-0})", "[-0.0,-0e5]", " -0 "}) {
    auto v = parse(t);
    ASSERT_TRUE(v.has_value()) << t;
    std::string want = t;
    // The written form has no blanks, so " -0 " is expected back as "-0".
    std::erase(want, ' ');
    // This is the one text whose spelling changes: -0.0 and -0e5 are both minus zero and are
    // written as -0.
    if (t == "[-0.0,-0e5]") want = "[-0,-0]";
    EXPECT_EQ(compact(*v), want) << t;
    EXPECT_EQ(write(parseOrdered(t).value()).value(), want) << t;
  }
  // Counterpart to the loop above: a plain 0, and integers that merely contain a zero or a minus,
  // must not be taken for minus zero.
  EXPECT_EQ(compact(parse("[0,10,-10,100]").value()), "[0,10,-10,100]");
}

TEST(ReaderTest, LastDuplicateKeyWins) {
  EXPECT_EQ(compact(parse(R"({"a":1,"b":2,"a":{"x":3}})").value()), R"({"a":{"x":3},"b":2})");
  // In the ordered form a repeated key takes the new value but stays where it first appeared, so z
  // remains in front of b.
  EXPECT_EQ(write(parseOrdered(R"({"z":1,"b":2,"z":3})").value()).value(), R"({"z":3,"b":2})");
  // The later object replaces the earlier one as a whole; members are not merged, so x is gone.
  EXPECT_EQ(compact(parse(R"({"a":{"x":1},"a":{"y":2}})").value()), R"({"a":{"y":2}})");
}

TEST(ReaderTest, KeepsDeclaredOrderInOrderedRead) {
  // The keys are out of alphabetical order at both levels, so a reader that sorted them would fail
  // here.
  auto v = parseOrdered(R"({"z":1,"a":{"y":2,"b":3},"m":[]})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(write(*v).value(), R"({"z":1,"a":{"y":2,"b":3},"m":[]})");
}

struct LenientCase {
  std::string in;
  std::string want;  // the value written back compact
};

TEST(ReaderTest, ReadsBrokenTextsAsReplacementCharacters) {
  const std::vector<LenientCase> cases = {
      {"\"a\xff" "b\"", "\"a\xEF\xBF\xBD" "b\""},
      {"{\"k\xC0\":\"\xE4\xB8\"}", "{\"k\xEF\xBF\xBD\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
      {R"("\ud800")", "\"\xEF\xBF\xBD\""},
      {R"("\udc00x")", "\"\xEF\xBF\xBDx\""},
      {R"("\ud800\u0041")", "\"\xEF\xBF\xBD" "A\""},
      {R"("\ud800\ud800")", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {R"(["\ud83d\ude00","\u4e2d"])", "[\"😀\",\"中\"]"},
      {R"("\\ud800")", R"("\\ud800")"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.in);
    // The streamed error text is evaluated only when the assertion fails, so error() is not called
    // on a good result.
    ASSERT_TRUE(v.has_value()) << c.in << ": " << v.error().message();
    EXPECT_EQ(compact(*v), c.want) << c.in;
  }
}

TEST(ReaderTest, SkipsByteOrderMark) {
  EXPECT_EQ(compact(parse("\xEF\xBB\xBF{\"a\":1}").value()), R"({"a":1})");
  // The mark is skipped before the text is judged, so what follows it gives its usual error.
  EXPECT_EQ(parse("\xEF\xBB\xBF{").error().message(), "unexpected end of JSON input");
}

TEST(ReaderTest, ParseObjectTakesNullAsEmptyAndRefusesOtherKinds) {
  // null counts as an object without members, with or without blanks around it.
  EXPECT_EQ(parseObject("null").value(), json::object());
  EXPECT_EQ(parseObject(" \n null\t").value(), json::object());
  EXPECT_EQ(parseObject("{}").value(), json::object());
  EXPECT_EQ(parseObject(R"({"a":[1]})").value(), json::parse(R"({"a":[1]})"));
  // Well-formed texts of another kind get a message naming that kind, while broken ones keep the
  // syntax error. The last row shows that null is no shortcut: text after it is still refused.
  const std::vector<ErrorCase> cases = {
      {"[1]", "json: cannot unmarshal array into an object"},
      {"\"x\"", "json: cannot unmarshal string into an object"},
      {"12", "json: cannot unmarshal number into an object"},
      {"true", "json: cannot unmarshal bool into an object"},
      {"", "unexpected end of JSON input"},
      {"{\"a\":1", "unexpected end of JSON input"},
      {"null x", "invalid character 'x' after top-level value"},
  };
  for (const auto& c : cases) {
    auto v = parseObject(c.in);
    ASSERT_FALSE(v.has_value()) << c.in;
    EXPECT_EQ(v.error().message(), c.want) << c.in;
  }
}

TEST(SequenceTest, ReadsValuesSeparatedByWhiteSpace) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  };
  // White space between values is optional: }{ and even truefalse split into two values. Brackets
  // and escaped quotes inside strings must not end a value early. The expected texts are compact,
  // so line breaks inside the input values are gone.
  const std::vector<Case> cases = {
      {"", {}},
      {" \n\t\r ", {}},
      {"{\"id\":\"1\"}\n{\"id\":\"2\"}\n", {R"({"id":"1"})", R"({"id":"2"})"}},
      {"{\"a\":\n  1}\n\n[\n2\n]  \"x\"", {R"({"a":1})", "[2]", R"("x")"}},
      {R"({"a":1}{"b":2}[3]"s")", {R"({"a":1})", R"({"b":2})", "[3]", R"("s")"}},
      {"1 2.5 -3 true null", {"1", "2.5", "-3", "true", "null"}},
      {"truefalse", {"true", "false"}},
      {R"("a]}\"" {"b":"\"}{["})", {R"("a]}\"")", R"({"b":"\"}{["})"}},
      {"{\"big\":12345678901234567890} \"\xff\"", {R"({"big":12345678901234567890})", "\"\xEF\xBF\xBD\""}},
  };
  for (const auto& c : cases) {
    auto vs = parseSequence(c.in);
    ASSERT_TRUE(vs.has_value()) << c.in << ": " << vs.error().message();
    std::vector<std::string> got;
    for (const auto& v : *vs) got.push_back(compact(v));
    EXPECT_EQ(got, c.want) << c.in;
  }
}

TEST(SequenceTest, FailsOnABadValueAnywhere) {
  // The wording differs from parse: after a complete value another may begin, so a stray x is
  // reported as a bad start of a value and not as text after the top level. In the same way 123abc
  // reads 123 first and then fails on a. A bad value in the middle fails the whole call, even with
  // good ones around it.
  const std::vector<ErrorCase> cases = {
      {R"({"a":1} x)", "invalid character 'x' looking for beginning of value"},
      {R"({"a":1} {"b":)", "unexpected end of JSON input"},
      {"[1] [2", "unexpected end of JSON input"},
      {"123abc", "invalid character 'a' looking for beginning of value"},
      {R"({"a":1} {"b" 2} {"c":3})", "invalid character '2' after object key"},
      {"{} ]", "invalid character ']' looking for beginning of value"},
      {"{} 1e999", "json: number overflow parsing '1e999'"},
  };
  for (const auto& c : cases) {
    auto vs = parseSequence(c.in);
    ASSERT_FALSE(vs.has_value()) << c.in;
    EXPECT_EQ(vs.error().message(), c.want) << c.in;
  }
}

// A caller that wants the first n values ignores whatever follows them.
TEST(SequenceTest, DecoderReadsOneValueAtATime) {
  const std::string text = "{\"id\":\"1\"}\n{\"id\":\"2\"}\nnot json at all";
  Decoder dec(text);
  auto first = dec.next();
  // The result has two layers: the outer one tells whether reading failed, the inner one whether
  // there was a value at all. That is why the value is reached with two dereferences.
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((**first)["id"], "1");
  auto second = dec.next();
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_EQ((**second)["id"], "2");
  // The offset stands right behind the second value; the line break after it has not been consumed
  // yet.
  EXPECT_EQ(dec.offset(), text.find("\nnot"));
  auto third = dec.next();
  ASSERT_FALSE(third.has_value());
  // The n of "not" starts the literal null, so the error falls on the o, where u was due.
  EXPECT_EQ(third.error().message(), "invalid character 'o' in literal null (expecting 'u')");
  EXPECT_FALSE(dec.next().has_value());  // the error sticks

  Decoder empty("  ");
  // Blank input ends cleanly: the call succeeds and the inner layer is empty, which sets it apart
  // from an error.
  auto none = empty.next();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace zururirodo::jsonx
