#include "sync/json_text.hpp"

#include <memory>

namespace tarnoveli::server::sync {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += hex[byte >> 4];
          out += hex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

namespace {}  // namespace

std::string ok_envelope(std::string_view data) {
  std::string out(ok_envelope_head);
  out.reserve(out.size() + data.size() + 1);
  out += data;
  out += '}';
  return out;
}

std::function<std::optional<std::string>()> ok_envelope_pieces(TextFill fill) {
  struct Pieces {
    TextFill fill;
    bool started = false, finished = false;
  };
  auto state = std::make_shared<Pieces>(Pieces{std::move(fill)});
  return [state]() -> std::optional<std::string> {
    if (state->finished) return std::nullopt;
    std::string out;
    if (!state->started) {
      out = ok_envelope_head;
      state->started = true;
    }
    bool more = true;
    while (more && out.size() < answer_piece_bytes) more = state->fill(out);
    if (!more) {
      out += '}';
      state->finished = true;
      state->fill = nullptr;  // lets go of what the answer read from, before the last piece is sent
    }
    return out;
  };
}

}  // namespace tarnoveli::server::sync
