#include "usagestats/libs.h"

#include <dlfcn.h>

#include <openssl/opensslv.h>

#include <string>

#include <fmt/format.h>

namespace zururirodo::usagestats::detail {
namespace {

// The library name below is that of OpenSSL 3, the headers' version.
static_assert(OPENSSL_VERSION_MAJOR == 3, "libcrypto soname follows the OpenSSL 3 headers");

Error loadError(const char* library, const char* package, const char* cause) {
  return Error(fmt::format("无法加载 {}（请安装 Debian 软件包 {}）: {}", library, package,
                           cause != nullptr ? cause : "unknown error"));
}

// Opens library and resolves every entry of the table; never closed.
class Loader {
 public:
  Loader(const char* library, const char* package) : library_(library), package_(package) {
    auto h = openLibrary(library, package);
    if (h) {
      handle_ = *h;
    } else {
      error_ = h.error();
    }
  }
  template <class F>
  void resolve(F& slot, const char* symbol) {
    slot = nullptr;
    if (handle_ == nullptr || !error_.message().empty()) return;
    ::dlerror();
    void* p = ::dlsym(handle_, symbol);
    if (p == nullptr) {
      error_ = loadError(library_, package_, ::dlerror());
      return;
    }
    slot = reinterpret_cast<F>(p);
  }
  template <class T>
  Result<T> result(const T& table) const {
    if (!error_.message().empty()) return std::unexpected(error_);
    return table;
  }

 private:
  const char* library_;
  const char* package_;
  void* handle_ = nullptr;
  Error error_;
};

Result<CurlAPI> loadCurl() {
  // libcurl initialises OpenSSL; ours must come first (see loadCrypto).
  if (!crypto()) return std::unexpected(crypto().error());
  Loader l(kCurlLibrary, kCurlPackage);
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
  Loader l(kCryptoLibrary, kCryptoPackage);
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

Result<void*> openLibrary(const char* library, const char* package) {
  void* h = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return std::unexpected(loadError(library, package, ::dlerror()));
  return h;
}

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
