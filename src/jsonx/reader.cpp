// The readers. nlohmann's parser builds the value through a small SAX
// handler that stops at the nesting limit; when it refuses a text, the scanner
// says why in encoding/json's words. Texts the scanner accepts but nlohmann
// refuses (bytes that are not UTF-8, lone UTF-16 surrogate escapes) are read
// the lenient way: such characters become U+FFFD.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "jsonx/internal/detail.h"
#include "jsonx/internal/document.h"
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

// nlohmann's SAX interface over a sink that holds the values; counts depth
// and tells -0 from 0 on the way. A sink has null, boolean, integer,
// unsignedInt, floating, string, key, open(isObject) and close, each
// returning false to stop.
template <class J, class Sink>
class SaxHandler {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  SaxHandler(Sink& sink, std::string_view text) : sink_(sink), text_(text), cursor_(text.data()) {}

  bool null() { return sink_.null(); }
  bool boolean(bool v) { return sink_.boolean(v); }
  bool number_integer(number_integer_t v) {
    // JSON numbers are doubles: -0 keeps its sign, as it does when written.
    if (v == 0 && negativeZero()) return sink_.floating(-0.0);
    return sink_.integer(v);
  }
  bool number_unsigned(number_unsigned_t v) { return sink_.unsignedInt(v); }
  bool number_float(number_float_t v, const string_t& /*text*/) { return sink_.floating(v); }
  // The sink also gets the text read so far, which ends with the string's
  // closing quote.
  bool string(string_t& v) {
    return sink_.string(v, text_.substr(0, static_cast<std::size_t>(cursor_ - text_.data())));
  }
  bool binary(binary_t& /*v*/) { return false; }  // not produced by the JSON lexer

  bool start_object(std::size_t /*size*/) { return open(true); }
  bool start_array(std::size_t /*size*/) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) { return sink_.key(k); }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const typename J::exception& ex) {
    errorText_ = ex.what();
    return false;
  }

  // Parses the whole text into the sink.
  bool run() {
    const char* b = text_.data();
    const char* e = b + text_.size();
    return J::sax_parse(TrackingIterator(b, &cursor_), TrackingIterator(e, &cursor_), this,
                        J::input_format_t::json, true, false);
  }

  bool tooDeep() const { return tooDeep_; }
  const std::string& errorText() const { return errorText_; }

 private:
  // Called right after an integer token 0: the lexer has read one character
  // past the token unless the text ended with it.
  bool negativeZero() const {
    const std::size_t read = static_cast<std::size_t>(cursor_ - text_.data());
    std::size_t zero = read >= 2 ? read - 2 : 0;
    if (read == text_.size() && read > 0 && text_[read - 1] == '0') zero = read - 1;
    return zero > 0 && text_[zero - 1] == '-';
  }

  bool open(bool isObject) {
    if (depth_ >= kMaxDepth) {
      tooDeep_ = true;
      return false;
    }
    ++depth_;
    return sink_.open(isObject);
  }
  bool close() {
    --depth_;
    return sink_.close();
  }

  Sink& sink_;
  std::string_view text_;
  const char* cursor_;
  int depth_ = 0;
  bool tooDeep_ = false;
  std::string errorText_;
};

// Builds the DOM like nlohmann's own handler.
template <class J>
class DomSink {
 public:
  explicit DomSink(J& root) : root_(root) {}

  bool null() { return add(nullptr); }
  bool boolean(bool v) { return add(v); }
  bool integer(std::int64_t v) { return add(v); }
  bool unsignedInt(std::uint64_t v) { return add(v); }
  bool floating(double v) { return add(v); }
  bool string(std::string& v, std::string_view /*readSoFar*/) { return add(v); }
  bool open(bool isObject) {
    J* v = place(isObject ? J::value_t::object : J::value_t::array);
    stack_.push_back(v);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  bool key(std::string& k) {
    // operator[] keeps an existing member, which the value then overwrites:
    // the last of duplicate keys wins.
    slot_ = &(*stack_.back()->template get_ptr<typename J::object_t*>())[k];
    return true;
  }

 private:
  template <class V>
  bool add(V&& v) {
    place(std::forward<V>(v));
    return true;
  }
  template <class V>
  J* place(V&& v) {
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

  J& root_;
  std::vector<J*> stack_;
  J* slot_ = nullptr;
};

// Fills a DocumentData, holding only what the Keep lists name. A value that
// is not kept is still read (so errors are the same) but not stored.
class DocSink {
 public:
  using Kind = ValueRef::Kind;

  // Texts that stand in source as they read are not copied.
  DocSink(detail::DocumentData& doc, std::string_view source, const std::vector<Keep>& keep)
      : doc_(doc), source_(source), rootKeep_(keep.empty() ? nullptr : &keep) {}

  bool null() { return scalar(Kind::kNull, 0); }
  bool boolean(bool v) { return scalar(Kind::kBool, v ? 1 : 0); }
  bool integer(std::int64_t v) { return scalar(Kind::kInt, static_cast<std::uint64_t>(v)); }
  bool unsignedInt(std::uint64_t v) { return scalar(Kind::kUnsigned, v); }
  bool floating(double v) { return scalar(Kind::kDouble, std::bit_cast<std::uint64_t>(v)); }
  bool string(std::string& v, std::string_view readSoFar) {
    if (skipping()) return true;
    std::string_view t;
    // readSoFar ends with the closing quote; without escapes or replaced
    // bytes the text is what precedes it. A retry reads a cleaned copy,
    // which does not outlive the parse: its texts are copied.
    if (readSoFar.data() == source_.data() && readSoFar.size() > v.size() &&
        readSoFar.substr(readSoFar.size() - 1 - v.size(), v.size()) == v) {
      t = readSoFar.substr(readSoFar.size() - 1 - v.size(), v.size());
    } else {
      t = doc_.texts.copy(v);
    }
    const std::uint32_t n = add(Kind::kString, reinterpret_cast<std::uintptr_t>(t.data()));
    doc_.nodes[n].size = static_cast<std::uint32_t>(t.size());
    return true;
  }

  bool open(bool isObject) {
    if (skipDepth_ > 0 || dropNext_) {
      dropNext_ = false;
      ++skipDepth_;
      return true;
    }
    const std::vector<Keep>* keep = keepForNext();
    const std::uint32_t n = add(isObject ? Kind::kObject : Kind::kArray, 0);
    frames_.push_back(Frame{n, static_cast<std::uint32_t>(scratch_.size()), isObject, keep, 0,
                            nullptr});
    return true;
  }

  bool close() {
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    const Frame f = frames_.back();
    frames_.pop_back();
    auto first = scratch_.begin() + f.scratchStart;
    std::uint32_t count = 0;
    const auto start = static_cast<std::uint64_t>(doc_.items.size());
    if (f.isObject) {
      count = sortMembers(f.scratchStart);
      doc_.items.insert(doc_.items.end(), first, first + 2 * count);
    } else {
      count = static_cast<std::uint32_t>(scratch_.size() - f.scratchStart);
      doc_.items.insert(doc_.items.end(), first, scratch_.end());
    }
    scratch_.resize(f.scratchStart);
    doc_.nodes[f.node].size = count;
    doc_.nodes[f.node].payload = start;
    return true;
  }

  bool key(std::string& k) {
    if (skipDepth_ > 0) return true;
    Frame& f = frames_.back();
    f.memberKeep = nullptr;
    if (f.keep != nullptr) {
      const auto it = std::find_if(f.keep->begin(), f.keep->end(),
                                   [&](const Keep& e) { return e.key == k; });
      if (it == f.keep->end()) {
        dropNext_ = true;
        return true;
      }
      if (!it->inner.empty()) f.memberKeep = &it->inner;
    }
    auto found = doc_.keyIndex.find(k);
    if (found == doc_.keyIndex.end()) {
      const std::string_view stored = doc_.texts.copy(k);
      found = doc_.keyIndex.emplace(stored, static_cast<std::uint32_t>(doc_.keys.size())).first;
      doc_.keys.push_back(stored);
    }
    f.key = found->second;
    return true;
  }

 private:
  struct Frame {
    std::uint32_t node;
    std::uint32_t scratchStart;
    bool isObject;
    const std::vector<Keep>* keep;        // nullptr: everything
    std::uint32_t key;                    // of the member being read
    const std::vector<Keep>* memberKeep;  // what to keep of that member
  };

  bool skipping() {
    if (skipDepth_ > 0) return true;
    if (dropNext_) {
      dropNext_ = false;
      return true;
    }
    return false;
  }

  bool scalar(Kind kind, std::uint64_t payload) {
    if (!skipping()) add(kind, payload);
    return true;
  }

  // The Keep list for the value about to be added: a list passes its own to
  // its elements, an object the one of the member.
  const std::vector<Keep>* keepForNext() const {
    if (frames_.empty()) return rootKeep_;
    const Frame& f = frames_.back();
    return f.isObject ? f.memberKeep : f.keep;
  }

  std::uint32_t add(Kind kind, std::uint64_t payload) {
    if (doc_.nodes.size() >= UINT32_MAX) throw std::length_error("too many values");
    const auto n = static_cast<std::uint32_t>(doc_.nodes.size());
    doc_.nodes.push_back(detail::DocNode{kind, 0, payload});
    if (!frames_.empty()) {
      const Frame& f = frames_.back();
      if (f.isObject) scratch_.push_back(f.key);
      scratch_.push_back(n);
    }
    return n;
  }

  // Orders the (key, node) pairs from start by key, keeping the last of
  // equal keys; returns how many pairs remain.
  std::uint32_t sortMembers(std::uint32_t start) {
    const std::size_t n = (scratch_.size() - start) / 2;
    pairs_.clear();
    for (std::size_t i = 0; i < n; ++i) {
      pairs_.push_back({scratch_[start + 2 * i], scratch_[start + 2 * i + 1]});
    }
    const auto& keys = doc_.keys;
    std::stable_sort(pairs_.begin(), pairs_.end(), [&](const auto& a, const auto& b) {
      return keys[a.first] < keys[b.first];
    });
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 1 < n && pairs_[i + 1].first == pairs_[i].first) continue;  // a later one wins
      scratch_[start + 2 * out] = pairs_[i].first;
      scratch_[start + 2 * out + 1] = pairs_[i].second;
      ++out;
    }
    return static_cast<std::uint32_t>(out);
  }

  detail::DocumentData& doc_;
  std::string_view source_;
  const std::vector<Keep>* rootKeep_;
  std::vector<Frame> frames_;
  std::vector<std::uint32_t> scratch_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_;
  int skipDepth_ = 0;
  bool dropNext_ = false;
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

// Runs the text through a fresh sink from makeSink (called again for a
// second attempt); returns nothing once a sink holds the whole value.
template <class MakeSink>
Status parseInto(std::string_view text, MakeSink makeSink) {
  try {
    // nlohmann takes a NUL byte for the end of input and would ignore what
    // follows it; no JSON text holds one, so such a text goes to the scanner.
    const bool hasNul = text.find('\0') != std::string_view::npos;
    auto sink = makeSink();
    SaxHandler<nlohmann::json, decltype(sink)> sax(sink, text);
    if (!hasNul && sax.run()) return {};
    // Refused: the scanner knows what is wrong in Go's terms.
    if (auto err = detail::checkValid(text)) return fail(err->message);
    if (sax.tooDeep()) return fail(detail::depthMessage());
    std::string clean;
    if (!hasNul && sanitize(text, clean)) {
      auto retrySink = makeSink();
      SaxHandler<nlohmann::json, decltype(retrySink)> again(retrySink, clean);
      if (again.run()) return {};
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

template <class J>
Result<J> parseAny(std::string_view text) {
  J value;
  auto done = parseInto(text, [&] {
    value = J();
    return DomSink<J>(value);
  });
  if (!done) return std::unexpected(done.error());
  return value;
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

Result<Document> parseDocument(std::string_view text, const std::vector<Keep>& keep) {
  std::shared_ptr<detail::DocumentData> data;
  auto done = parseInto(text, [&] {
    data = std::make_shared<detail::DocumentData>();
    return DocSink(*data, text, keep);
  });
  if (!done) return std::unexpected(done.error());
  Document doc;
  doc.data_ = std::move(data);
  return doc;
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
