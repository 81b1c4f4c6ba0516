/*
 * Walks UTF-8 text one code point at a time and builds checking, trimming, escaping, counting and
 * case mapping on that walk. decodeRune is the centre: it gives a code point and the number of
 * bytes to step over, and reports an invalid byte as U+FFFD with length 1, so the loops keep
 * advancing. validAt tells that case from a real U+FFFD, which takes three bytes, and appendRune
 * is the way back to bytes. Case mapping and printability use ranges written out here, not the
 * locale.
 */
#include "base/text.h"

#include <cstdint>

namespace zururirodo::text {

// pos must be below s.size(). For E4 B8 AD the lead byte gives r = 4 and need = 2, and each
// further byte adds six bits: 0x138, then 0x4E2D. A cut-off or malformed sequence consumes only
// its first byte, so the next call starts at the byte after it.
char32_t decodeRune(std::string_view s, std::size_t pos, std::size_t* len) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c0 = b(pos);
  *len = 1;
  if (c0 < 0x80) return c0;
  std::size_t need;
  char32_t r;
  char32_t min;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1; r = c0 & 0x1F; min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2; r = c0 & 0x0F; min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3; r = c0 & 0x07; min = 0x10000;
  } else {
    return 0xFFFD;
  }
  if (pos + need >= s.size()) return 0xFFFD;
  for (std::size_t i = 1; i <= need; ++i) {
    const unsigned char c = b(pos + i);
    if ((c & 0xC0) != 0x80) return 0xFFFD;
    r = (r << 6) | (c & 0x3F);
  }
  // min rejects overlong forms that the lead byte does not reveal: E0 80 80 decodes to 0, below
  // 0x800. Surrogates are not valid in UTF-8 either.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0xFFFD;
  *len = need + 1;
  return r;
}

// Surrogates and values past U+10FFFF are written as U+FFFD, so the bytes added are well-formed.
void appendRune(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

namespace {
// True when s[pos] starts a well-formed sequence (distinguishes a literal
// U+FFFD from an invalid byte).
bool validAt(std::string_view s, std::size_t pos, std::size_t* len) {
  char32_t r = decodeRune(s, pos, len);
  return !(r == 0xFFFD && *len == 1);
}
}  // namespace

bool validUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n;
    if (!validAt(s, i, &n)) return false;
    i += n;
  }
  return true;
}

// Each invalid byte gets its own three-byte U+FFFD, so a cut-off E4 B8 turns into two of them and
// the result can outgrow the reserve.
std::string toValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n;
    if (validAt(s, i, &n)) {
      out.append(s.substr(i, n));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += n;
  }
  return out;
}

bool isSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// The result is a view into s and lives only as long as those bytes. The front is decoded
// forwards; at the end the last sequence is sought backwards, so U+3000, stored as E3 80 80, is
// removed whole.
std::string_view trimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t n;
    char32_t r = decodeRune(s, start, &n);
    if (!isSpace(r)) break;
    start += n;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last sequence.
    std::size_t p = end - 1;
    while (p > start && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80 && end - p < 4) --p;
    std::size_t n;
    char32_t r = decodeRune(s, p, &n);
    // With a space followed by a stray 80, the step back lands on the space, whose length 1 does
    // not reach end. Looking at 80 alone stops the trimming; otherwise the stray byte would be cut
    // as if it were the space.
    if (p + n != end) {  // not a whole sequence: treat the last byte alone
      p = end - 1;
      r = decodeRune(s, p, &n);
    }
    if (!isSpace(r)) break;
    end = p;
  }
  return s.substr(start, end - start);
}

std::string trim(std::string_view s) { return std::string(trimSpace(s)); }
bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

namespace {
// Decides what quote shows as it is. The plain space passes, while U+00A0 and U+3000 do not. Code
// points outside the listed ranges count as printable.
bool isPrintRune(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD) return false;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F)) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0x0600 && r <= 0x0605) return false;
  if (r == 0x061C || r == 0x06DD || r == 0x070F || r == 0x180E) return false;
  if (r >= 0xD800 && r <= 0xF8FF) return false;  // surrogates, private use
  if (r == 0x0890 || r == 0x0891 || r == 0x08E2) return false;
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;  // noncharacters
  if (r >= 0xFFF0 && r <= 0xFFFB) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE, U+xFFFF in every plane
  if (r == 0x110BD || r == 0x110CD || (r >= 0x13430 && r <= 0x1343F)) return false;
  if ((r >= 0x1BCA0 && r <= 0x1BCA3) || (r >= 0x1D173 && r <= 0x1D17A)) return false;
  if (r >= 0xE0000 && r <= 0xE007F) return false;  // tags
  if (r >= 0xF0000) return false;  // private use planes
  return true;
}

// Writes the highest digit first: 0x1B with 2 digits gives "1b". Bits above the given digits are
// dropped, so the caller must pick a width that fits.
void appendHex(std::string& out, std::uint32_t v, int digits) {
  static const char* hex = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out.push_back(hex[(v >> (4 * i)) & 0xF]);
}
}  // namespace

std::string escapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n;
    if (!validAt(s, i, &n)) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    const char32_t r = decodeRune(s, i, &n);
    if ((r < 0x20 && r != '\t' && r != '\n') || r == 0x7F) {
      out += "\\x";
      appendHex(out, r, 2);
    } else if (r >= 0x80 && r <= 0x9F) {
      out += "\\u";
      appendHex(out, r, 4);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n;
    const bool ok = validAt(s, i, &n);
    if (!ok) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    char32_t r = decodeRune(s, i, &n);
    i += n;
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
      continue;
    }
    if (isPrintRune(r)) {
      appendRune(out, r);
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (r < ' ' || r == 0x7F) {
          out += "\\x";
          appendHex(out, r, 2);
        } else if (r < 0x10000) {
          out += "\\u";
          appendHex(out, r, 4);
        } else {
          out += "\\U";
          appendHex(out, r, 8);
        }
    }
  }
  out.push_back('"');
  return out;
}

// Code points from U+10000 need a surrogate pair, so "a" plus U+1F600 counts 3 here and 2 in
// runeCount. An invalid byte counts as one in both.
std::size_t utf16Len(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n;
    char32_t r = decodeRune(s, i, &n);
    count += r >= 0x10000 ? 2 : 1;
    i += n;
  }
  return count;
}

std::size_t runeCount(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n;
    decodeRune(s, i, &n);
    ++count;
    i += n;
  }
  return count;
}

namespace {
// Blocks where upper and lower case alternate: even code point upper, the
// next one its lower case.
bool inEvenUpperPairs(char32_t r) {
  // The gaps matter: 0x130 and 0x131 are not a pair of each other, and from 0x139 to 0x148 the
  // parity is reversed.
  return (r >= 0x100 && r <= 0x12F) || (r >= 0x132 && r <= 0x137) || (r >= 0x14A && r <= 0x177) ||
         (r >= 0x460 && r <= 0x481) || (r >= 0x48A && r <= 0x4BF) || (r >= 0x4D0 && r <= 0x52F) ||
         (r >= 0x1E00 && r <= 0x1E95) || (r >= 0x1EA0 && r <= 0x1EFF);
}
// Same with the odd code point upper.
bool inOddUpperPairs(char32_t r) {
  return (r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E) || (r >= 0x4C1 && r <= 0x4CE);
}
}  // namespace

// Maps one code point to one, and several inputs may share a result: U+212A gives k, which
// toUpperRune turns into K. The offset differs by block, for example 0x388 + 37 = 0x3AD. What no
// rule covers is returned unchanged.
char32_t toLowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  if ((r >= 0xC0 && r <= 0xDE && r != 0xD7)) return r + 32;
  if (r == 0x130) return 'i';
  if (r == 0x178) return 0xFF;
  // Setting the low bit turns 0x100 into 0x101 and leaves 0x101 alone.
  if (inEvenUpperPairs(r)) return r | 1;
  if (inOddUpperPairs(r)) return (r % 2 == 1) ? r + 1 : r;
  if (r >= 0x391 && r <= 0x3A9 && r != 0x3A2) return r + 32;
  if (r == 0x386) return 0x3AC;
  if (r >= 0x388 && r <= 0x38A) return r + 37;
  if (r == 0x38C) return 0x3CC;
  if (r == 0x38E || r == 0x38F) return r + 63;
  if (r >= 0x410 && r <= 0x42F) return r + 32;
  if (r >= 0x400 && r <= 0x40F) return r + 80;
  if (r == 0x4C0) return 0x4CF;
  if (r >= 0x531 && r <= 0x556) return r + 48;
  if (r == 0x1E9E) return 0xDF;
  if (r == 0x2126) return 0x3C9;
  if (r == 0x212A) return 'k';
  if (r == 0x212B) return 0xE5;
  if (r >= 0x2160 && r <= 0x216F) return r + 16;
  if (r >= 0x24B6 && r <= 0x24CF) return r + 26;
  if (r >= 0xFF21 && r <= 0xFF3A) return r + 32;
  return r;
}

char32_t toUpperRune(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  if (r >= 0xE0 && r <= 0xFE && r != 0xF7) return r - 32;
  if (r == 0xFF) return 0x178;
  if (r == 0xB5) return 0x39C;
  if (r == 0x131) return 'I';
  if (r == 0x17F) return 'S';
  if (inEvenUpperPairs(r)) return r & ~char32_t{1};
  if (inOddUpperPairs(r)) return (r % 2 == 0) ? r - 1 : r;
  if (r >= 0x3B1 && r <= 0x3C9 && r != 0x3C2) return r - 32;
  // Final sigma shares its capital with ordinary sigma, and lowering 0x3A3 gives 0x3C3, so the
  // final form is not restored.
  if (r == 0x3C2) return 0x3A3;
  if (r == 0x3AC) return 0x386;
  if (r >= 0x3AD && r <= 0x3AF) return r - 37;
  if (r == 0x3CC) return 0x38C;
  if (r == 0x3CD || r == 0x3CE) return r - 63;
  if (r >= 0x430 && r <= 0x44F) return r - 32;
  if (r >= 0x450 && r <= 0x45F) return r - 80;
  if (r == 0x4CF) return 0x4C0;
  if (r >= 0x561 && r <= 0x586) return r - 48;
  if (r >= 0x2170 && r <= 0x217F) return r - 16;
  if (r >= 0x24D0 && r <= 0x24E9) return r - 26;
  if (r >= 0xFF41 && r <= 0xFF5A) return r - 32;
  return r;
}

namespace {
// Invalid bytes are copied untouched, not replaced. The byte length may change, as when U+212A
// (three bytes) becomes k.
template <class F>
std::string mapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n;
    if (!validAt(s, i, &n)) {
      out.push_back(s[i]);
      i += 1;
      continue;
    }
    appendRune(out, f(decodeRune(s, i, &n)));
    i += n;
  }
  return out;
}
}  // namespace

std::string toLower(std::string_view s) { return mapRunes(s, toLowerRune); }
std::string toUpper(std::string_view s) { return mapRunes(s, toUpperRune); }

namespace {
// Whether a and b are case variants of each other. The Turkish dotted İ and
// dotless ı map to ASCII i/I but do not fold with them.
bool sameFold(char32_t a, char32_t b) {
  if (a == 0x130 || a == 0x131 || b == 0x130 || b == 0x131) return false;
  // Both directions are tried because either may miss: final and ordinary sigma meet only in upper
  // case, U+00DF and U+1E9E only in lower case.
  return toLowerRune(a) == toLowerRune(b) || toUpperRune(a) == toUpperRune(b);
}
}  // namespace

// Each side has its own position, since case variants may differ in byte length: k matches U+212A.
// The plain comparison comes first, so a dotted İ still equals itself. Both must end together; a
// mere prefix is not equal.
bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    std::size_t n, m;
    char32_t ra = decodeRune(a, i, &n);
    char32_t rb = decodeRune(b, j, &m);
    if (ra != rb && !sameFold(ra, rb)) return false;
    i += n;
    j += m;
  }
  return i == a.size() && j == b.size();
}

// Compares bytes, without case folding; an empty prefix matches.
bool startsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool endsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

}  // namespace zururirodo::text
