// One plain GET with libcurl, as the updater and the package download use it: https only (also
// after redirects), no credentials, a size cap, and connect and stall time-outs so that a server
// that stops sending ends the call.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tarnoveli::shell::update {

using platform::Failure;
using platform::Result;

// The largest update package the shell downloads, for itself or for the mobile build.
inline constexpr std::size_t kMaxPackageBytes = 300'000'000;

struct FetchLimits {
  std::size_t max_bytes = 0;
  long connect_timeout_s = 15;
  long stall_timeout_s = 30;  // less than one byte per second for this long ends the call
};

struct FetchTrust {
  std::string ca_file;  // empty: the system's certificate authorities
};

// How a GET that failed ended, for callers that tell the family in their own words.
enum class FetchFault {
  none,
  no_such_host,   // the name does not resolve
  no_connection,  // nothing answers at the address
  timed_out,      // no connection in time, or the answer stalled
  certificate,    // the server's certificate or the TLS handshake failed
  status,         // the server answered with a refusing status (see `status`)
  too_large,
  other,
};

struct FetchOutcome {
  FetchFault fault = FetchFault::none;
  long status = 0;  // the HTTP status, 0 when none arrived
};

// Receives the body in pieces; false stops the transfer.
using BodySink = std::function<bool(std::string_view piece)>;

// A failure is the client's own text, or "HTTP <status> for <url>" for a status of 400 or more;
// `outcome`, when given, tells how it ended.
platform::Status http_get(const std::string& url, const FetchLimits& limits,
                          const FetchTrust& trust, const BodySink& sink,
                          FetchOutcome* outcome = nullptr);

// The whole body in memory, within the size cap.
Result<std::string> http_get_text(const std::string& url, const FetchLimits& limits,
                                  const FetchTrust& trust, FetchOutcome* outcome = nullptr);

}  // namespace tarnoveli::shell::update
