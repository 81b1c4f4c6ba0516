// Lenient record decoding and the %v text form of decoded values.
#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "jsonx/jsonx.h"
#include "jsonx/internal/scanner.h"

namespace zururirodo::jsonx {

using nlohmann::json;

namespace {

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns s.size() when nothing but blanks is left, so a caller has to test the index before
// reading s[i].
std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isJSONSpace(s[i])) ++i;
  return i;
}

// Go's name for the kind of a JSON value, from its first byte.
std::string_view kindOfRaw(std::string_view raw) {
  if (raw.empty()) return "value";
  switch (raw[0]) {
    case '"': return "string";
    case '{': return "object";
    case '[': return "array";
    case 't':
    case 'f': return "bool";
    case 'n': return "null";
    // A valid JSON value that starts with none of the bytes above can only start with a digit or
    // '-'. Text that was never checked would be called a number as well.
    default: return "number";
  }
}

// The counterpart of kindOfRaw for a value already parsed. The default covers the signed, unsigned
// and floating number types.
std::string_view kindOfValue(const json& v) {
  switch (v.type()) {
    case json::value_t::string: return "string";
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::boolean: return "bool";
    case json::value_t::null: return "null";
    default: return "number";
  }
}

// An empty field falls back to the member's key as spelled in the input: kind "number", key "name"
// and type "string" give "json: cannot unmarshal number into field name of type string".
Error typeError(std::string_view kind, const Member& m, std::string_view field,
                std::string_view type) {
  return Error(fmt::format("json: cannot unmarshal {} into field {} of type {}", kind,
                           field.empty() ? std::string_view(m.key) : field, type));
}

// A value that is neither a list nor an object; goText walks those.
void appendScalar(std::string& out, const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      out += "<nil>";
      break;
    case json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      // Go's style switches to an exponent early: 1000000 comes out as 1e+06, while 100000 stays
      // as it is.
      out += numberText(v, /*goStyle=*/true);
      break;
    case json::value_t::string:
      out += v.get_ref<const std::string&>();
      break;
    default:
      break;
  }
}

}  // namespace

// Walks the tree with its own stack instead of recursion, so deep nesting uses heap and not call
// stack. {"a":[1,null],"b":"x"} becomes map[a:[1 <nil>] b:x]. Strings go in without quotes or
// escapes, so the text can't be parsed back.
std::string goText(const json& root) {
  struct Frame {
    const json* v;
    json::const_iterator it;
    bool first;
  };
  std::string out;
  std::vector<Frame> stack;
  auto open = [&](const json& v) {
    if (v.is_array() || v.is_object()) {
      out += v.is_array() ? "[" : "map[";
      stack.push_back(Frame{&v, v.cbegin(), true});
    } else {
      appendScalar(out, v);
    }
  };
  // A scalar root is written here and leaves the stack empty, so the loop doesn't run.
  open(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.it == f.v->cend()) {
      // Lists and maps differ in their opening text but share this closing bracket.
      out += ']';
      stack.pop_back();
      continue;
    }
    if (!f.first) out += ' ';
    f.first = false;
    if (f.v->is_object()) {
      out += f.it.key();
      out += ':';
    }
    const json& child = *f.it;
    ++f.it;  // before open(): pushing may move the frame
    open(child);
  }
  return out;
}

// Gives the index one past the value: in {"a": 12} a start at 6 returns 8. Both a start at the end
// of the text and a malformed value give npos.
std::size_t valueEnd(std::string_view text, std::size_t pos) {
  std::size_t end = 0;
  if (pos >= text.size() || detail::scanValue(text, pos, &end)) return std::string_view::npos;
  return end;
}

// JSON null gives an empty optional, while {} gives an empty list. Duplicate keys are all
// returned, in text order, although parse itself keeps just the last one.
Result<std::optional<std::vector<Member>>> objectMembers(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->is_null()) return std::optional<std::vector<Member>>{};
  if (!parsed->is_object()) {
    return fail(fmt::format("json: cannot unmarshal {} into an object", kindOfValue(*parsed)));
  }
  // The text is one valid object: cut it into raw members.
  std::vector<Member> members;
  std::size_t i = skipSpace(text, detail::skipByteOrderMark(text)) + 1;  // past '{'
  for (;;) {
    i = skipSpace(text, i);
    if (i >= text.size() || text[i] == '}') break;
    // Commas are merely stepped over, because parse has already refused misplaced ones.
    if (text[i] == ',') {
      ++i;
      continue;
    }
    const std::size_t keyEnd = valueEnd(text, i);
    if (keyEnd == std::string_view::npos) return fail("json: malformed object key");
    auto key = parse(text.substr(i, keyEnd - i));
    if (!key || !key->is_string()) return fail("json: malformed object key");
    i = skipSpace(text, keyEnd) + 1;  // past ':'
    const std::size_t start = skipSpace(text, i);
    const std::size_t end = valueEnd(text, start);
    if (end == std::string_view::npos) return fail("json: malformed object value");
    members.push_back({key->get<std::string>(), text.substr(start, end - start)});
    i = end;
  }
  return std::optional<std::vector<Member>>(std::move(members));
}

bool keyIs(const Member& m, std::string_view name) { return text::equalFold(m.key, name); }

// JSON null counts as success and leaves into untouched, as does an error. The comparison is
// exact, so raw must carry no blanks around the value.
Status decodeString(const Member& m, std::string& into, std::string_view field) {
  if (m.raw == "null") return {};
  if (m.raw.empty() || m.raw[0] != '"') {
    return fail(typeError(kindOfRaw(m.raw), m, field, "string"));
  }
  auto v = parse(m.raw);
  if (!v) return std::unexpected(v.error());
  into = v->get<std::string>();
  return {};
}

Status decodeInt(const Member& m, std::int64_t& into, std::string_view field) {
  if (m.raw == "null") return {};
  const std::string_view r = m.raw;
  // Judged by spelling and not by value: 1.0 and 1e3 are refused although both are whole numbers.
  const bool integerLiteral = !r.empty() && (r[0] == '-' || (r[0] >= '0' && r[0] <= '9')) &&
                              r.find_first_of(".eE") == std::string_view::npos;
  if (!integerLiteral) return fail(typeError(kindOfRaw(m.raw), m, field, "int"));
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(r.data(), r.data() + r.size(), v);
  // Catches literals outside the 64-bit range, such as 9223372036854775808; the message then
  // quotes the literal itself.
  if (ec != std::errc() || p != r.data() + r.size()) {
    return fail(fmt::format("json: cannot unmarshal number {} into field {} of type int", r,
                            field.empty() ? std::string_view(m.key) : field));
  }
  into = v;
  return {};
}

Status decodeBool(const Member& m, bool& into, std::string_view field) {
  if (m.raw == "null") return {};
  if (m.raw == "true") {
    into = true;
  } else if (m.raw == "false") {
    into = false;
  } else {
    return fail(typeError(kindOfRaw(m.raw), m, field, "bool"));
  }
  return {};
}

// Unlike the other decoders, null empties the target here instead of leaving it alone.
Status decodeStringList(const Member& m, std::vector<std::string>& into, std::string_view field) {
  if (m.raw == "null") {
    into.clear();
    return {};
  }
  if (m.raw.empty() || m.raw[0] != '[') {
    return fail(typeError(kindOfRaw(m.raw), m, field, "[]string"));
  }
  auto value = parse(m.raw);
  if (!value) return std::unexpected(value.error());
  // Elements are gathered aside, so a bad one, as in ["a",1], leaves into unchanged.
  std::vector<std::string> items;
  for (const json& item : *value) {
    if (item.is_null()) {
      // As encoding/json: null leaves the element at its zero value.
      items.emplace_back();
    } else if (item.is_string()) {
      items.push_back(item.get<std::string>());
    } else {
      return fail(typeError(kindOfValue(item), m, field, "string"));
    }
  }
  into = std::move(items);
  return {};
}

}  // namespace zururirodo::jsonx
