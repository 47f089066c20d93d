/*
 * Wraps one libcurl GET. http_get configures a fresh handle, streams the body to the caller's sink
 * through on_body, and turns libcurl's code, the HTTP status and the flags on_body sets into a
 * single Status and FetchOutcome. http_get_text is the same call with a sink that collects the
 * whole body.
 */
#include "update/http_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tarnoveli::shell::update {

namespace {

struct CurlCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlPtr = std::unique_ptr<CURL, CurlCleanup>;

// State shared between http_get and on_body through WRITEDATA: the sink, the cap, the running byte
// count, and why the transfer was cut short.
struct Transfer {
  const BodySink* sink;
  std::size_t max_bytes;
  std::size_t received = 0;
  bool too_large = false;
  bool stopped = false;
};

// Returning fewer bytes than were given makes libcurl abort with a write error; the two flags let
// http_get tell a size cap apart from a sink that said stop.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* transfer_ptr) {
  auto* transfer = static_cast<Transfer*>(transfer_ptr);
  const std::size_t bytes = size * count;
  transfer->received += bytes;
  // A cap of 0 means no cap. Counting comes before the sink, so with a cap of 100 and 90 bytes
  // already taken, a 20-byte piece makes 110 and is never delivered.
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

FetchFault fault_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return FetchFault::no_such_host;
    case CURLE_COULDNT_CONNECT:
      return FetchFault::no_connection;
    case CURLE_OPERATION_TIMEDOUT:
      return FetchFault::timed_out;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return FetchFault::certificate;
    default:
      return FetchFault::other;
  }
}

void init_curl_once() {
  static std::once_flag once;
  // Global libcurl setup runs once per process, even when several threads fetch at once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

platform::Status http_get(const std::string& url, const FetchLimits& limits,
                          const FetchTrust& trust, const BodySink& sink, FetchOutcome* outcome) {
  FetchOutcome ignored;
  FetchOutcome& how = outcome ? *outcome : ignored;
  // The outcome is reset, so a reused one never carries a fault or status from an earlier call.
  how = {};
  init_curl_once();
  CurlPtr curl(curl_easy_init());
  if (!curl) {
    how.fault = FetchFault::other;
    return Failure::internal("cannot create the HTTP client");
  }
  Transfer transfer{&sink, limits.max_bytes};
  char error[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // No signals are used for time-outs, since this call runs on worker threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
  // A rate below 1 byte per second that lasts stall_timeout_s seconds ends the call as a time-out.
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
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &how.status);
  // Checked first, because a cap hit in on_body comes back from libcurl only as a write error.
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    how.fault = FetchFault::too_large;
    return Failure::invalid("the answer is larger than " + std::to_string(limits.max_bytes) +
                            " bytes");
  }
  // A redirect that could not be followed is no answer either.
  if (code == CURLE_HTTP_RETURNED_ERROR || (code == CURLE_OK && how.status >= 300)) {
    how.fault = FetchFault::status;
    return Failure::unavailable("HTTP " + std::to_string(how.status) + " for " + url);
  }
  // The sink's stop also comes back as a write error, so it is named here before the generic
  // branch below.
  if (transfer.stopped) {
    how.fault = FetchFault::other;
    return Failure::unavailable("the transfer was stopped");
  }
  if (code != CURLE_OK) {
    how.fault = fault_of(code);
    // libcurl's detailed text is preferred, and its generic text for the code is the fallback.
    return Failure::unavailable(*error ? std::string(error) : curl_easy_strerror(code));
  }
  return platform::done();
}

Result<std::string> http_get_text(const std::string& url, const FetchLimits& limits,
                                  const FetchTrust& trust, FetchOutcome* outcome) {
  // Every piece is appended and the transfer always continues, so only the limits given can bound
  // the memory used.
  std::string body;
  platform::Status status = http_get(
      url, limits, trust,
      [&](std::string_view piece) {
        body.append(piece);
        return true;
      },
      outcome);
  if (!status) return status.failure();
  return body;
}

}  // namespace tarnoveli::shell::update
