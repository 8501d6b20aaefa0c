// Owners for libcurl's C resources, and its one-time global set-up.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace querycore {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

/// Readies OpenSSL for a shortage of memory (before anything else, as it
/// must be), checks the loaded libcurl's TLS library, calls
/// curl_global_init and readies OpenSSL's random generators, once per
/// process; gives why libcurl cannot be used, or empty.
const std::string& CurlGlobalInitProblem();

}  // namespace querycore
