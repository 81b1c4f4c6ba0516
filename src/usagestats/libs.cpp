#include "usagestats/libs.h"

#include <openssl/opensslv.h>

#include "base/dynlib.h"

namespace zururirodo::usagestats::detail {
namespace {

// The library name below is that of OpenSSL 3, the headers' version.
static_assert(OPENSSL_VERSION_MAJOR == 3, "libcrypto soname follows the OpenSSL 3 headers");

using dynlib::Loader;

Result<CurlAPI> loadCurl() {
  // libcurl initialises OpenSSL; ours must come first (see loadCrypto).
  if (!crypto()) return std::unexpected(crypto().error());
  Loader l(dynlib::locate(dynlib::Library::Curl));
  CurlAPI api{};
  l.resolve(api.global_init, "curl_global_init");
  l.resolve(api.easy_init, "curl_easy_init");
  l.resolve(api.easy_setopt, "curl_easy_setopt");
  l.resolve(api.easy_perform, "curl_easy_perform");
  l.resolve(api.easy_cleanup, "curl_easy_cleanup");
  l.resolve(api.slist_append, "curl_slist_append");
  l.resolve(api.slist_free_all, "curl_slist_free_all");
  return l.result(api);
}

Result<CryptoAPI> loadCrypto() {
  Loader l(dynlib::locate(dynlib::Library::Crypto));
  CryptoAPI api{};
  l.resolve(api.init_crypto, "OPENSSL_init_crypto");
  l.resolve(api.sha256, "SHA256");
  // Without this, OpenSSL frees its state from an exit handler, under the
  // feet of a sender thread that is still in a TLS handshake at exit.
  if (api.init_crypto != nullptr && api.sha256 != nullptr) {
    api.init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  }
  return l.result(api);
}

}  // namespace

// Allocated once and never freed: a sender thread abandoned at exit may still
// read the table while static destructors run.
const Result<CurlAPI>& curl() {
  static const auto* api = new Result<CurlAPI>(loadCurl());
  return *api;
}

const Result<CryptoAPI>& crypto() {
  static const auto* api = new Result<CryptoAPI>(loadCrypto());
  return *api;
}

}  // namespace zururirodo::usagestats::detail
