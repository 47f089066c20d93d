// Writing the large sync answers straight as JSON text: stored payloads are already JSON text, and
// parsing them only to print them again would cost more than the rest of a feed page.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnoveli::server::sync {

// Appends `text` (valid UTF-8) as a quoted JSON string, escaped the way the JSON library escapes.
void append_json_string(std::string& out, std::string_view text);

// Large answers are sent in pieces of about this size.
inline constexpr std::size_t answer_piece_bytes = 64 * 1024;

// How the envelope of a successful answer starts; its data follows, then '}'.
inline constexpr std::string_view ok_envelope_head = R"({"code":0,"message":"ok","data":)";

// The envelope of a successful answer around data that is already JSON text.
std::string ok_envelope(std::string_view data);

// Writes a large answer a part at a time: appends the next part (a row, say) to `out` and answers
// false once the text is complete. Throws std::runtime_error when its source fails midway.
using TextFill = std::function<bool(std::string& out)>;

// The envelope around the data `fill` writes, in pieces of about `answer_piece_bytes`, so an answer
// of any size is sent without being held whole: each call answers the next piece, std::nullopt
// after the last.
std::function<std::optional<std::string>()> ok_envelope_pieces(TextFill fill);

}  // namespace tarnoveli::server::sync
