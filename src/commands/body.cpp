/*
 * Reads JSON request bodies for metric commands, applies --set edits to them, checks identifiers
 * meant for a path and judges the platform's answers. A body comes from a file or stdin, must be a
 * JSON object and then takes the --set entries in order; an edit may also consist of --set alone,
 * and its patch is merged over the stored record. Answers go through an envelope check that turns
 * an error message, a result other than ok or success=false into a failure. Parsed json values and
 * document references are read separately but judged by the same rules.
 */
#include "commands/internal/body.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <fast_float/fast_float.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <istream>
#include <optional>

#include "base/sys.h"
#include "base/text.h"
#include "commands/internal/context.h"
#include "jsonx/jsonx.h"

namespace zururirodo::commands {

using nlohmann::json;

namespace {



}  // namespace


namespace {

Result<json> parseBodyObject(std::string_view data) {
  auto obj = jsonx::parseObject(data);
  if (!obj) return failWrap("解析 JSON 失败: ", obj.error());
  return std::move(*obj);
}

}  // namespace

// Exactly one source must be named; both or neither is an error. A blank file counts as not given,
// so it may stand beside --stdin.
Result<json> readMetricMutationBody(std::string_view file, bool useStdin, std::istream& in) {
  if (useStdin && !text::isBlank(file)) return fail("--file 与 --stdin 只能指定一个");
  if (useStdin) {
    // The same reader as fetch --stdin, so a failing descriptor is named by
    // its own cause.
    auto data = readAllStdin(in);
    if (!data) return failWrap("从 stdin 读取 JSON 失败: ", data.error());
    return parseBodyObject(*data);
  }
  if (text::isBlank(file)) return fail("请指定 --file 或 --stdin");
  // The path was only tested for blanks and is passed on untrimmed.
  return readJSONMapFile(std::string(file));
}

Result<json> readJSONMapFile(const std::string& path) {
  auto data = sys::readWholeFile(path);
  if (!data) return failWrap("读取 JSON 文件失败: ", data.error());
  return parseBodyObject(*data);
}

// Entries apply in order and a later one wins: a.b=1 followed by a=2 leaves {"a":2}. A bad entry
// stops the loop with the earlier ones already written, so a caller must discard the object on
// failure, as the two callers below do.
Status applyMetricSetFlags(json& object, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    // Only the first = separates key and value, so filter=x=1 sets filter to the string x=1.
    const std::size_t eq = entry.find('=');
    const std::string_view key = eq == std::string::npos
                                     ? std::string_view{}
                                     : text::trimSpace(std::string_view(entry).substr(0, eq));
    if (key.empty()) return fail("--set 格式错误，应为 key=value: " + text::quote(entry));
    std::vector<std::string> path;
    // Splits the key at dots, a.b.c giving three steps. Empty steps are kept, and a key that
    // itself contains a dot cannot be addressed.
    for (std::size_t start = 0;;) {
      const std::size_t dot = key.find('.', start);
      path.emplace_back(key.substr(start, dot == std::string_view::npos ? key.npos : dot - start));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    // A body nested deeper than the JSON writer accepts could never be sent.
    if (path.size() > static_cast<std::size_t>(jsonx::kMaxDepth)) {
      return fail(fmt::format("--set 键路径层级过深（最多 {} 层）: {}", jsonx::kMaxDepth,
                              text::quote(entry)));
    }
    setMetricMutationValue(object, path,
                           parseMetricSetValue(std::string_view(entry).substr(eq + 1)));
  }
  return {};
}

// Walks to the parent of the last step and sets the value there, leaving siblings alone. Anything
// on the way that is not an object is replaced: setting a.b to 1 in {"a":5} gives {"a":{"b":1}}.
// That includes arrays, since steps are object keys and not indexes.
void setMetricMutationValue(json& object, std::span<const std::string> path, json value) {
  if (path.empty()) return;
  if (!object.is_object()) object = json::object();
  json* cur = &object;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    // For a missing key operator[] inserts null, which the next line turns into an object.
    json& next = (*cur)[path[i]];
    if (!next.is_object()) next = json::object();
    cur = &next;
  }
  (*cur)[path.back()] = std::move(value);
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal floating-point literal as Go's strconv.ParseFloat reads it, made
// only of digits, signs, "." and e/E: [+-]? (d+ [. d*] | . d+) ([eE] [+-]? d+)?
// Values beyond a double's range are not numbers; values too small round to 0.
std::optional<json> parseDecimalNumber(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t mantStart = i;
  std::size_t intDigits = 0, fracDigits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++intDigits;
  bool hasDot = false;
  if (i < s.size() && s[i] == '.') {
    hasDot = true;
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++fracDigits;
  }
  // Refuses a lone sign or a lone dot, which have no digit.
  if (intDigits + fracDigits == 0) return std::nullopt;
  const std::string_view mantissa = s.substr(mantStart, i - mantStart);
  bool hasExp = false;
  long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    hasExp = true;
    ++i;
    bool expNeg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) expNeg = s[i++] == '-';
    const std::size_t expStart = i;
    while (i < s.size() && isDigit(s[i])) {
      // Growth stops once 100000 is reached, so the value peaks at 999999. A long run of digits
      // therefore cannot overflow, and the result is still far outside a double's range.
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    // An e with no digits after it, as in 1e or 1e+, is not a number.
    if (i == expStart) return std::nullopt;
    if (expNeg) exponent = -exponent;
  }
  // Leftover text, as in 1.2.3 or 1-2, rules the literal out.
  if (i != s.size()) return std::nullopt;

  // from_chars takes no leading '+'.
  const std::string_view unsignedText = s.substr(mantStart);
  const char* first = unsignedText.data();
  const char* last = first + unsignedText.size();

  if (!hasDot && !hasExp) {
    // Integer literals keep their exact value.
    std::uint64_t u = 0;
    auto [p, ec] = std::from_chars(first, last, u);
    if (ec == std::errc() && p == last) {
      if (!negative) return json(u);
      // Integers have no negative zero, so -0 becomes a double to keep its sign.
      if (u == 0) return json(-0.0);
      // The limit is 2^63, the magnitude of INT64_MIN. Computing 0 - u in unsigned arithmetic
      // wraps to the right bit pattern, where negating a signed value could overflow. Integers too
      // large for either type fall through to the double below.
      if (u <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        return json(static_cast<std::int64_t>(0 - u));
      }
    }
  }

  // fast_float rounds as std::from_chars does, but gives an infinity (or
  // zero) for a value out of range instead of an error.
  double v = 0;
  auto [p, ec] = fast_float::from_chars(first, last, v);
  if (ec != std::errc() || p != last) return std::nullopt;
  if (std::isfinite(v)) return json(negative ? -v : v);
  // Out of range: decide between underflow (rounds to zero, as Go does) and
  // overflow (not a number) from the decimal magnitude of the literal.
  std::size_t digitIndex = 0;
  long firstNonZero = -1;
  for (char c : mantissa) {
    if (c == '.') continue;
    if (c != '0') {
      firstNonZero = static_cast<long>(digitIndex);
      break;
    }
    ++digitIndex;
  }
  // A mantissa of zeros is zero whatever the exponent says, as in 0e999999.
  if (firstNonZero < 0) return json(negative ? -0.0 : 0.0);
  // This is the decimal exponent of the first nonzero digit. For 1e400 it is 1 - 0 - 1 + 400 =
  // 400, an overflow, so there is no number. For 0.01e-400 the first nonzero digit has index 2,
  // giving 1 - 2 - 1 - 400 = -402, which rounds to zero.
  const long magnitude = static_cast<long>(intDigits) - firstNonZero - 1 + exponent;
  if (magnitude < 0) return json(negative ? -0.0 : 0.0);
  return std::nullopt;
}

}  // namespace

// Picks the type of a --set value by trying literals, then a decimal number, then any JSON text,
// and falls back to a plain string, so it has no failure result. 007 becomes the number 7, "007"
// with its quotes stays a string, [1,2] becomes an array and abc the string abc.
json parseMetricSetValue(std::string_view raw) {
  const std::string_view t = text::trimSpace(raw);
  if (t == "true") return true;
  if (t == "false") return false;
  if (t == "null") return nullptr;
  // The filter keeps forms such as 0x10, inf or nan away from the number parser. Text like 1-2
  // passes it, fails the grammar and goes on to the next attempt.
  if (t.find_first_not_of("0123456789+-.eE") == std::string_view::npos) {
    if (auto number = parseDecimalNumber(t)) return std::move(*number);
  }
  if (auto parsed = jsonx::parse(t)) {
    // JSON cannot write an infinity, so a number such as 1e400 is kept as the text the user typed.
    const bool outOfRange = parsed->is_number_float() && !std::isfinite(parsed->get<double>());
    if (!outOfRange) return std::move(*parsed);
  }
  return json(std::string(t));
}

// Judges a trimmed view and returns only a status, so a value with blanks around it passes. The
// caller has to trim what it sends, as readMetricBatchIDs does before calling.
Status validatePathParam(std::string_view label, std::string_view value) {
  const std::string_view v = text::trimSpace(value);
  if (v.empty()) return fail(fmt::format("{} 不能为空", label));
  if (v.find_first_of("/?#") != std::string_view::npos) {
    return fail(fmt::format("{} 不能包含 / ? #", label));
  }
  // Dot segments and control characters would let an identifier address
  // another endpoint once the path is normalized by a proxy or the server.
  if (v == "." || v == "..") return fail(fmt::format("{} 不能为 . 或 ..", label));
  // Works on decoded code points because the controls 0x80 to 0x9F share their values with UTF-8
  // continuation bytes; a test per byte would refuse ordinary non-ASCII text. The loop ends only
  // if decodeRune reports at least one byte, also for malformed input.
  for (std::size_t i = 0; i < v.size();) {
    std::size_t n = 0;
    const char32_t r = text::decodeRune(v, i, &n);
    if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) {
      return fail(fmt::format("{} 不能包含控制字符", label));
    }
    i += n;
  }
  return {};
}

namespace {

// The response as quoted in messages: trimmed, cut at 500 bytes.
std::string rawResponseForMessage(std::string_view response) {
  constexpr std::size_t kMax = 500;
  const std::string_view t = text::trimSpace(response);
  if (t.size() <= kMax) return std::string(t);
  return std::string(t.substr(0, kMax)) + "...(截断)";
}

}  // namespace

namespace {

// What a success envelope says, from either form of an answer.
struct Envelope {
  std::string errorMessage;  // stringValue of error.message when error is an object
  std::string result;        // stringValue of result
  bool successFalse = false;
};

// An error that is not an object, or has no message, does not count as a failure by itself. Only a
// boolean false sets successFalse; a missing success or the text "false" does not.
Envelope envelopeOf(const json& obj) {
  Envelope e;
  if (const json* err = field(obj, "error"); err && err->is_object()) {
    e.errorMessage = stringValue(field(*err, "message"));
  }
  e.result = stringValue(field(obj, "result"));
  const json* success = field(obj, "success");
  e.successFalse = success && success->is_boolean() && !success->get<bool>();
  return e;
}

// Must follow the same rules as the json overload, or ensureMutationOK and ensureAnswerOK would
// judge one answer differently.
Envelope envelopeOf(jsonx::ValueRef obj) {
  Envelope e;
  if (auto err = field(obj, "error"); err && err->isObject()) {
    e.errorMessage = stringValue(field(*err, "message"));
  }
  e.result = stringValue(field(obj, "result"));
  const auto success = field(obj, "success");
  e.successFalse = success && success->isBool() && !success->boolean();
  return e;
}

// The server's own message comes first because it says the most; the other two cases can only
// quote the response. Absent fields pass, and result is compared without regard to case, so OK is
// accepted.
Status checkEnvelope(std::string_view action, std::string_view response, const Envelope& e) {
  if (!e.errorMessage.empty()) return fail(fmt::format("{}失败: {}", action, e.errorMessage));
  if (!e.result.empty() && !text::equalFold(e.result, "ok")) {
    return fail(fmt::format("{}失败: 服务端返回 result={}; 响应: {}", action, text::quote(e.result),
                            rawResponseForMessage(response)));
  }
  if (e.successFalse) {
    return fail(fmt::format("{}失败: 服务端返回 success=false; 响应: {}", action,
                            rawResponseForMessage(response)));
  }
  return {};
}

Error unreadableAnswer(std::string_view action, std::string_view response, const Error& err) {
  return Error::wrap(fmt::format("{}: 无法解析服务端响应: {}; 原始响应: {}", action, err.message(),
                                 rawResponseForMessage(response)),
                     err);
}

}  // namespace

// Returns the whole envelope and not the payload, which callers unwrap themselves. An unreadable
// answer is a failure too, although the server may already have carried out the request.
Result<json> ensureMutationOK(std::string_view action, std::string_view response) {
  auto parsed = unwrapEvalResult(response);
  if (!parsed) return fail(unreadableAnswer(action, response, parsed.error()));
  if (auto ok = checkEnvelope(action, response, envelopeOf(*parsed)); !ok) {
    return std::unexpected(ok.error());
  }
  return std::move(*parsed);
}

Result<json> parseCheckedReadResponse(std::string_view response, std::string_view parsePrefix,
                                      std::string_view action) {
  auto parsed = unwrapEvalResult(response);
  if (!parsed) return failWrap(std::string(parsePrefix), parsed.error());
  // Parses the response a second time for the envelope check. The first parse is there so that
  // unreadable text is reported with parsePrefix.
  if (auto ok = ensureMutationOK(action, response); !ok) return std::unexpected(ok.error());
  return parsed;
}

Result<json> checkedResult(std::string_view response, std::string_view parsePrefix,
                           std::string_view action) {
  auto parsed = parseCheckedReadResponse(response, parsePrefix, action);
  if (!parsed) return parsed;
  return unwrapAPIResponse(*parsed);
}

Result<jsonx::Document> ensureAnswerOK(std::string_view action, std::string_view response,
                                       std::vector<jsonx::Keep> keep) {
  // A nonempty keep list limits what is parsed, so the envelope members are added to it; without
  // them the check would find nothing and let a failed answer through. An empty list stays empty,
  // because adding to it would turn it into a filter.
  if (!keep.empty()) {
    keep.push_back({"error", {{"message", {}}}});
    keep.push_back({"result", {}});
    keep.push_back({"success", {}});
  }
  auto doc = jsonx::parseDocument(response, keep);
  if (!doc) return fail(unreadableAnswer(action, response, doc.error()));
  // A value that is not an object passes as an empty object does.
  if (doc->root().isObject()) {
    if (auto ok = checkEnvelope(action, response, envelopeOf(doc->root())); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return doc;
}

// The answer is checked before anything is written, so a failed mutation leaves out untouched.
Status printMutationResult(std::ostream& out, std::string_view action, std::string_view response) {
  auto answer = ensureAnswerOK(action, response);
  if (!answer) return std::unexpected(answer.error());
  return printJSONValue(out, unwrapAPIResponse(*answer));
}

nlohmann::json dryRunStep(std::string_view method, std::string_view path) {
  return nlohmann::json{{"method", std::string(method)}, {"path", std::string(path)}};
}

nlohmann::json dryRunPlan(nlohmann::json steps) {
  nlohmann::json plan = nlohmann::json::object();
  plan["dryRun"] = true;
  plan["steps"] = std::move(steps);
  return plan;
}

Status printMetricMutationDryRun(std::ostream& out, std::string_view method, std::string_view path,
                                 const json& body) {
  // Plain json objects sort their keys, so the plan prints as body, dryRun, method, path whatever
  // the order of assignment.
  json plan = json::object();
  plan["body"] = body;
  plan["dryRun"] = true;
  plan["method"] = std::string(method);
  plan["path"] = std::string(path);
  return printJSONValue(out, plan);
}

Result<nlohmann::json> readCreateBody(std::string_view file, bool useStdin,
                                      const std::vector<std::string>& set, std::istream& in) {
  auto body = readMetricMutationBody(file, useStdin, in);
  if (!body) return body;
  // Applied after the body was read, so --set overrides values from the file or stdin.
  if (auto ok = applyMetricSetFlags(*body, set); !ok) return std::unexpected(ok.error());
  return body;
}

// Unlike a create, an edit may be made of --set alone, which then fills an empty object. With no
// source and no --set it fails before reading anything.
Result<nlohmann::json> readEditPatch(std::string_view file, bool useStdin,
                                     const std::vector<std::string>& set, std::istream& in) {
  const bool fromInput = useStdin || !text::isBlank(file);
  if (!fromInput && set.empty()) {
    return fail("请通过 --file、--stdin 或 --set 指定要编辑的内容");
  }
  if (fromInput) return readCreateBody(file, useStdin, set, in);
  nlohmann::json patch = nlohmann::json::object();
  if (auto ok = applyMetricSetFlags(patch, set); !ok) return std::unexpected(ok.error());
  return patch;
}

Result<nlohmann::json> mergeIntoStored(const Result<std::string>& answer, std::string_view action,
                                       const StoredBody& storedBody, const nlohmann::json& patch) {
  // Takes the fetch result unopened so that a failed fetch is reported here under the action's
  // name; an error from storedBody is returned as it is.
  if (!answer) return failWrap(fmt::format("{}失败: ", action), answer.error());
  auto body = storedBody(*answer);
  if (!body) return body;
  // The patch is laid over the record fetched from the server, so the result is a whole body and
  // not just the edited keys.
  mergeJSONObjects(*body, patch);
  return body;
}

}  // namespace zururirodo::commands
