#pragma once
// Text helpers with the exact semantics the tool's messages and checks rely
// on: Unicode white space, Go-style %q quoting, UTF-16 / code-point lengths,
// Unicode-wide case mapping.
#include <cstddef>
#include <string>
#include <string_view>

namespace zururirodo::text {

// Decodes one UTF-8 sequence at s[pos]. Invalid or truncated input yields
// U+FFFD with length 1. pos must be < s.size().
char32_t decodeRune(std::string_view s, std::size_t pos, std::size_t* len);
void appendRune(std::string& out, char32_t r);
bool validUTF8(std::string_view s);
// Invalid bytes replaced by U+FFFD (one per invalid byte).
std::string toValidUTF8(std::string_view s);

// Go's unicode.IsSpace.
bool isSpace(char32_t r);
std::string_view trimSpace(std::string_view s);
std::string trim(std::string_view s);  // owning copy of trimSpace
bool isBlank(std::string_view s);

// Go's strconv.Quote (the form %q prints).
std::string quote(std::string_view s);

// Text made safe for a terminal line: C0 controls other than tab and line
// feed, DEL and C1 controls become visible escapes (\x1b, \x7f, \u009b), and
// so does every byte that is not valid UTF-8 (\xff), so nothing a sibling
// or the platform sends can drive the terminal. Everything else is kept.
std::string escapeControls(std::string_view s);

std::size_t utf16Len(std::string_view s);
std::size_t runeCount(std::string_view s);

// Unicode-wide simple case mapping (Latin, Greek, Cyrillic, fullwidth, ...).
char32_t toLowerRune(char32_t r);
char32_t toUpperRune(char32_t r);
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
// Go's strings.EqualFold for the covered scripts.
bool equalFold(std::string_view a, std::string_view b);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

}  // namespace zururirodo::text
