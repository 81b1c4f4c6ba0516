/*
 * Escapes text byte by byte for a URL path or query, so a multi-byte UTF-8 character becomes one
 * %XX group per byte; the two escapers differ only in which bytes they let through and in how they
 * write a blank.
 */
#include "base/url.h"

namespace zururirodo::url {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void appendPercent(std::string& out, unsigned char c) {
  out += '%';
  // High half first, so a slash, 0x2F, gives %2F. The byte must be unsigned: a negative char would
  // index outside kHex.
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

}  // namespace

std::string pathEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (isAlnum(c) || std::string_view("-_.~$&+:=@").find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

std::string queryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (isAlnum(c) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += ch;
    } else if (ch == ' ') {
      out += '+';
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

}  // namespace zururirodo::url
