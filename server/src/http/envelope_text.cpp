/*
 * Wraps data that is already JSON text in the success envelope, without parsing it. It does this
 * in three forms: one whole string, a stream driven by a TextFill, or a shared list of ready
 * pieces. Each form writes ok_envelope_head first and a single '}' last, so the data must be one
 * complete JSON value.
 */
#include "http/envelope_text.hpp"

#include "http/envelope.hpp"

namespace tarnoveli::server::http {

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
  // The state lives in a shared_ptr so that every copy of the returned function advances one and
  // the same answer.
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

Reply ok_text_reply(std::string_view data) {
  Reply reply;
  reply.body = TextBody{ok_envelope(data), std::string(json_type)};
  return reply;
}

Reply as_reply(const Result<std::string>& data) {
  if (!data.ok()) return fail(data.failure());
  return ok_text_reply(data.value());
}

Reply as_reply(Result<TextFill> data) {
  if (!data.ok()) return fail(data.failure());
  Reply reply;
  reply.body = StreamBody{ok_envelope_pieces(std::move(data.value())), std::string(json_type)};
  return reply;
}

Reply as_reply(const Result<std::shared_ptr<const TextPieces>>& data) {
  if (!data.ok()) return fail(data.failure());
  // Each piece is copied once, as it is sent: the pieces may be a page other answers share.
  auto next = [pieces = data.value(), at = std::size_t{0}]() mutable -> std::optional<std::string> {
    if (at == pieces->size()) return std::nullopt;
    const std::string& piece = (*pieces)[at];
    // With a single piece, first and last both hold, so that one piece carries the head and the
    // closing brace together.
    const bool first = at == 0, last = ++at == pieces->size();
    std::string out;
    out.reserve((first ? ok_envelope_head.size() : 0) + piece.size() + (last ? 1 : 0));
    if (first) out += ok_envelope_head;
    out += piece;
    if (last) out += '}';
    return out;
  };
  Reply reply;
  reply.body = StreamBody{std::move(next), std::string(json_type)};
  return reply;
}

}  // namespace tarnoveli::server::http
