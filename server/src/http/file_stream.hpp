// A file answered from disk in bounded pieces, so that a large download (an update package) is
// never held whole in memory, however many clients fetch it at once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "http/envelope.hpp"

namespace tarnoveli::server::http {

inline constexpr std::size_t file_piece_bytes = 64 * 1024;

// The file as a streamed answer of `content_type`; nullopt when it cannot be opened.
std::optional<Reply> file_stream(const std::filesystem::path& path, std::string content_type);

}  // namespace tarnoveli::server::http
