// One request = one run of `vuzozir fetch`; a failed run becomes an error,
// structured when the sibling printed its error line.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.h"
#include "clifetch/internal.h"

namespace zururirodo::clifetch {

// ---- APIError ------------------------------------------------------------

std::string APIError::summaryText() const {
  // With StatusCode 404, Status "404 Not Found", GET /x, BusinessStatus 7 and Message "no", the
  // result is "API 404 Not Found (GET /x): businessStatus=7, message=no".
  std::string s = fmt::format("API {}", StatusCode);
  std::string_view status = Status;
  std::string code = std::to_string(StatusCode);
  // Status may repeat the numeric code. Dropping that prefix keeps "404 Not Found" from giving
  // "API 404 404 Not Found", and a bare "404" leaves nothing to append.
  if (status.starts_with(code)) status.remove_prefix(code.size());
  status = text::trimSpace(status);
  if (!status.empty()) {
    s += ' ';
    s += status;
  }
  // Method and path appear only as a pair; if either is empty, both are left out.
  if (!Method.empty() && !Path.empty()) s += fmt::format(" ({} {})", Method, Path);
  std::vector<std::string> parts;
  // Zero counts as "no business status" and is not printed.
  if (BusinessStatus != 0) parts.push_back(fmt::format("businessStatus={}", BusinessStatus));
  if (!Message.empty()) parts.push_back("message=" + Message);
  if (!parts.empty()) s += ": " + fmt::format("{}", fmt::join(parts, ", "));
  return s;
}

// A text set beforehand, as newFetchFailure does, wins over the summary built from the fields.
std::string APIError::message() const { return text.empty() ? summaryText() : text; }

// The error carries its own heap copy of this object, so it stays valid after the original is
// gone, and callers can still reach the structured fields.
zururirodo::Error APIError::toError() const {
  return zururirodo::Error(message(), std::make_shared<const APIError>(*this));
}

namespace detail {

// Splits stderr into the first structured error that decodes and the remaining text, which
// runFailure then cleans for display.
StructuredExtract extractStructuredError(std::string_view stderrText) {
  StructuredExtract out;
  // Without a marker anywhere the text goes back unchanged, and the line loop is skipped.
  if (stderrText.find(kStructuredErrorMarker) == std::string_view::npos) {
    out.rest = std::string(stderrText);
    return out;
  }
  std::string kept;
  bool first = true;
  std::size_t i = 0;
  // The <= lets the loop see the empty piece after a final newline, so "a\n" yields "a" and "" and
  // is rebuilt as "a\n". It still ends, because the last piece sets i to size + 1.
  while (i <= stderrText.size()) {
    std::size_t j = stderrText.find('\n', i);
    if (j == std::string_view::npos) j = stderrText.size();
    std::string_view line = stderrText.substr(i, j - i);
    i = j + 1;
    std::string_view t = text::trimSpace(line);
    // The marker counts only at the start of a line, after surrounding blanks are trimmed. A
    // marker in mid-line leaves the line as ordinary text.
    if (t.starts_with(kStructuredErrorMarker)) {
      if (auto api = decodeAPIError(t.substr(kStructuredErrorMarker.size()))) {
        // The first decoded error is kept. Later ones are dropped from the remaining text too,
        // while a marked line that fails to decode falls through and stays visible.
        if (!out.api) out.api = std::move(*api);
        continue;
      }
    }
    // A flag is used rather than kept.empty(), since a leading blank line leaves kept empty and
    // its newline would otherwise be lost.
    if (!first) kept += '\n';
    kept += line;
    first = false;
  }
  out.rest = std::move(kept);
  return out;
}

// Reduces the child's stderr to the bare message: "Error: x\n\nUsage:\n..." is cut to "Error:
// x\n", trimmed to "Error: x" and returned as "x". The result can be empty, which runFailure
// checks for.
std::string cleanCLIStderr(std::string_view text) {
  // The leading newline is part of the search, so "Usage:" inside a line does not cut the message.
  if (std::size_t cut = text.find("\nUsage:"); cut != std::string_view::npos) {
    text = text.substr(0, cut);
  }
  text = text::trimSpace(text);
  // Must follow the trim, or leading blanks would hide the prefix. It is removed once, so a nested
  // "Error: " stays.
  if (text.starts_with("Error: ")) text.remove_prefix(7);
  return std::string(text);
}

Error newFetchFailure(std::string_view operation, std::string_view method, std::string_view path,
                      std::string_view detail, const std::optional<APIError>& api) {
  std::string d(detail);
  // The readable stderr text takes precedence; the structured summary fills in only when that text
  // is empty.
  if (d.empty() && api) d = api->summaryText();
  std::string message = fmt::format("CLI {} 失败 ({} {}): {}", operation, method, path, d);
  if (api) {
    // The parameter is const, so a copy receives the full message. With text set, message()
    // returns this wording instead of the summary, while the other fields stay available to
    // callers.
    APIError withText = *api;
    withText.text = message;
    return withText.toError();
  }
  return Error(std::move(message));
}

// Removes line feeds only: "a\r\n\n" becomes "a\r", and other trailing blanks are kept.
std::string trimTrailingLineFeeds(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return std::string(s);
}

void trimTrailingLineFeedsInPlace(std::string& s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
}

// Each header becomes two separate arguments, "--header" and "name=value". Empty names and values
// are expected to be gone already, which mergedHeaders sees to.
std::vector<std::string> headerArgs(const Headers& merged) {
  std::vector<std::string> args;
  for (const auto& [name, value] : merged) {
    args.emplace_back("--header");
    args.push_back(name + "=" + value);
  }
  return args;
}

namespace {

std::vector<std::string> base(std::string_view method, std::string_view path) {
  return {"fetch", std::string(method), std::string(path)};
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

}  // namespace

std::vector<std::string> fetchArgs(std::string_view method, std::string_view path,
                                   std::string_view body, const Headers& merged) {
  auto args = base(method, path);
  // This condition must match the one under which the caller sets opts->input, so that the flag
  // and the piped body go together.
  if (!body.empty()) args.emplace_back("--stdin");
  append(args, headerArgs(merged));
  return args;
}

std::vector<std::string> multipartArgs(std::string_view method, std::string_view path,
                                       const Headers& files, const Headers& fields,
                                       const Headers& merged) {
  // Method and path come first as positionals, then uploads, fields and headers, each as a flag
  // followed by its own argument.
  auto args = base(method, path);
  for (const auto& [name, file] : files) {
    args.emplace_back("--upload");
    args.push_back(name + "=" + file);
  }
  for (const auto& [name, value] : fields) {
    args.emplace_back("--field");
    args.push_back(name + "=" + value);
  }
  append(args, headerArgs(merged));
  return args;
}

std::vector<std::string> downloadArgs(std::string_view method, std::string_view path,
                                      std::string_view body, std::string_view output,
                                      const Headers& merged) {
  auto args = base(method, path);
  args.emplace_back("--output");
  args.emplace_back(output);
  // As in fetchArgs, the flag is tied to a non-empty body, and DoDownloadWithHeaders sets the
  // input under the same test.
  if (!body.empty()) args.emplace_back("--stdin");
  append(args, headerArgs(merged));
  return args;
}

// The error of a failed run.
Error runFailure(std::string_view operation, std::string_view method, std::string_view path,
                 const ProcessResult& r) {
  if (r.aborted) {
    // Cancelled or interrupted: say so, whatever the killed child printed.
    return Error(fmt::format("CLI {} 失败 ({} {}): {}", operation, method, path, r.processError));
  }
  auto extracted = extractStructuredError(r.err);
  std::string cleaned = cleanCLIStderr(extracted.rest);
  // A structured error is enough even when no other text is left, because newFetchFailure then
  // falls back to its summary.
  if (!cleaned.empty() || extracted.api) {
    return newFetchFailure(operation, method, path, cleaned, extracted.api);
  }
  // The child printed nothing usable, so the process-level error is the only explanation left.
  return Error(fmt::format("CLI {} 失败 ({} {}): {}", operation, method, path, r.processError));
}

}  // namespace detail

// ---- Client requests ---------------------------------------------------------

namespace {

// The child run of one request, with the output limit in force.
Result<detail::ProcessOptions> requestOptions(const Client& client, std::string_view operation,
                                              std::string_view method, std::string_view path,
                                              std::vector<std::string> args) {
  // The limit is read for each request, before a child is started. If that fails, the error has
  // the same form as a failed run.
  auto limit = sys::readLimit();
  if (!limit) {
    return fail(fmt::format("CLI {} 失败 ({} {}): {}", operation, method, path,
                            limit.error().message()));
  }
  detail::ProcessOptions opts;
  opts.path = client.BinPath();
  opts.args = std::move(args);
  opts.env = client.childEnv();
  opts.outputLimit = *limit;
  return opts;
}

}  // namespace

// Request headers override the client's own under the same key, without changing headers_.
Headers Client::mergedHeaders(const Headers& requestHeaders) const {
  Headers merged = headers_;
  for (const auto& [k, v] : requestHeaders) merged[k] = v;
  // Erasing comes after merging, so a request can drop a client header by giving it an empty
  // value. Filtering first would let the client's value through.
  std::erase_if(merged, [](const auto& kv) { return kv.first.empty() || kv.second.empty(); });
  return merged;
}

Result<std::string> Client::Do(std::string_view method, std::string_view path,
                               std::string_view body) const {
  // The temporary token lives until the whole call has returned, so the pointer to it stored in
  // the options stays valid during the run.
  return DoWithHeadersContext(CancelToken(), method, path, body, {});
}

Result<std::string> Client::DoContext(const CancelToken& cancel, std::string_view method,
                                      std::string_view path, std::string_view body) const {
  return DoWithHeadersContext(cancel, method, path, body, {});
}

Result<std::string> Client::DoWithHeaders(std::string_view method, std::string_view path,
                                          std::string_view body, const Headers& headers) const {
  return DoWithHeadersContext(CancelToken(), method, path, body, headers);
}

Result<std::string> Client::DoWithHeadersContext(const CancelToken& cancel,
                                                 std::string_view method, std::string_view path,
                                                 std::string_view body,
                                                 const Headers& headers) const {
  // "fetch" here is only the operation name for error texts; the child's subcommand comes from the
  // argument list.
  auto opts = requestOptions(*this, "fetch", method, path,
                             detail::fetchArgs(method, path, body, mergedHeaders(headers)));
  if (!opts) return std::unexpected(opts.error());
  if (!body.empty()) opts->input = body;
  // Only the address is stored, so the token must outlive the run.
  opts->cancel = &cancel;
  auto r = detail::runProcess(*opts);
  if (!r.ok) return std::unexpected(detail::runFailure("fetch", method, path, r));
  detail::trimTrailingLineFeedsInPlace(r.out);
  // r.out is a member, which return would copy without the explicit move.
  return std::move(r.out);
}

Result<std::string> Client::DoMultipart(std::string_view method, std::string_view path,
                                        const Headers& files, const Headers& fields) const {
  return DoMultipartWithHeaders(method, path, files, fields, {});
}

Result<std::string> Client::DoMultipartWithHeaders(std::string_view method, std::string_view path,
                                                   const Headers& files, const Headers& fields,
                                                   const Headers& headers) const {
  auto opts = requestOptions(*this, "fetch upload", method, path,
                             detail::multipartArgs(method, path, files, fields,
                                                   mergedHeaders(headers)));
  if (!opts) return std::unexpected(opts.error());
  auto r = detail::runProcess(*opts);
  if (!r.ok) return std::unexpected(detail::runFailure("fetch upload", method, path, r));
  detail::trimTrailingLineFeedsInPlace(r.out);
  return std::move(r.out);
}

Status Client::DoDownload(std::string_view method, std::string_view path, std::string_view body,
                          std::string_view outputFile) const {
  return DoDownloadWithHeaders(method, path, body, outputFile, {});
}

Status Client::DoDownloadWithHeaders(std::string_view method, std::string_view path,
                                     std::string_view body, std::string_view outputFile,
                                     const Headers& headers) const {
  auto opts = requestOptions(*this, "fetch download", method, path,
                             detail::downloadArgs(method, path, body, outputFile,
                                                  mergedHeaders(headers)));
  if (!opts) return std::unexpected(opts.error());
  if (!body.empty()) opts->input = body;
  // The response goes to the file named by --output, so no output is collected and success carries
  // no value.
  opts->captureStdout = false;
  auto r = detail::runProcess(*opts);
  if (!r.ok) return std::unexpected(detail::runFailure("fetch download", method, path, r));
  return {};
}

}  // namespace zururirodo::clifetch
