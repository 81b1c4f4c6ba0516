#pragma once
// libcurl and libcrypto, loaded on first use. Most commands send nothing, and
// linking these libraries would make every start-up pay for loading and
// relocating them (and their own dependencies). The headers are used for
// the function types only; each table is resolved once and kept for the
// life of the process (a sender thread may still be using it at exit).
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "base/error.h"

namespace zururirodo::usagestats::detail {

struct CurlAPI {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

struct CryptoAPI {
  decltype(&::OPENSSL_init_crypto) init_crypto;
  decltype(&::SHA256) sha256;
};

// The loaded tables, or why loading failed, e.g.
// "无法加载 libcurl.so.4（请安装 Debian 软件包 libcurl4）: <dlerror>"
// (file names and hints per platform: dynlib::locate).
// Thread-safe; the first call loads.
const Result<CurlAPI>& curl();
const Result<CryptoAPI>& crypto();

}  // namespace zururirodo::usagestats::detail
