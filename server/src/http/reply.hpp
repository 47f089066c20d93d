// What a handler answers: a status, extra headers, and one body of one kind, so that no reply can
// say two things at once (an envelope and a file, a text and a stream).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/failure.hpp"

namespace tarnoveli::server::http {

inline constexpr std::string_view json_type = "application/json; charset=utf-8";

// The envelope {code, message, data} as a value, written out when the answer is sent.
struct JsonBody {
  Json envelope;
};

// Ready text of a type: an envelope already written as JSON text, a file, a plain refusal.
struct TextBody {
  std::string text;
  std::string content_type;
};

// Sent in chunks as it is produced (large sync answers, files from disk): each call answers the
// next piece, std::nullopt after the last.
struct StreamBody {
  std::function<std::optional<std::string>()> next;
  std::string content_type;
};

using ReplyBody = std::variant<JsonBody, TextBody, StreamBody>;

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
  ReplyBody body;
};

}  // namespace tarnoveli::server::http
