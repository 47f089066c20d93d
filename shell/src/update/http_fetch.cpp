#include "update/http_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tarnoveli::update {

namespace {

struct CurlCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlPtr = std::unique_ptr<CURL, CurlCleanup>;

struct Transfer {
  const BodySink* sink;
  std::size_t max_bytes;
  std::size_t received = 0;
  bool too_large = false;
  bool stopped = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* transfer_ptr) {
  auto* transfer = static_cast<Transfer*>(transfer_ptr);
  const std::size_t bytes = size * count;
  transfer->received += bytes;
  if (transfer->max_bytes && transfer->received > transfer->max_bytes) {
    transfer->too_large = true;
    return 0;
  }
  if (!(*transfer->sink)(std::string_view(data, bytes))) {
    transfer->stopped = true;
    return 0;
  }
  return bytes;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

platform::Status http_get(const std::string& url, const FetchLimits& limits,
                          const FetchTrust& trust, const BodySink& sink) {
  init_curl_once();
  CurlPtr curl(curl_easy_init());
  if (!curl) return Failure{"cannot create the HTTP client"};
  Transfer transfer{&sink, limits.max_bytes};
  char error[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.stall_timeout_s);
  if (limits.max_bytes)
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  if (!trust.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, trust.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // The status is judged before the body is taken.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);

  const CURLcode code = curl_easy_perform(h);
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return Failure{"the answer is larger than " + std::to_string(limits.max_bytes) + " bytes"};
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return Failure{"HTTP " + std::to_string(status) + " for " + url};
  }
  if (transfer.stopped) return Failure{"the transfer was stopped"};
  if (code != CURLE_OK) return Failure{*error ? std::string(error) : curl_easy_strerror(code)};
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // A redirect that could not be followed is no answer.
  if (status >= 300) return Failure{"HTTP " + std::to_string(status) + " for " + url};
  return platform::done();
}

Result<std::string> http_get_text(const std::string& url, const FetchLimits& limits,
                                  const FetchTrust& trust) {
  std::string body;
  platform::Status status = http_get(url, limits, trust, [&](std::string_view piece) {
    body.append(piece);
    return true;
  });
  if (!status) return status.failure();
  return body;
}

}  // namespace tarnoveli::update
