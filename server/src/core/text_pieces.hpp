// A large answer's data as JSON text, written a part at a time instead of as one Json value:
// stored payloads are already JSON text, and parsing them only to print them again would cost more
// than the rest of a feed page. The HTTP layer puts the envelope around it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tarnoveli::server {

// Large answers are sent in pieces of about this size.
inline constexpr std::size_t answer_piece_bytes = 64 * 1024;

// The data's text in pieces of about `answer_piece_bytes`, to be sent one after another.
using TextPieces = std::vector<std::string>;

// Writes the data a part at a time: appends the next part (a row, say) to `out` and answers false
// once the text is complete. Throws std::runtime_error when its source fails midway.
using TextFill = std::function<bool(std::string& out)>;

}  // namespace tarnoveli::server
