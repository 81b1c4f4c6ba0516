/*
 * Checks JSON syntax one byte at a time without building values, and reports the first error with
 * its offset and message. scanValue feeds bytes to a fresh Scanner until one value ends;
 * checkValid runs it past an optional byte order mark and then accepts nothing but blanks. The
 * Scanner holds a state and a stack of open containers but neither text nor position, so it can
 * name only the context of an error. errorAt joins that context with the offending character taken
 * from the text.
 */
#include "jsonx/internal/scanner.h"

#include <cstdint>
#include <vector>

#include "base/text.h"
#include "jsonx/internal/detail.h"
#include "jsonx/jsonx.h"

namespace zururirodo::jsonx::detail {

namespace {

inline bool isJSONSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool isHex(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

class Scanner {
 public:
  // Two endings are needed because a number has no closing byte: 12, ends before the comma, while
  // [12] ends with its bracket. A top-level string or literal also reports kEndBefore, on the byte
  // after it.
  enum Step { kContinue, kError, kEndBefore, kEndAfter };

  // Feeds one byte. kEndBefore: the value ended just before c (c is not part
  // of it); kEndAfter: c closed the value.
  Step step(unsigned char c);

  // True only between ordinary string bytes. After a backslash it is false, so the bytes of an
  // escape all go through step.
  bool inPlainString() const { return state_ == kInString; }
  const char* context() const { return context_; }
  bool depthExceeded() const { return depthExceeded_; }

 private:
  // kEscU to kEscU123 must stay adjacent and in this order: step moves to the next one by adding
  // 1.
  enum State : std::uint8_t {
    kBeginValueOrEmpty, kBeginValue, kBeginStringOrEmpty, kBeginString, kEndValue,
    kInString, kInStringEsc, kEscU, kEscU1, kEscU12, kEscU123,
    kNeg, kOne, kZero, kDot, kDot0, kE, kESign, kE0,
    kT, kTr, kTru, kF, kFa, kFal, kFals, kN, kNu, kNul,
  };
  // What the innermost open container is reading. An object alternates between key and value; an
  // array keeps its entry until it closes.
  enum Parse : std::uint8_t { kObjectKey, kObjectValue, kArrayValue };

  Step fail(const char* context) {
    context_ = context;
    return kError;
  }
  Step push(Parse p, State next) {
    // kMaxDepth containers may be open at once; the next one fails. No context is set here, so
    // errorAt has to look at depthExceeded first.
    if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      depthExceeded_ = true;
      return kError;
    }
    stack_.push_back(p);
    state_ = next;
    return kContinue;
  }
  Step literal(unsigned char c, unsigned char want, State next, const char* context) {
    if (c != want) return fail(context);
    state_ = next;
    return kContinue;
  }

  std::vector<Parse> stack_;
  State state_ = kBeginValue;
  const char* context_ = "";
  bool depthExceeded_ = false;
};

Scanner::Step Scanner::step(unsigned char c) {
  // In this loop, return consumes the byte and continue examines the same byte again in the new
  // state. In [7] the bracket passes through kOne, kZero and kEndValue before it closes the array.
  for (;;) {
    switch (state_) {
      case kBeginValueOrEmpty:
        if (isJSONSpace(c)) return kContinue;
        // An immediate ] is accepted only right after [. After a comma the state is kBeginValue,
        // so [1,] fails at the bracket.
        state_ = c == ']' ? kEndValue : kBeginValue;
        continue;
      case kBeginValue:
        if (isJSONSpace(c)) return kContinue;
        switch (c) {
          case '{': return push(kObjectKey, kBeginStringOrEmpty);
          case '[': return push(kArrayValue, kBeginValueOrEmpty);
          case '"': state_ = kInString; return kContinue;
          case '-': state_ = kNeg; return kContinue;
          case '0': state_ = kZero; return kContinue;
          case 't': state_ = kT; return kContinue;
          case 'f': state_ = kF; return kContinue;
          case 'n': state_ = kN; return kContinue;
          default:
            if (c >= '1' && c <= '9') {
              state_ = kOne;
              return kContinue;
            }
            return fail("looking for beginning of value");
        }
      case kBeginStringOrEmpty:
        if (isJSONSpace(c)) return kContinue;
        if (c == '}') {
          // An empty object is treated as if a pair had just been read; with kObjectKey left on
          // top, kEndValue would demand a colon instead of taking the brace.
          stack_.back() = kObjectValue;
          state_ = kEndValue;
        } else {
          state_ = kBeginString;
        }
        continue;
      case kBeginString:
        if (isJSONSpace(c)) return kContinue;
        if (c != '"') return fail("looking for beginning of object key string");
        state_ = kInString;
        return kContinue;
      case kEndValue: {
        // This test comes before the blank test, so a blank after a finished top-level value ends
        // it instead of being swallowed.
        if (stack_.empty()) return kEndBefore;
        if (isJSONSpace(c)) return kContinue;
        Parse& top = stack_.back();
        bool closed = false;
        switch (top) {
          case kObjectKey:
            if (c != ':') return fail("after object key");
            top = kObjectValue;
            state_ = kBeginValue;
            return kContinue;
          case kObjectValue:
            if (c == ',') {
              top = kObjectKey;
              state_ = kBeginString;
              return kContinue;
            }
            if (c != '}') return fail("after object key:value pair");
            closed = true;
            break;
          case kArrayValue:
            if (c == ',') {
              state_ = kBeginValue;
              return kContinue;
            }
            if (c != ']') return fail("after array element");
            closed = true;
            break;
        }
        if (closed) {
          stack_.pop_back();
          state_ = kEndValue;
          // A closed container is itself a finished value of its parent, hence kEndValue; with no
          // parent left, the whole value is complete.
          return stack_.empty() ? kEndAfter : kContinue;
        }
        return kContinue;
      }
      case kInString:
        if (c == '"') {
          state_ = kEndValue;
        } else if (c == '\\') {
          state_ = kInStringEsc;
        } else if (c < 0x20) {
          return fail("in string literal");
        }
        return kContinue;
      case kInStringEsc:
        switch (c) {
          case 'b': case 'f': case 'n': case 'r': case 't': case '\\': case '/': case '"':
            state_ = kInString;
            return kContinue;
          case 'u':
            state_ = kEscU;
            return kContinue;
          default:
            return fail("in string escape code");
        }
      case kEscU:
      case kEscU1:
      case kEscU12:
      case kEscU123:
        if (!isHex(c)) return fail("in \\u hexadecimal character escape");
        state_ = state_ == kEscU123 ? kInString : static_cast<State>(state_ + 1);
        return kContinue;
      case kNeg:
        if (c == '0') {
          state_ = kZero;
          return kContinue;
        }
        if (c >= '1' && c <= '9') {
          state_ = kOne;
          return kContinue;
        }
        return fail("in numeric literal");
      case kOne:
        if (isDigit(c)) return kContinue;
        state_ = kZero;
        continue;
      // Also serves kOne once its digits run out. No digit is accepted here, so in [01] the number
      // ends after 0 and the 1 fails as "after array element".
      case kZero:
        if (c == '.') {
          state_ = kDot;
          return kContinue;
        }
        if (c == 'e' || c == 'E') {
          state_ = kE;
          return kContinue;
        }
        state_ = kEndValue;
        continue;
      case kDot:
        if (!isDigit(c)) return fail("after decimal point in numeric literal");
        state_ = kDot0;
        return kContinue;
      case kDot0:
        if (isDigit(c)) return kContinue;
        if (c == 'e' || c == 'E') {
          state_ = kE;
          return kContinue;
        }
        state_ = kEndValue;
        continue;
      case kE:
        // The sign is optional: a sign is consumed here, and any other byte is tested at once as
        // the first exponent digit.
        state_ = kESign;
        if (c == '+' || c == '-') return kContinue;
        continue;
      case kESign:
        if (!isDigit(c)) return fail("in exponent of numeric literal");
        state_ = kE0;
        return kContinue;
      case kE0:
        if (isDigit(c)) return kContinue;
        state_ = kEndValue;
        continue;
      case kT: return literal(c, 'r', kTr, "in literal true (expecting 'r')");
      case kTr: return literal(c, 'u', kTru, "in literal true (expecting 'u')");
      case kTru: return literal(c, 'e', kEndValue, "in literal true (expecting 'e')");
      case kF: return literal(c, 'a', kFa, "in literal false (expecting 'a')");
      case kFa: return literal(c, 'l', kFal, "in literal false (expecting 'l')");
      case kFal: return literal(c, 's', kFals, "in literal false (expecting 's')");
      case kFals: return literal(c, 'e', kEndValue, "in literal false (expecting 'e')");
      case kN: return literal(c, 'u', kNu, "in literal null (expecting 'u')");
      case kNu: return literal(c, 'l', kNul, "in literal null (expecting 'l')");
      case kNul: return literal(c, 'l', kEndValue, "in literal null (expecting 'l')");
    }
  }
}

// The offending character as Go prints it: 'x', '\n', '\''. A character
// beyond ASCII is shown whole when it is well-formed UTF-8.
std::string quoteChar(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return "' '";  // the blank fed at end of input
  const auto c = static_cast<unsigned char>(text[offset]);
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string_view ch = text.substr(offset, 1);
  if (c >= 0x80) {
    std::size_t n = 1;
    const char32_t r = text::decodeRune(text, offset, &n);
    // A decoded U+FFFD of length 1 marks a malformed byte, which is then shown alone. A genuine
    // U+FFFD in the text takes three bytes and is shown whole.
    if (!(r == 0xFFFD && n == 1)) ch = text.substr(offset, n);
  }
  const std::string q = text::quote(ch);
  std::string out(1, '\'');
  // Drops the first and last character of q, its double quotes, and puts single quotes in their
  // place.
  out.append(q, 1, q.size() - 2);
  out.push_back('\'');
  return out;
}

// For [1 2] with offset 3 the result is: invalid character '2' after array element.
std::string invalidCharacter(std::string_view text, std::size_t offset, std::string_view context) {
  std::string msg = "invalid character ";
  msg.append(quoteChar(text, offset));
  msg.push_back(' ');
  msg.append(context);
  return msg;
}

ScanError errorAt(std::string_view text, std::size_t offset, const Scanner& sc) {
  if (sc.depthExceeded()) return {offset, depthMessage()};
  return {offset, invalidCharacter(text, offset, sc.context())};
}

}  // namespace

// Reads one value from pos, allowing blanks but no byte order mark before it. What follows the
// value is not checked, which lets a caller read several values in turn. *end is written only on
// success.
std::optional<ScanError> scanValue(std::string_view text, std::size_t pos, std::size_t* end) {
  Scanner sc;
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = pos; i < n; ++i) {
    if (sc.inPlainString()) {
      // Most bytes of a document sit inside strings; skip them quickly.
      while (i < n && data[i] != '"' && data[i] != '\\' && data[i] >= 0x20) ++i;
      // The text ended inside a string; stepping data[i] now would read past the end.
      if (i == n) break;
    }
    switch (sc.step(data[i])) {
      case Scanner::kContinue:
        break;
      case Scanner::kError:
        return errorAt(text, i, sc);
      case Scanner::kEndBefore:
        *end = i;
        return std::nullopt;
      case Scanner::kEndAfter:
        *end = i + 1;
        return std::nullopt;
    }
  }
  // End of input: a blank ends a pending number or reveals a cut literal.
  switch (sc.step(' ')) {
    case Scanner::kEndBefore:
    case Scanner::kEndAfter:
      *end = n;
      return std::nullopt;
    // For tru the blank is the wrong byte, so the error names the missing 'e' at offset n.
    case Scanner::kError:
      return errorAt(text, n, sc);
    case Scanner::kContinue:
      break;
  }
  // Reached when the blank changes nothing: empty or blank input, an open string, or an open
  // container such as [1.
  return ScanError{n, "unexpected end of JSON input"};
}

std::size_t skipByteOrderMark(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
}

// Accepts exactly one value: 1 2 fails at offset 2 with "after top-level value".
std::optional<ScanError> checkValid(std::string_view text) {
  std::size_t end = 0;
  if (auto err = scanValue(text, skipByteOrderMark(text), &end)) return err;
  for (std::size_t i = end; i < text.size(); ++i) {
    if (!isJSONSpace(static_cast<unsigned char>(text[i]))) {
      return ScanError{i, invalidCharacter(text, i, "after top-level value")};
    }
  }
  return std::nullopt;
}

}  // namespace zururirodo::jsonx::detail
