// Record decoding with the rules the sibling's JSON is read by: keys match
// ignoring case, the last duplicate wins, null leaves a field alone, integer
// fields take integer literals only, raw fields keep the text as written.
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "clifetch/internal.h"
#include "jsonx/jsonx.h"

namespace zururirodo::clifetch::detail {

namespace {

bool isWS(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipWS(std::string_view s, std::size_t i) {
  while (i < s.size() && isWS(s[i])) ++i;
  return i;
}

// End of the string token starting at the quote at i.
std::size_t scanString(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::size_t scanValue(std::string_view s, std::size_t pos) {
  std::size_t i = skipWS(s, pos);
  if (i >= s.size()) return std::string_view::npos;
  char c = s[i];
  if (c == '"') return scanString(s, i);
  if (c == '{' || c == '[') {
    int depth = 0;
    for (; i < s.size(); ++i) {
      char d = s[i];
      if (d == '"') {
        i = scanString(s, i);
        if (i == std::string_view::npos) return i;
        --i;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return std::string_view::npos;
  }
  while (i < s.size() && !isWS(s[i]) && s[i] != ',' && s[i] != ']' && s[i] != '}' &&
         s[i] != '{' && s[i] != '[' && s[i] != '"') {
    ++i;
  }
  return i;
}

Result<std::optional<std::vector<Member>>> objectMembers(std::string_view text) {
  auto parsed = jsonx::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->is_null()) return std::optional<std::vector<Member>>{};
  if (!parsed->is_object()) {
    return fail(fmt::format("json: cannot unmarshal {} into an object", parsed->type_name()));
  }
  // The text is valid JSON holding one object: split it into raw members.
  std::vector<Member> members;
  std::size_t i = skipWS(text, 0) + 1;  // past '{'
  for (;;) {
    i = skipWS(text, i);
    if (i >= text.size() || text[i] == '}') break;
    if (text[i] == ',') {
      ++i;
      continue;
    }
    std::size_t keyEnd = scanString(text, i);
    if (keyEnd == std::string_view::npos) return fail("json: malformed object key");
    auto keyValue = jsonx::parse(text.substr(i, keyEnd - i));
    if (!keyValue || !keyValue->is_string()) return fail("json: malformed object key");
    std::string key = keyValue->get<std::string>();
    i = skipWS(text, keyEnd);
    if (i >= text.size() || text[i] != ':') return fail("json: malformed object");
    std::size_t vStart = skipWS(text, i + 1);
    std::size_t vEnd = scanValue(text, vStart);
    if (vEnd == std::string_view::npos) return fail("json: malformed object value");
    members.push_back({std::move(key), text.substr(vStart, vEnd - vStart)});
    i = vEnd;
  }
  return std::optional<std::vector<Member>>(std::move(members));
}

namespace {

std::string typeError(std::string_view raw, std::string_view key, std::string_view want) {
  std::string_view kind = "value";
  if (!raw.empty()) {
    switch (raw[0]) {
      case '"': kind = "string"; break;
      case '{': kind = "object"; break;
      case '[': kind = "array"; break;
      case 't':
      case 'f': kind = "bool"; break;
      default: kind = "number"; break;
    }
  }
  return fmt::format("json: cannot unmarshal {} into field {} of type {}", kind, key, want);
}

}  // namespace

Status decodeString(const Member& m, std::string& into) {
  if (m.raw == "null") return {};
  if (m.raw.empty() || m.raw[0] != '"') return fail(typeError(m.raw, m.key, "string"));
  auto v = jsonx::parse(m.raw);
  if (!v) return std::unexpected(v.error());
  if (!v->is_string()) return fail(typeError(m.raw, m.key, "string"));
  into = v->get<std::string>();
  return {};
}

Status decodeInt(const Member& m, std::int64_t& into) {
  if (m.raw == "null") return {};
  std::string_view r = m.raw;
  bool integerLiteral = !r.empty() && (r[0] == '-' || (r[0] >= '0' && r[0] <= '9')) &&
                        r.find_first_of(".eE") == std::string_view::npos;
  if (!integerLiteral) return fail(typeError(r, m.key, "int"));
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(r.data(), r.data() + r.size(), v);
  if (ec != std::errc() || p != r.data() + r.size()) {
    return fail(fmt::format("json: cannot unmarshal number {} into field {} of type int", r, m.key));
  }
  into = v;
  return {};
}

Status decodeBool(const Member& m, bool& into) {
  if (m.raw == "null") return {};
  if (m.raw == "true") {
    into = true;
  } else if (m.raw == "false") {
    into = false;
  } else {
    return fail(typeError(m.raw, m.key, "bool"));
  }
  return {};
}

bool keyIs(const Member& m, std::string_view name) { return text::equalFold(m.key, name); }

Result<APIError> decodeAPIError(std::string_view text) {
  auto members = objectMembers(text);
  if (!members) return std::unexpected(members.error());
  APIError api;
  if (!*members) return api;
  for (const auto& m : **members) {
    Status st;
    if (keyIs(m, "statusCode")) {
      st = decodeInt(m, api.StatusCode);
    } else if (keyIs(m, "status")) {
      st = decodeString(m, api.Status);
    } else if (keyIs(m, "businessStatus")) {
      st = decodeInt(m, api.BusinessStatus);
    } else if (keyIs(m, "message")) {
      st = decodeString(m, api.Message);
    } else if (keyIs(m, "method")) {
      st = decodeString(m, api.Method);
    } else if (keyIs(m, "path")) {
      st = decodeString(m, api.Path);
    } else if (keyIs(m, "details")) {
      api.Details = std::string(m.raw);
    } else if (keyIs(m, "source")) {
      st = decodeString(m, api.Source);
    }
    if (!st) return std::unexpected(st.error());
  }
  return api;
}

}  // namespace zururirodo::clifetch::detail
