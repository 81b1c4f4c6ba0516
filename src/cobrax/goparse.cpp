/*
 * Parses flag values and builds the matching error texts. parseInt strips the sign and leaves the
 * magnitude to parseUint, which picks the base from the prefix and calls underscoreOK when it met
 * an underscore. readCSVRecord pulls lines from a LineReader and cuts one record into fields,
 * reading on while a quoted field is open. The parsers report failure through Result and keep no
 * state between calls.
 */
#include "cobrax/internal/goparse.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"

namespace zururirodo::cobrax::detail {
namespace {

// Sets the bit that separates upper from lower case. Non-letters change too, but none of them
// lands between a and z, so the range tests below still admit letters only.
char lower(char c) { return static_cast<char>(c | 0x20); }

std::string numError(std::string_view fn, std::string_view num, std::string_view what) {
  return fmt::format("strconv.{}: parsing {}: {}", fn, text::quote(num), what);
}

// Underscores must separate digits (or follow a base prefix).
bool underscoreOK(std::string_view s) {
  // Holds the class of the last character: ^ at the start, 0 for a digit or prefix, _ for an
  // underscore, ! for anything else. An underscore is accepted only after 0, so _1 and 1__2 fail;
  // 1_ fails at the final return.
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, which is what lets 0x_1f pass.
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

enum class UintErr { None, Syntax, Range };

// strconv.ParseUint(s, 0, 64) without the error text.
UintErr parseUint(std::string_view s, std::uint64_t* out) {
  if (s.empty()) return UintErr::Syntax;
  std::string_view s0 = s;
  unsigned base = 10;
  if (s[0] == '0') {
    // A prefix needs at least one character after it. A bare 0x falls to the octal branch, where x
    // has the value 33 and is a syntax error. A lone 0 leaves nothing to read and gives 0, while
    // 010 gives 8.
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  const std::uint64_t maxVal = ~std::uint64_t{0};
  // The smallest n for which n * base no longer fits. In base 10 it is 1844674407370955162, since
  // ten times that is 18446744073709551620, above the 64-bit maximum ending in 615.
  const std::uint64_t cutoff = maxVal / base + 1;
  std::uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return UintErr::Syntax;
    }
    if (d >= base) return UintErr::Syntax;
    if (n >= cutoff) {
      *out = maxVal;
      return UintErr::Range;
    }
    n *= base;
    std::uint64_t n1 = n + d;
    // The product fitted but the added digit may still wrap: 18446744073709551610 + 6 becomes 0,
    // which is less than n.
    if (n1 < n) {
      *out = maxVal;
      return UintErr::Range;
    }
    n = n1;
  }
  // Checked against s0, because the prefix already cut from s decides whether a leading underscore
  // is allowed.
  if (underscores && !underscoreOK(s0)) return UintErr::Syntax;
  *out = n;
  return UintErr::None;
}

}  // namespace

Result<std::int64_t> parseInt(std::string_view s) {
  constexpr std::string_view fn = "ParseInt";
  if (s.empty()) return fail(numError(fn, s, "invalid syntax"));
  std::string_view s0 = s;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  std::uint64_t un = 0;
  UintErr e = parseUint(s, &un);
  if (e == UintErr::Syntax) return fail(numError(fn, s0, "invalid syntax"));
  const std::uint64_t cutoff = std::uint64_t{1} << 63;
  // The magnitude 2^63 is valid with a minus sign only. Error texts quote s0 so that the sign the
  // user typed is shown.
  if (e == UintErr::Range || (!neg && un >= cutoff) || (neg && un > cutoff)) {
    return fail(numError(fn, s0, "value out of range"));
  }
  // INT64_MIN has no positive counterpart, so negating the converted magnitude would overflow.
  if (neg) return un == cutoff ? INT64_MIN : -static_cast<std::int64_t>(un);
  return static_cast<std::int64_t>(un);
}

Result<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return false;
  }
  return fail(numError("ParseBool", s, "invalid syntax"));
}

namespace {

// One line as encoding/csv reads it: up to and including '\n', "\r\n"
// turned into "\n", a final '\r' before the end dropped.
struct LineReader {
  std::string_view rest;
  int numLine = 0;
  bool next(std::string* line) {
    if (rest.empty()) return false;
    std::size_t nl = rest.find('\n');
    std::string_view l = nl == std::string_view::npos ? rest : rest.substr(0, nl + 1);
    rest.remove_prefix(l.size());
    std::string out(l);
    if (nl == std::string_view::npos && !out.empty() && out.back() == '\r') out.pop_back();
    if (out.size() >= 2 && out[out.size() - 2] == '\r' && out.back() == '\n') {
      out.erase(out.size() - 2, 1);
    }
    // Empty lines are counted too, so errors name the line as it stands in the input.
    ++numLine;
    *line = std::move(out);
    return true;
  }
};

std::size_t lengthNL(std::string_view b) { return !b.empty() && b.back() == '\n' ? 1 : 0; }

std::string parseError(int startLine, int line, std::size_t col, std::string_view what) {
  if (startLine != line) {
    return fmt::format("record on line {}; parse error on line {}, column {}: {}", startLine, line,
                       col, what);
  }
  return fmt::format("parse error on line {}, column {}: {}", line, col, what);
}

constexpr std::string_view kErrBareQuote = "bare \" in non-quoted-field";
constexpr std::string_view kErrQuote = "extraneous or missing \" in quoted-field";

}  // namespace

Result<std::vector<std::string>> readCSVRecord(std::string_view s) {
  // pflag's slice flags treat the empty value as "no entries".
  if (s.empty()) return std::vector<std::string>{};
  LineReader reader{s};
  std::string lineBuf;
  bool got = false;
  while (reader.next(&lineBuf)) {
    if (lineBuf.size() == lengthNL(lineBuf)) continue;  // empty line
    got = true;
    break;
  }
  // Input made of nothing but empty lines is an error, unlike the empty text handled above.
  if (!got) return fail("EOF");

  std::vector<std::string> fields;
  std::string_view line = lineBuf;
  const int recLine = reader.numLine;
  int posLine = reader.numLine;
  // One-based byte column of the first character still in line; it must grow with every
  // remove_prefix or errors point to the wrong place.
  std::size_t col = 1;
  std::string field;
  std::string more;  // continuation lines of a quoted field
  while (true) {
    if (line.empty() || line[0] != '"') {
      std::size_t i = line.find(',');
      std::string_view f = i == std::string_view::npos ? line.substr(0, line.size() - lengthNL(line))
                                                       : line.substr(0, i);
      if (std::size_t j = f.find('"'); j != std::string_view::npos) {
        return fail(parseError(recLine, reader.numLine, col + j, kErrBareQuote));
      }
      fields.emplace_back(f);
      // After a trailing comma the loop runs once more on an empty rest, so a, gives two fields,
      // the second one empty.
      if (i != std::string_view::npos) {
        line.remove_prefix(i + 1);
        col += i + 1;
        continue;
      }
      break;
    }
    // Quoted field.
    line.remove_prefix(1);
    col += 1;
    field.clear();
    bool fieldDone = false;
    while (!fieldDone) {
      std::size_t i = line.find('"');
      if (i != std::string_view::npos) {
        field.append(line.substr(0, i));
        line.remove_prefix(i + 1);
        col += i + 1;
        // Two quotes in a row inside a quoted field stand for one literal quote.
        if (!line.empty() && line[0] == '"') {
          field.push_back('"');
          line.remove_prefix(1);
          col += 1;
        } else if (!line.empty() && line[0] == ',') {
          line.remove_prefix(1);
          col += 1;
          fields.push_back(field);
          fieldDone = true;
        } else if (lengthNL(line) == line.size()) {
          // The closing quote ended the line, so the record is complete; any further lines in the
          // input are ignored.
          fields.push_back(field);
          return fields;
        } else {
          // col has moved past the quote, so col - 1 points at it: for "a"b that is column 3.
          return fail(parseError(recLine, reader.numLine, col - 1, kErrQuote));
        }
      } else if (!line.empty()) {
        field.append(line);
        col += line.size();
        if (reader.next(&more)) {
          // line may be a view into more, which next has just replaced, so it must be set again
          // before use. The old text is already copied into field.
          line = more;
          ++posLine;
          col = 1;
        } else {
          // Emptying line sends the next pass to the error below, as the quote was never closed.
          line = {};
        }
      } else {
        return fail(parseError(recLine, posLine, col, kErrQuote));
      }
    }
  }
  return fields;
}

std::string quoteByteRune(unsigned char c) {
  switch (c) {
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
    default: break;
  }
  if (c < 0x20 || c == 0x7f) return fmt::format("'\\x{:02x}'", c);
  if (c < 0x80) return std::string("'") + static_cast<char>(c) + "'";
  if (c <= 0xa0 || c == 0xad) return fmt::format("'\\u{:04x}'", c);
  std::string out = "'";
  text::appendRune(out, c);
  out += "'";
  return out;
}

int levenshtein(std::string_view s0, std::string_view t0) {
  std::string s = text::toLower(s0);
  std::string t = text::toLower(t0);
  // Two rows are enough, because a cell depends on its left neighbour and on the row before. prev
  // starts as the cost of building each prefix of t from nothing.
  std::vector<int> prev(t.size() + 1), cur(t.size() + 1);
  for (std::size_t j = 0; j <= t.size(); ++j) prev[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= s.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= t.size(); ++j) {
      if (s[i - 1] == t[j - 1]) {
        cur[j] = prev[j - 1];
      } else {
        cur[j] = std::min({prev[j], cur[j - 1], prev[j - 1]}) + 1;
      }
    }
    std::swap(prev, cur);
  }
  // The last swap left the final row in prev. With an empty s the loop never ran, and the starting
  // row gives the length of t.
  return prev[t.size()];
}

}  // namespace zururirodo::cobrax::detail
