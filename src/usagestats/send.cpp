// The HTTP sender: one POST through libcurl, loaded on first use.
#include <mutex>

#include "base/text.h"
#include "usagestats/internal.h"
#include "usagestats/libs.h"

namespace zururirodo::usagestats::detail {
namespace {

constexpr std::size_t kMaxAnswer = 1024;

// The answer is read up to 1 KiB and dropped; past that the transfer ends.
std::size_t discard(char*, std::size_t size, std::size_t count, void* seen) {
  auto* total = static_cast<std::size_t*>(seen);
  const std::size_t n = size * count;
  *total += n;
  return *total > kMaxAnswer ? 0 : n;
}

}  // namespace

void httpSend(const Request& request) {
  const auto& loaded = curl();
  if (!loaded) return;
  const CurlAPI& api = *loaded;
  static std::once_flag init;
  static bool initOK = false;
  std::call_once(init, [&] { initOK = api.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  if (!initOK) return;

  CURL* h = api.easy_init();
  if (h == nullptr) return;
  curl_slist* headers = api.slist_append(nullptr, "Content-Type: application/json");
  // No "Expect: 100-continue" round trip for a body this small.
  if (headers != nullptr) {
    if (curl_slist* more = api.slist_append(headers, "Expect:")) headers = more;
  }
  std::size_t seen = 0;
  api.easy_setopt(h, CURLOPT_URL, request.URL.c_str());
  api.easy_setopt(h, CURLOPT_POST, 1L);
  api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body.size()));
  api.easy_setopt(h, CURLOPT_POSTFIELDS, request.Body.c_str());
  api.easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Signals would interrupt the main thread; the resolver must not use them.
  api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Overall and connection limits of 3 s (the TLS handshake falls within
  // them), keep-alive probes every 30 s.
  api.easy_setopt(h, CURLOPT_TIMEOUT_MS, 3000L);
  api.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 3000L);
  api.easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  api.easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
  api.easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 30L);
  api.easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
  api.easy_setopt(h, CURLOPT_WRITEDATA, &seen);
  // libcurl takes proxies from the environment (https_proxy, HTTPS_PROXY,
  // no_proxy, ...) by itself; a loopback endpoint never goes through one.
  if (auto u = parseURL(request.URL); u && isLoopbackHost(text::toLower(u->hostname))) {
    api.easy_setopt(h, CURLOPT_PROXY, "");
  }
  api.easy_perform(h);  // every outcome is ignored
  api.easy_cleanup(h);
  api.slist_free_all(headers);
}

}  // namespace zururirodo::usagestats::detail
