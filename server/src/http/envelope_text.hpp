// The envelope written as JSON text around data that is already JSON text (the large sync answers),
// so that such data is never parsed only to be printed again.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/failure.hpp"
#include "core/text_pieces.hpp"
#include "http/reply.hpp"

namespace tarnoveli::server::http {

// How the envelope of a successful answer starts; its data follows, then '}'.
inline constexpr std::string_view ok_envelope_head = R"({"code":0,"message":"ok","data":)";

// The envelope of a successful answer around data that is already JSON text.
std::string ok_envelope(std::string_view data);

// The envelope around the data `fill` writes, in pieces of about `answer_piece_bytes`, so an answer
// of any size is sent without being held whole: each call answers the next piece, std::nullopt
// after the last.
std::function<std::optional<std::string>()> ok_envelope_pieces(TextFill fill);

// Each a successful answer with its data as JSON text, or the failure: whole, written a part at a
// time (sent in chunks), or in pieces already written (a piece of its own is sent whole).
Reply as_reply(const Result<std::string>& data);
Reply as_reply(Result<TextFill> data);
Reply as_reply(const Result<std::shared_ptr<const TextPieces>>& data);

// The envelope around data of a single piece, sent whole: the answer on the I/O thread.
Reply ok_text_reply(std::string_view data);

}  // namespace tarnoveli::server::http
