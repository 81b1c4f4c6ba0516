// Several requests in one `fetch --batch` run, with a one-by-one fallback for
// siblings that do not know --batch.
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "clifetch/internal.h"
#include "jsonx/jsonx.h"

namespace zururirodo::clifetch {

namespace detail {

namespace {

// Executables that rejected --batch; only ever grows.
std::mutex gUnsupportedMu;
// Built on first use. The reference is to shared state, so callers hold gUnsupportedMu for as long
// as they use it.
std::set<std::string, std::less<>>& unsupportedSet() {
  static std::set<std::string, std::less<>> set;
  return set;
}

// Skips JSON's four white space characters and returns s.size() when nothing else is left.
std::size_t skipWS(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

}  // namespace

// Looks for any of three phrases, ignoring case, in the cleaned standard error of a failed run. A
// match makes DoBatch fall back to single requests instead of returning an error.
bool batchFlagUnsupported(std::string_view text) {
  std::string lower = text::toLower(text);
  return lower.find("unknown flag: --batch") != std::string::npos ||
         lower.find("unknown shorthand flag") != std::string::npos ||
         lower.find("accepts between 2 and 3 arg") != std::string::npos;
}

void markBatchUnsupported(std::string_view executable) {
  std::lock_guard lock(gUnsupportedMu);
  unsupportedSet().emplace(executable);
}

bool batchUnsupported(std::string_view executable) {
  std::lock_guard lock(gUnsupportedMu);
  return unsupportedSet().contains(executable);
}

Result<std::string> encodeBatchRequest(const BatchRequest& request, std::size_t id,
                                       const Headers& merged) {
  // Ordered, so the members go out in the order they are added here.
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  // Sent as a string because readBatchResponses compares ids as text.
  line["id"] = std::to_string(id);
  line["method"] = request.Method;
  line["path"] = request.Path;
  if (!request.Body.empty()) line["body"] = request.Body;
  if (!merged.empty()) {
    nlohmann::ordered_json headers = nlohmann::ordered_json::object();
    for (const auto& [k, v] : merged) headers[k] = v;
    line["headers"] = std::move(headers);
  }
  if (!request.OutputPath.empty()) line["output"] = request.OutputPath;
  return jsonx::write(line);
}

Result<BatchWire> decodeBatchWire(std::string_view objectText) {
  auto members = objectMembers(objectText);
  if (!members) return std::unexpected(members.error());
  BatchWire wire;
  // No object to read gives a default BatchWire; its empty id then fails the id check in
  // readBatchResponses.
  if (!*members) return wire;
  // Members are applied in the order they appear, so a later duplicate overwrites an earlier one.
  // Unknown keys leave st untouched and are passed over.
  for (const auto& m : **members) {
    Status st;
    if (keyIs(m, "id")) {
      st = decodeString(m, wire.id);
    } else if (keyIs(m, "ok")) {
      st = decodeBool(m, wire.ok);
    } else if (keyIs(m, "body")) {
      st = decodeString(m, wire.body);
    } else if (keyIs(m, "error")) {
      st = decodeString(m, wire.error);
    } else if (keyIs(m, "skipped")) {
      st = decodeBool(m, wire.skipped);
    } else if (keyIs(m, "apiError")) {
      // Unlike the plain fields, null here clears a value that an earlier duplicate set.
      if (m.raw == "null") {
        wire.apiError.reset();
      } else if (auto api = decodeAPIError(m.raw)) {
        wire.apiError = std::move(*api);
      } else {
        st = std::unexpected(api.error());
      }
    }
    if (!st) return std::unexpected(st.error());
  }
  return wire;
}

// Success fills only Body; failure leaves Body empty and sets Err. For method "get", path "/x" and
// an empty error the message ends in "(GET /x): unknown batch error".
BatchResult batchWireToResult(const BatchRequest& request, const BatchWire& response) {
  BatchResult result;
  if (response.ok) {
    result.Body = response.body;
    return result;
  }
  std::string message =
      fmt::format("CLI fetch 失败 ({} {}): {}", text::toUpper(request.Method), request.Path,
                  response.error.empty() ? std::string("unknown batch error") : response.error);
  result.Skipped = response.skipped;
  if (response.apiError) {
    APIError api = *response.apiError;
    // With text set, toError uses the full message, while the payload keeps the structured fields
    // for callers that look for an APIError.
    api.text = message;
    result.Err = api.toError();
  } else {
    result.Err = Error(std::move(message));
  }
  return result;
}

Result<std::vector<BatchWire>> readBatchResponses(std::string_view out, std::size_t count) {
  std::vector<BatchWire> responses;
  if (auto st = readBatchResponsesInto(out, count, responses); !st) {
    return std::unexpected(st.error());
  }
  return responses;
}

Status readBatchResponsesInto(std::string_view out, std::size_t count,
                              std::vector<BatchWire>& responses) {
  std::size_t pos = 0;
  for (std::size_t j = 1; j <= count; ++j) {
    pos = skipWS(out, pos);
    if (pos >= out.size()) {
      return fail(fmt::format("CLI fetch --batch 协议错误: 期望 {} 个响应，只收到 {} 个", count,
                              j - 1));
    }
    std::size_t end = jsonx::valueEnd(out, pos);
    if (end == std::string_view::npos) end = out.size();
    auto wire = decodeBatchWire(out.substr(pos, end - pos));
    if (!wire) {
      return failWrap(fmt::format("CLI fetch --batch 协议错误: 解析第 {} 个响应失败: ", j),
                      wire.error());
    }
    std::string want = std::to_string(j);
    if (wire->id != want) {
      return fail(fmt::format("CLI fetch --batch 协议错误: 第 {} 个响应 id={}，期望 {}", j,
                              text::quote(wire->id), text::quote(want)));
    }
    responses.push_back(std::move(*wire));
    pos = end;
  }
  return {};
}

}  // namespace detail

namespace {

// A sibling that rejects --batch is reported through the flag, not as an error, so the caller can
// tell it from a run that really failed.
struct SubprocessOutcome {
  std::vector<BatchResult> results;
  bool unsupported = false;
};

Result<SubprocessOutcome> doBatchSubprocess(const Client& client,
                                            const std::vector<BatchRequest>& requests,
                                            bool stopOnError) {
  std::string input;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto line = detail::encodeBatchRequest(requests[i], i + 1,
                                           client.mergedHeaders(requests[i].Headers));
    if (!line) return failWrap(fmt::format("编码批量请求 {} 失败: ", i + 1), line.error());
    input += *line;
    input += '\n';
  }
  detail::ProcessOptions opts;
  opts.path = client.BinPath();
  opts.args = {"fetch", "--batch"};
  if (stopOnError) opts.args.emplace_back("--stop-on-error");
  opts.env = client.childEnv();
  opts.input = input;
  auto limit = sys::readLimit();
  if (!limit) return fail("CLI fetch --batch 失败: " + limit.error().message());
  opts.outputLimit = *limit;
  auto r = detail::runProcess(opts);

  SubprocessOutcome outcome;
  std::string cleaned;
  if (!r.ok && !r.aborted) {
    cleaned = detail::cleanCLIStderr(r.err);
    if (detail::batchFlagUnsupported(cleaned)) {
      outcome.unsupported = true;
      return outcome;
    }
  }
  // Whatever the run's end, the answers it printed are real: a request
  // answered before the sibling died did take effect.
  std::vector<detail::BatchWire> responses;
  Status read = detail::readBatchResponsesInto(r.out, requests.size(), responses);
  for (std::size_t i = 0; i < responses.size(); ++i) {
    outcome.results.push_back(detail::batchWireToResult(requests[i], responses[i]));
  }
  if (r.ok && read) return outcome;

  std::string message;
  if (r.ok) {
    message = read.error().message();
  } else if (r.aborted || cleaned.empty()) {
    message = "CLI fetch --batch 失败: " + r.processError;
  } else {
    message = "CLI fetch --batch 失败: " + cleaned;
  }
  auto partial = std::make_shared<BatchPartial>();
  partial->Answered = std::move(outcome.results);
  return fail(Error(std::move(message), std::move(partial)));
}

// Runs one child per request and returns one result per request, in order, matching the shape of a
// real batch.
std::vector<BatchResult> doBatchSequentialFallback(const Client& client,
                                                   const std::vector<BatchRequest>& requests,
                                                   bool stopOnError) {
  std::vector<BatchResult> results;
  results.reserve(requests.size());
  std::size_t firstFailed = 0;  // position from 1; 0 = none yet
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& req = requests[i];
    BatchResult result;
    // With stopOnError and three requests of which the second fails, the first keeps its body, the
    // second its own error, and the third is skipped with a message naming request 2.
    if (stopOnError && firstFailed != 0) {
      result.Skipped = true;
      result.Err = Error(fmt::format(
          "CLI fetch 失败 ({} {}): skipped: aborted after request {} failed (--stop-on-error)",
          text::toUpper(req.Method), req.Path, firstFailed));
      results.push_back(std::move(result));
      continue;
    }
    // A download goes to the file, so Body stays empty even on success.
    if (!req.OutputPath.empty()) {
      auto st = client.DoDownloadWithHeaders(req.Method, req.Path, req.Body, req.OutputPath,
                                             req.Headers);
      if (!st) result.Err = st.error();
    } else {
      auto body = client.DoWithHeadersContext(CancelToken(), req.Method, req.Path, req.Body,
                                              req.Headers);
      if (body) {
        result.Body = std::move(*body);
      } else {
        result.Err = body.error();
      }
    }
    // Keeps only the first failure, as a position from 1. Without stopOnError it is recorded but
    // changes nothing.
    if (result.Err && firstFailed == 0) firstFailed = i + 1;
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace

Result<std::vector<BatchResult>> Client::DoBatch(const std::vector<BatchRequest>& requests,
                                                 bool stopOnError) const {
  if (requests.empty()) return std::vector<BatchResult>{};
  if (!detail::batchUnsupported(binPath_)) {
    auto outcome = doBatchSubprocess(*this, requests, stopOnError);
    // Returned without trying one by one: the child may already have carried out some requests,
    // and a retry would send them twice.
    if (!outcome) return std::unexpected(outcome.error());
    if (!outcome->unsupported) return std::move(outcome->results);
    // Remembered per executable path for the life of the process, so later batches skip the
    // failing run.
    detail::markBatchUnsupported(binPath_);
  }
  return doBatchSequentialFallback(*this, requests, stopOnError);
}

}  // namespace zururirodo::clifetch
