/*
 * Sends one request as given on the command line and prints the response text followed by a
 * newline. fetchRun checks method, path and flags, then reads the body, obtains the client, has
 * the body checked and sends the request; the first failure ends the run. newFetchCmd binds flags
 * and arguments to the options fetchRun works on.
 */
#include "commands/internal/fetch.h"

#include <fmt/format.h>

#include <ostream>

#include "base/sys.h"
#include "base/text.h"
#include "commands/internal/api_client.h"
#include "commands/internal/passthrough.h"
#include "commands/internal/root.h"

namespace zururirodo::commands {
namespace {

// Compares ASCII ranges, so the locale has no influence. An empty text passes, which is why
// fetchRun rejects an empty method beforehand.
bool isMethodToken(std::string_view m) {
  for (char c : m) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// Standard input takes precedence over a file; with neither, the empty string returned means a
// request without a body.
Result<std::string> readFetchBody(const FetchOptions& opts, const CommandEnv& env) {
  if (opts.stdinBody) {
    auto body = env.readStdin();
    if (!body) return failWrap("读取 stdin 失败: ", body.error());
    return body;
  }
  if (text::isBlank(opts.file)) return std::string();
  auto body = sys::readWholeFile(opts.file);
  if (!body) return failWrap("读取文件失败: ", body.error());
  return body;
}

}  // namespace

Status fetchRun(const FetchOptions& opts, CommandEnv& env) {
  // Normalized once here, so " post " is both checked and sent as POST.
  const std::string method = text::toUpper(text::trimSpace(opts.method));
  const std::string path = text::trim(opts.path);
  if (method.empty()) return fail("method 不能为空");
  // The method becomes an argument of the sibling CLI and a request line
  // token: letters only.
  if (!isMethodToken(method)) {
    return fail(fmt::format("method 只能包含字母: {}", text::quote(text::trimSpace(opts.method))));
  }
  if (path.empty() || path[0] != '/') return fail("path 必须以 / 开头");
  // Must come before readFetchBody, which would silently ignore the file when both are given.
  if (opts.stdinBody && !text::isBlank(opts.file)) return fail("--stdin 和 --file 不能同时使用");

  auto body = readFetchBody(opts, env);
  if (!body) return std::unexpected(body.error());
  auto client = env.client();
  if (!client) return std::unexpected(client.error());
  auto checked = checkPassthroughBody(**client, method, path, std::move(*body));
  if (!checked) return std::unexpected(checked.error());
  // Sends what the check returned; body was moved from above and must not be used again.
  auto resp = (*client)->Do(method, path, *checked);
  if (!resp) return std::unexpected(resp.error());
  *env.out << *resp << "\n";
  return sys::flushOutput(*env.out);
}

std::unique_ptr<cobrax::Command> newFetchCmd(CommandEnv& env, CommandRun<FetchOptions> runF) {
  // The flags below write through raw pointers into *opts, so the options have to outlive parsing;
  // newCommand receives the shared pointer.
  auto opts = std::make_shared<FetchOptions>();
  auto cmd = newCommand<FetchOptions>(
      cobrax::Spec{
          .use = "fetch <method> <path>",
          .shortHelp = "透传调用指标平台相关 API",
          .longHelp =
              "透传调用指标平台相关 API。该命令主要用于尚未封装为专用命令的指标写入接口，\n"
              "例如复合指标、衍生指标的创建/编辑和影响校验。认证复用 vuzozir/vuzozir-lite。",
          .example = "  zururirodo fetch POST /api/metric-platform/metrics/composite-metrics "
                     "--file composite_metric.json\n"
                     "  cat composite_metric.json | zururirodo fetch POST "
                     "/api/metric-platform/metrics/composite-metrics --stdin",
          .args = cobrax::exactArgs(2),
      },
      env, opts, fetchRun, std::move(runF),
      [](FetchOptions& o, const cobrax::Command&, const cobrax::Args& args) {
        // exactArgs(2) above is what makes both indices valid.
        o.method = args[0];
        o.path = args[1];
      });
  cmd->flags().switchVar(&opts->stdinBody, "stdin", false, "从 stdin 读取请求体");
  cmd->flags().textVar(&opts->file, "file", "", "从文件读取请求体").withFileExtensions({"json"});
  return cmd;
}

void addFetchCommand(cobrax::Command& root, CommandEnv& env) { root.addCommand(newFetchCmd(env)); }

}  // namespace zururirodo::commands
