// `fetch <method> <path>`: one platform request passed through the sibling
// CLI as it is; the response is printed unparsed.
#include <fmt/format.h>

#include <ostream>

#include "base/sys.h"
#include "base/text.h"
#include "commands/api_client.h"
#include "commands/passthrough.h"
#include "commands/root.h"

namespace zururirodo::commands {
namespace {

struct FetchFlags {
  std::string file;
  bool stdinBody = false;
} fetchFlags;

bool isMethodToken(std::string_view m) {
  for (char c : m) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

Result<std::string> readFetchBody(const Context& ctx, const FetchFlags& f) {
  if (f.stdinBody) {
    auto body = ctx.readStdin();
    if (!body) return failWrap("读取 stdin 失败: ", body.error());
    return body;
  }
  if (text::isBlank(f.file)) return std::string();
  auto body = sys::readWholeFile(f.file);
  if (!body) return failWrap("读取文件失败: ", body.error());
  return body;
}

Status runFetch(Context& ctx, const FetchFlags& f, const cobrax::Args& args) {
  const std::string method = text::toUpper(text::trimSpace(args[0]));
  const std::string path = text::trim(args[1]);
  if (method.empty()) return fail("method 不能为空");
  // The method becomes an argument of the sibling CLI and a request line
  // token: letters only.
  if (!isMethodToken(method)) {
    return fail(fmt::format("method 只能包含字母: {}", text::quote(text::trimSpace(args[0]))));
  }
  if (path.empty() || path[0] != '/') return fail("path 必须以 / 开头");
  if (f.stdinBody && !text::isBlank(f.file)) return fail("--stdin 和 --file 不能同时使用");

  auto body = readFetchBody(ctx, f);
  if (!body) return std::unexpected(body.error());
  auto client = getAPIClient(ctx);
  if (!client) return std::unexpected(client.error());
  auto checked = checkPassthroughBody(*client, method, path, std::move(*body));
  if (!checked) return std::unexpected(checked.error());
  auto resp = client->Do(method, path, *checked);
  if (!resp) return std::unexpected(resp.error());
  *ctx.out << *resp << "\n";
  ctx.out->flush();
  if (!*ctx.out) return fail("写入标准输出失败");
  return {};
}

}  // namespace

void registerFetchCommand(cobrax::Command& root, Context& ctx) {
  cobrax::Command& fetch = root.add(cobrax::Spec{
      .use = "fetch <method> <path>",
      .shortHelp = "透传调用指标平台相关 API",
      .longHelp = "透传调用指标平台相关 API。该命令主要用于尚未封装为专用命令的指标写入接口，\n"
                  "例如复合指标、衍生指标的创建/编辑和影响校验。认证复用 vuzozir/vuzozir-lite。",
      .example = "  zururirodo fetch POST /api/metric-platform/metrics/composite-metrics --file "
                 "composite_metric.json\n"
                 "  cat composite_metric.json | zururirodo fetch POST "
                 "/api/metric-platform/metrics/composite-metrics --stdin",
      .args = cobrax::exactArgs(2),
      .run = [&ctx](cobrax::Command&, const cobrax::Args& args) {
        return runFetch(ctx, fetchFlags, args);
      },
  });
  fetch.flags().switchVar(&fetchFlags.stdinBody, "stdin", false, "从 stdin 读取请求体");
  fetch.flags().textVar(&fetchFlags.file, "file", "", "从文件读取请求体");
}

}  // namespace zururirodo::commands
