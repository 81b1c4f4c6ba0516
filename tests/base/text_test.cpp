/*
 * Runs the UTF-8 string helpers over tables of input and expected text, with Go's behaviour as the
 * yardstick for quoting, trimming and folding. Some of the input is deliberately broken UTF-8, and
 * a bad sequence counts byte by byte: a three-byte character cut to two bytes has length 2 and
 * becomes two replacement characters. quote is under test itself and also labels failures in other
 * tests, where it makes invisible and broken bytes readable.
 */
#include "base/text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zururirodo::text {
namespace {

struct Case {
  std::string in;
  std::string want;
};

// A macro, so that it joins with neighbouring literals at compile time.
#define U_FFFD "\xEF\xBF\xBD"

// Go's strconv.Quote, the form %q prints.
TEST(TextTest, QuoteMatchesGoQuote) {
  // The NUL case needs its length given, as a plain literal would end at the zero byte. Broken
  // bytes come out as \x escapes, but a well-formed U+FFFD in the input stays as it is, so the two
  // can be told apart.
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"中文", "\"中文\""},
      {"销售额 😀", "\"销售额 😀\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"a\nb", R"("a\nb")"},
      {"\a\b\f\r\t\v", R"("\a\b\f\r\t\v")"},
      {"\x01", R"("\x01")"},
      {std::string("\0", 1), R"("\x00")"},
      {"\x7f", R"("\x7f")"},
      {"\u00a0", R"("\u00a0")"},
      {"\u0085", R"("\u0085")"},
      {"\u00ad", R"("\u00ad")"},
      {"\u200b", R"("\u200b")"},
      {"\u2028", R"("\u2028")"},
      {"\u3000", R"("\u3000")"},
      {"\ufeff", R"("\ufeff")"},
      {"\ue000", R"("\ue000")"},
      {"\U000f0000", R"("\U000f0000")"},
      {"\U0010ffff", R"("\U0010ffff")"},
      {"\U000e0041", R"("\U000e0041")"},
      {"\xff", R"("\xff")"},
      {"a\xe4\xb8", R"("a\xe4\xb8")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {U_FFFD, "\"" U_FFFD "\""},
      {"é ñ ü Ω Я", "\"é ñ ü Ω Я\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

// Go's unicode.IsSpace: Unicode white space, but not the zero-width
// characters.
TEST(TextTest, TrimSpaceUsesUnicodeWhiteSpace) {
  // In the last entry e3 80 80 is a whole U+3000 and goes, while the fourth byte is a stray 80 and
  // stays.
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {" \t\n\v\f\r x \r\n", "x"},
      {"\u3000指标\u3000", "指标"},
      {"\u00a0x\u00a0", "x"},
      {"\u0085x\u0085", "x"},
      {"\u2028\u2029x\u202f\u205f", "x"},
      {"\u1680\u2000\u2005\u200ax", "x"},
      {"中 文", "中 文"},
      {"\u200bx\u200b", "\u200bx\u200b"},
      {"\ufeffx\ufeff", "\ufeffx\ufeff"},
      {" \xff ", "\xff"},
      {"x \xe3\x80", "x \xe3\x80"},  // a cut U+3000 is not white space
      {"\xe3\x80\x80\x80", "\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimSpace(c.in), c.want) << quote(c.in);
    EXPECT_EQ(trim(c.in), c.want) << quote(c.in);
    // A text is blank exactly when trimming leaves nothing, so want serves here as well.
    EXPECT_EQ(isBlank(c.in), c.want.empty()) << quote(c.in);
  }
}

TEST(TextTest, CountsUTF16UnitsAndCodePoints) {
  struct LenCase {
    std::string in;
    std::size_t utf16;
    std::size_t runes;
  };
  // Code points above U+FFFF take two UTF-16 units: a😀中 is 1 + 2 + 1 = 4 units but 3 code points.
  const std::vector<LenCase> cases = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"销售额", 3, 3},
      {"😀", 2, 1},
      {"a😀中", 4, 3},
      {"\U00020000", 2, 1},  // CJK extension B
      {"\xff", 1, 1},
      {"\xe4\xb8", 2, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16Len(c.in), c.utf16) << quote(c.in);
    EXPECT_EQ(runeCount(c.in), c.runes) << quote(c.in);
  }
}

TEST(TextTest, ChangesCaseBeyondASCII) {
  // One code point maps to one, so İ gives a plain i with no combining dot. The literal after \xff
  // is split because B is a hex digit and would be read into the escape.
  const std::vector<Case> lower = {
      {"ABC xyz", "abc xyz"},
      {"ÀÉÎÕÜ", "àéîõü"},
      {"ĞÜŞÇ", "ğüşç"},
      {"İ", "i"},
      {"ÆØÅ Ÿ", "æøå ÿ"},
      {"ẞ", "ß"},
      {"ΑΒΓ ΆΈΏ", "αβγ άέώ"},
      {"ДОБРО Ё Ѣ", "добро ё ѣ"},
      {"ԱԲ", "աբ"},
      {"ẠẶỸ", "ạặỹ"},
      {"ＡＢＣ", "ａｂｃ"},
      {"\u212a\u2126", "kω"},
      {"指标 ID", "指标 id"},
      {"A\xff" "B", "a\xff" "b"},
  };
  for (const auto& c : lower) EXPECT_EQ(toLower(c.in), c.want) << c.in;

  // ß stays, since its usual capital form SS would be two letters. ς and σ both give Σ, so
  // lowering the result need not restore the text.
  const std::vector<Case> upper = {
      {"straße", "STRAßE"},
      {"àéîõü ÿ", "ÀÉÎÕÜ Ÿ"},
      {"ı", "I"},
      {"i", "I"},
      {"ς σ ά", "Σ Σ Ά"},
      {"добро ё", "ДОБРО Ё"},
      {"ạặỹ", "ẠẶỸ"},
      {"ａｂｃ", "ＡＢＣ"},
      {"ok 中", "OK 中"},
  };
  for (const auto& c : upper) EXPECT_EQ(toUpper(c.in), c.want) << c.in;
}

TEST(TextTest, EqualFoldFollowsGoCaseFolding) {
  struct FoldCase {
    std::string a;
    std::string b;
    bool want;
  };
  // Folding is not a comparison of lowered texts: toLower turns İ into i, yet İ and i do not match
  // here.
  const std::vector<FoldCase> cases = {
      {"OK", "ok", true},
      {"Go", "GO", true},
      {"ÀB", "àb", true},
      {"Σ", "σ", true},
      {"ς", "σ", true},
      {"ς", "Σ", true},
      {"\u212a", "k", true},   // Kelvin sign
      {"ſ", "S", true},        // long s
      {"µ", "Μ", true},        // micro sign and capital mu
      {"ß", "ẞ", true},
      {"ÿ", "Ÿ", true},
      {"ДОБРО", "добро", true},
      {"是", "是", true},
      {"İ", "i", false},
      {"ı", "I", false},
      {"ı", "i", false},
      {"a", "ab", false},
      {"ab", "a", false},
      {"是", "否", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalFold(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(equalFold(c.b, c.a), c.want) << c.b << " vs " << c.a;
  }
}

TEST(TextTest, ReplacesEachInvalidByte) {
  const std::vector<Case> cases = {
      {"", ""},
      {"指标 ok", "指标 ok"},
      {U_FFFD, U_FFFD},
      {"a\xff" "b", "a" U_FFFD "b"},
      {"\xe4\xb8", U_FFFD U_FFFD},
      {"\xe4\xb8x", U_FFFD U_FFFD "x"},
      {"\xc0\xaf", U_FFFD U_FFFD},          // overlong
      {"\xed\xa0\x80", U_FFFD U_FFFD U_FFFD},  // surrogate
      {"\xf4\x90\x80\x80", U_FFFD U_FFFD U_FFFD U_FFFD},
      {"\xf0\x9f\x98\x80", "😀"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toValidUTF8(c.in), c.want) << quote(c.in);
    // Valid text is exactly the text left unchanged, which also holds for an input that is itself
    // U+FFFD.
    EXPECT_EQ(validUTF8(c.in), c.in == c.want) << quote(c.in);
  }
}

// Error lines carry what siblings and the platform sent: nothing in them may
// drive the terminal, everything else stays readable.
TEST(TextTest, EscapeControlsForTheTerminal) {
  const std::vector<Case> cases = {
      {"", ""},
      {"名称重复 (POST /api/x)", "名称重复 (POST /api/x)"},
      {"tab\tand\nline feed stay", "tab\tand\nline feed stay"},
      {"\x1b]0;pwned\x07", R"(\x1b]0;pwned\x07)"},
      {"\x1b[2J\x1b[31mred", R"(\x1b[2J\x1b[31mred)"},
      {std::string("a\0b", 3), R"(a\x00b)"},
      {"cr\rover", R"(cr\x0dover)"},
      {"del\x7f", R"(del\x7f)"},
      {"c1 \xc2\x9b" "31m", R"(c1 \u009b31m)"},  // U+009B, the one-byte CSI
      {"raw \x9b" "31m", R"(raw \x9b31m)"},       // not UTF-8: a byte
      {"\xe4\xb8", R"(\xe4\xb8)"},
      {"\xc2\xa0nbsp é 😀", "\xc2\xa0nbsp é 😀"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.in), c.want) << quote(c.in);
}

TEST(TextTest, DecodesAndEncodesRunes) {
  std::size_t n = 0;
  EXPECT_EQ(decodeRune("中", 0, &n), U'中');
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(decodeRune("\xf0\x9f\x98\x80", 0, &n), U'😀');
  EXPECT_EQ(n, 4u);
  // A cut sequence reports one byte used, so a loop over the text can go on at the very next byte.
  EXPECT_EQ(decodeRune("\xe4\xb8", 0, &n), U'\uFFFD');
  EXPECT_EQ(n, 1u);
  std::string out;
  // A surrogate and a value above U+10FFFF have no UTF-8 form; each is written as U+FFFD.
  for (char32_t r : {U'a', U'é', U'中', U'😀', char32_t{0xD800}, char32_t{0x110000}}) appendRune(out, r);
  EXPECT_EQ(out, "aé中😀" U_FFFD U_FFFD);
}

}  // namespace
}  // namespace zururirodo::text
