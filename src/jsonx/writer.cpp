// The JSON writer. Output goes into one growing string; strings are copied
// in runs between the few bytes that need an escape.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "jsonx/internal/detail.h"
#include "jsonx/jsonx.h"

namespace zururirodo::jsonx {

namespace detail {

std::string depthMessage() { return fmt::format("json: nesting deeper than {} levels", kMaxDepth); }

namespace {

// 0: copied as is; 1: ASCII that needs an escape; 2: start of a multi-byte
// sequence (or an invalid byte).
constexpr auto kByteClass = [] {
  // Value-initialisation puts every byte in class 0 first, so bytes not named below, such as
  // letters, digits and 0x7F, are copied unchanged.
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  t['<'] = 1;
  t['>'] = 1;
  t['&'] = 1;
  // The counter is an int because an unsigned char would wrap from 0xFF to 0 and never reach
  // 0x100.
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

// Length of the well-formed UTF-8 sequence at p, or 0 when p starts none.
inline std::size_t utf8SeqLen(const unsigned char* p, const unsigned char* end) {
  // The caller must pass p < end, since the first byte is read before any length check.
  // Continuation bytes are read only once the length test beside them has passed.
  const unsigned char c = *p;
  const auto left = static_cast<std::size_t>(end - p);
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  // Lead bytes start at 0xC2 because 0xC0 and 0xC1 could only encode ASCII in overlong form; they
  // fall through to the final 0.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(p[1]) || !cont(p[2])) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && p[1] > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && p[1] > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  const auto* run = p;
  // Must be called before p moves past the byte being replaced, or that byte would be copied too.
  // It leaves run alone, so each caller that continues has to reset it.
  auto flush = [&] { out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)); };
  while (p < end) {
    const unsigned char c = *p;
    const unsigned char cls = kByteClass[c];
    if (cls == 0) {
      ++p;
      continue;
    }
    if (cls == 1) {
      flush();
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: {
          const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(esc, sizeof esc);
        }
      }
      run = ++p;
      continue;
    }
    const std::size_t n = utf8SeqLen(p, end);
    if (n == 0) {
      flush();
      // One bad byte gives one U+FFFD and scanning resumes at the very next byte. A sequence cut
      // off after E2 80 therefore yields two replacement characters.
      out.append("\xEF\xBF\xBD");
      run = ++p;
      continue;
    }
    // U+2028 and U+2029 end a line in JavaScript.
    if (c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
      flush();
      out.append(p[2] == 0xA8 ? "\\u2028" : "\\u2029");
      p += 3;
      run = p;
      continue;
    }
    // The sequence stays in the pending run and is copied unchanged with its neighbours.
    p += n;
  }
  flush();
  out.push_back('"');
}

}  // namespace detail

namespace detail {

void appendInteger(std::string& out, std::int64_t v) {
  // The longest values, -9223372036854775808 and 18446744073709551615, take 20 characters, so
  // to_chars cannot run out of room and its error code needs no test.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void appendInteger(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void appendNewline(std::string& out, int depth) {
  // A line feed followed by enough blanks for the deepest indentation allowed.
  static const std::string text = "\n" + std::string(2 * (kMaxDepth + 1), ' ');
  // Depth 3 takes the line feed and six blanks. The depth must lie between 0 and kMaxDepth + 1 for
  // the prefix to have its full length; Writer checks the limit before it asks for a line break.
  out.append(text, 0, 1 + 2 * static_cast<std::size_t>(depth));
}

}  // namespace detail

namespace {

// Recursive writer for both JSON types, which differ in how their objects order members. The first
// failure sets error_ and returns false through every level, leaving out_ with a partial document
// that the caller must discard.
template <class J>
class Writer {
 public:
  Writer(std::string& out, bool indent) : out_(out), indent_(indent) {}

  // The depth is the number of containers around v, so a top-level call passes 0. Scalars ignore
  // it; arrays and objects receive it plus one.
  bool value(const J& v, int depth) {
    using T = typename J::value_t;
    switch (v.type()) {
      case T::null:
        out_.append("null");
        return true;
      case T::boolean:
        out_.append(*v.template get_ptr<const typename J::boolean_t*>() ? "true" : "false");
        return true;
      case T::number_integer:
        detail::appendInteger(out_, static_cast<std::int64_t>(
                                        *v.template get_ptr<const typename J::number_integer_t*>()));
        return true;
      case T::number_unsigned:
        detail::appendInteger(out_, static_cast<std::uint64_t>(
                                        *v.template get_ptr<const typename J::number_unsigned_t*>()));
        return true;
      case T::number_float: {
        const double f = *v.template get_ptr<const typename J::number_float_t*>();
        // JSON has no spelling for NaN or infinity, so such a number fails the whole document.
        if (!std::isfinite(f)) {
          std::string text;
          detail::appendNumberG(text, f);
          error_ = "json: unsupported value: " + text;
          return false;
        }
        detail::appendNumberJSON(out_, f);
        return true;
      }
      case T::string:
        detail::appendQuoted(out_, *v.template get_ptr<const typename J::string_t*>());
        return true;
      case T::array:
        return array(*v.template get_ptr<const typename J::array_t*>(), depth + 1);
      case T::object:
        return object(*v.template get_ptr<const typename J::object_t*>(), depth + 1);
      case T::binary:
        error_ = "json: unsupported type: binary";
        return false;
      case T::discarded:
      default:
        error_ = "json: unsupported value: discarded";
        return false;
    }
  }

  const std::string& error() const { return error_; }

 private:
  void newline(int depth) {
    if (indent_) detail::appendNewline(out_, depth);
  }

  bool tooDeep(int depth) {
    if (depth <= kMaxDepth) return false;
    error_ = detail::depthMessage();
    return true;
  }

  bool array(const typename J::array_t& a, int depth) {
    // Tested before the empty case, so an empty container beyond the limit is refused as well.
    // Exactly kMaxDepth nested containers still pass.
    if (tooDeep(depth)) return false;
    if (a.empty()) {
      out_.append("[]");
      return true;
    }
    out_.push_back('[');
    bool first = true;
    for (const J& e : a) {
      if (!first) out_.push_back(',');
      first = false;
      newline(depth);
      if (!value(e, depth)) return false;
    }
    // The closing bracket goes back to the indentation of the line that opened the array.
    newline(depth - 1);
    out_.push_back(']');
    return true;
  }

  bool object(const typename J::object_t& o, int depth) {
    if (tooDeep(depth)) return false;
    if (o.empty()) {
      out_.append("{}");
      return true;
    }
    out_.push_back('{');
    bool first = true;
    // Members come out in the container's own order: sorted by key for json, in insertion order
    // for ordered_json.
    for (const auto& [key, member] : o) {
      if (!first) out_.push_back(',');
      first = false;
      newline(depth);
      detail::appendQuoted(out_, key);
      out_.append(indent_ ? ": " : ":");
      if (!value(member, depth)) return false;
    }
    newline(depth - 1);
    out_.push_back('}');
    return true;
  }

  // Borrowed from the caller, so the string must outlive the writer.
  std::string& out_;
  bool indent_;
  std::string error_;
};

template <class J>
Result<std::string> writeAny(const J& value, bool indent) {
  try {
    std::string out;
    out.reserve(256);
    Writer<J> w(out, indent);
    // On failure the partly filled string is dropped and only the message leaves the function.
    if (!w.value(value, 0)) return fail(w.error());
    return out;
  } catch (const std::exception& e) {  // allocation failure
    return fail(std::string("json: ") + e.what());
  }
}

}  // namespace

Result<std::string> write(const nlohmann::json& value, bool indent) { return writeAny(value, indent); }

Result<std::string> write(const nlohmann::ordered_json& value, bool indent) {
  return writeAny(value, indent);
}

// These shorthands hide errors: a single NaN deep inside a document turns the entire result into
// null. Callers that need the reason use write.
std::string compact(const nlohmann::json& value) { return write(value, false).value_or("null"); }
std::string pretty(const nlohmann::json& value) { return write(value, true).value_or("null"); }
std::string pretty(const nlohmann::ordered_json& value) { return write(value, true).value_or("null"); }

std::string quoteString(std::string_view s) {
  std::string out;
  // Room for the text and its two quotes; escapes can still make the string grow.
  out.reserve(s.size() + 2);
  detail::appendQuoted(out, s);
  return out;
}

}  // namespace zururirodo::jsonx
