// The readers. nlohmann's parser builds the value through a small SAX
// handler that stops at the nesting limit; when it refuses a text, the scanner
// says why in encoding/json's words. Texts the scanner accepts but nlohmann
// refuses (bytes that are not UTF-8, lone UTF-16 surrogate escapes) are read
// the lenient way: such characters become U+FFFD.
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "jsonx/internal/detail.h"
#include "jsonx/jsonx.h"
#include "jsonx/internal/scanner.h"

namespace zururirodo::jsonx {

namespace {

// A char pointer that publishes how far the parser has read, so a handler
// can look at the text of the token just read.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* p, const char** cursor) : p_(p), cursor_(cursor) {}
  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    *cursor_ = ++p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackingIterator& o) const { return p_ == o.p_; }

 private:
  const char* p_;
  const char** cursor_;
};

// Builds the DOM like nlohmann's own handler, counting depth on the way.
template <class J>
class DomBuilder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  DomBuilder(J& root, std::string_view text) : root_(root), text_(text), cursor_(text.data()) {}

  bool null() { return add(nullptr) != nullptr; }
  bool boolean(bool v) { return add(v) != nullptr; }
  bool number_integer(number_integer_t v) {
    // JSON numbers are doubles: -0 keeps its sign, as it does when written.
    if (v == 0 && negativeZero()) return add(-0.0) != nullptr;
    return add(v) != nullptr;
  }
  bool number_unsigned(number_unsigned_t v) { return add(v) != nullptr; }
  bool number_float(number_float_t v, const string_t& /*text*/) { return add(v) != nullptr; }
  bool string(string_t& v) { return add(v) != nullptr; }
  bool binary(binary_t& v) { return add(J::binary(std::move(v))) != nullptr; }

  bool start_object(std::size_t /*size*/) { return open(J::value_t::object); }
  bool start_array(std::size_t /*size*/) { return open(J::value_t::array); }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool key(string_t& k) {
    // operator[] keeps an existing member, which the value then overwrites:
    // the last of duplicate keys wins.
    slot_ = &(*stack_.back()->template get_ptr<typename J::object_t*>())[k];
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const typename J::exception& ex) {
    errorText_ = ex.what();
    return false;
  }

  // Parses the whole text into the root.
  bool run() {
    const char* b = text_.data();
    const char* e = b + text_.size();
    return J::sax_parse(TrackingIterator(b, &cursor_), TrackingIterator(e, &cursor_), this,
                        J::input_format_t::json, true, false);
  }

  bool tooDeep() const { return tooDeep_; }
  const std::string& errorText() const { return errorText_; }

 private:
  template <class V>
  J* add(V&& v) {
    if (stack_.empty()) {
      root_ = J(std::forward<V>(v));
      return &root_;
    }
    J* top = stack_.back();
    if (auto* arr = top->template get_ptr<typename J::array_t*>()) {
      arr->emplace_back(std::forward<V>(v));
      return &arr->back();
    }
    *slot_ = J(std::forward<V>(v));
    return slot_;
  }

  // Called right after an integer token 0: the lexer has read one character
  // past the token unless the text ended with it.
  bool negativeZero() const {
    const std::size_t read = static_cast<std::size_t>(cursor_ - text_.data());
    std::size_t zero = read >= 2 ? read - 2 : 0;
    if (read == text_.size() && read > 0 && text_[read - 1] == '0') zero = read - 1;
    return zero > 0 && text_[zero - 1] == '-';
  }

  bool open(typename J::value_t kind) {
    if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      tooDeep_ = true;
      return false;
    }
    stack_.push_back(add(kind));
    return true;
  }

  J& root_;
  std::string_view text_;
  const char* cursor_;
  std::vector<J*> stack_;
  J* slot_ = nullptr;
  bool tooDeep_ = false;
  std::string errorText_;
};

inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The \uXXXX code unit at s[i] (which holds the backslash), or -1.
int escapedUnit(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int h = hexValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Rewrites a syntactically valid text so that nlohmann accepts it: invalid
// UTF-8 bytes become U+FFFD, as do \u escapes of unpaired surrogates.
// Returns false when there was nothing to rewrite.
bool sanitize(std::string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size() + 16);
  bool changed = false;
  bool inString = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!inString) {
      if (c == '"') inString = true;
      out.push_back(s[i++]);
      continue;
    }
    if (c == '"') {
      inString = false;
      out.push_back(s[i++]);
      continue;
    }
    if (c == '\\') {
      const int unit = escapedUnit(s, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const int low = escapedUnit(s, i + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          out.append(s.substr(i, 12));
          i += 12;
        } else {
          out.append("\\ufffd");
          i += 6;
          changed = true;
        }
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        out.append("\\ufffd");
        i += 6;
        changed = true;
      } else {
        const std::size_t n = unit >= 0 ? 6 : 2;
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    if (c < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    std::size_t n = 1;
    const char32_t r = text::decodeRune(s, i, &n);
    if (r == 0xFFFD && n == 1) {
      out.append("\xEF\xBF\xBD");
      changed = true;
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return changed;
}

// nlohmann's message without its "[json.exception.x.y] " tag.
std::string plainMessage(const std::string& what) {
  std::string_view m = what;
  if (m.starts_with("[json.exception.")) {
    const auto close = m.find("] ");
    if (close != std::string_view::npos) m.remove_prefix(close + 2);
  }
  return "json: " + std::string(m);
}

template <class J>
Result<J> parseAny(std::string_view text) {
  try {
    J value;
    DomBuilder<J> sax(value, text);
    // nlohmann takes a NUL byte for the end of input and would ignore what
    // follows it; no JSON text holds one, so such a text goes to the scanner.
    const bool hasNul = text.find('\0') != std::string_view::npos;
    if (!hasNul && sax.run()) return value;
    // Refused: the scanner knows what is wrong in Go's terms.
    if (auto err = detail::checkValid(text)) return fail(err->message);
    if (sax.tooDeep()) return fail(detail::depthMessage());
    std::string clean;
    if (!hasNul && sanitize(text, clean)) {
      J retried;
      DomBuilder<J> again(retried, clean);
      if (again.run()) return retried;
      if (again.tooDeep()) return fail(detail::depthMessage());
      return fail(plainMessage(again.errorText()));
    }
    // Valid syntax nlohmann will not hold, such as 1e400.
    if (sax.errorText().empty()) return fail("json: unreadable input");
    return fail(plainMessage(sax.errorText()));
  } catch (const std::exception& e) {
    return fail(std::string("json: ") + e.what());
  }
}

const char* kindName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "number";
    default: return "value";
  }
}

}  // namespace

Result<nlohmann::json> parse(std::string_view text) { return parseAny<nlohmann::json>(text); }

Result<nlohmann::ordered_json> parseOrdered(std::string_view text) {
  return parseAny<nlohmann::ordered_json>(text);
}

Result<nlohmann::json> parseObject(std::string_view text) {
  auto v = parse(text);
  if (!v) return v;
  if (v->is_null()) return nlohmann::json::object();
  if (!v->is_object()) {
    return fail(fmt::format("json: cannot unmarshal {} into an object", kindName(*v)));
  }
  return v;
}

Result<std::optional<nlohmann::json>> Decoder::next() {
  if (error_) return std::unexpected(*error_);
  if (pos_ == 0) pos_ = detail::skipByteOrderMark(text_);
  while (pos_ < text_.size() &&
         (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
    ++pos_;
  }
  if (pos_ == text_.size()) return std::optional<nlohmann::json>();
  std::size_t end = 0;
  if (auto err = detail::scanValue(text_, pos_, &end)) {
    error_ = Error(err->message);
    return std::unexpected(*error_);
  }
  auto v = parse(text_.substr(pos_, end - pos_));
  if (!v) {
    error_ = v.error();
    return std::unexpected(*error_);
  }
  pos_ = end;
  return std::optional<nlohmann::json>(std::move(*v));
}

Result<std::vector<nlohmann::json>> parseSequence(std::string_view text) {
  std::vector<nlohmann::json> values;
  Decoder dec(text);
  for (;;) {
    auto v = dec.next();
    if (!v) return std::unexpected(v.error());
    if (!*v) return values;
    values.push_back(std::move(**v));
  }
}

}  // namespace zururirodo::jsonx
