/*
 * Turns loosely typed cell text into values that code can compare and use. normalizeKey reduces a
 * text to a comparison key, and parseBoolLike matches its fixed words against that key; splitList
 * cuts a list cell through splitAt. The two parsers return nullopt for text they cannot read, so
 * callers can tell it from false or zero.
 */
#include "metrictemplate/internal/words.h"

#include <charconv>

#include "base/text.h"

namespace zururirodo::metrictemplate {

namespace {

bool droppedFromKey(char32_t r) {
  switch (r) {
    case U'(': case U')': case U'-': case U'/': case U':': case U'[': case U'\\':
    case U']': case U'_': case U'【': case U'】': case U'（': case U'）': case U'：':
      return true;
    default:
      return text::isSpace(r);
  }
}

}  // namespace

// One pass, no intermediate lower-cased copy: header detection runs this on
// every cell of a sheet. Blanks are all dropped, so the surrounding trim is
// implied; invalid bytes are kept as they are.
std::string normalizeKey(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      // "Data-Set ID" and "dataset_id" both become "datasetid".
      if (!droppedFromKey(c)) out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
      ++pos;
      continue;
    }
    std::size_t len = 0;
    const char32_t r = text::decodeRune(s, pos, &len);
    // A malformed byte decodes to U+FFFD with length 1; a real U+FFFD in the text takes three
    // bytes and goes the other way.
    if (r == 0xFFFD && len == 1) {
      out.push_back(s[pos]);
    } else if (!droppedFromKey(r)) {
      text::appendRune(out, text::toLowerRune(r));
    }
    pos += len;
  }
  return out;
}

// Decodes whole characters, so separators of several bytes match. Pieces are trimmed and blank
// ones dropped: "a,,b" cut at commas gives "a" and "b".
std::vector<std::string> splitAt(std::string_view s, std::u32string_view separators) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  auto flush = [&](std::size_t end) {
    std::string_view piece = text::trimSpace(s.substr(start, end - start));
    if (!piece.empty()) parts.emplace_back(piece);
  };
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t len = 0;
    const char32_t r = text::decodeRune(s, pos, &len);
    if (separators.find(r) != std::u32string_view::npos) {
      flush(pos);
      start = pos + len;
    }
    pos += len;
  }
  // The last piece has no separator after it.
  flush(s.size());
  return parts;
}

std::vector<std::string> splitList(std::string_view s) { return splitAt(s, U",/>\\›、，"); }

std::optional<bool> parseBoolLike(std::string_view text) {
  std::string key = normalizeKey(text);
  if (key == "1" || key == "y" || key == "yes" || key == "true" || key == "是") return true;
  if (key == "0" || key == "n" || key == "no" || key == "false" || key == "否") return false;
  return std::nullopt;
}

std::optional<std::int64_t> parseIntLike(std::string_view in) {
  std::string_view s = text::trimSpace(in);
  // from_chars takes only '-': strip one '+', and refuse a sign after it.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Overflow sets ec, as with 9223372036854775808; the end check refuses trailing text, as in
  // "12.5".
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace zururirodo::metrictemplate
