/*
 * Opens the file once and answers a stream whose each call reads the next file_piece_bytes; the
 * closure shares the ifstream, so it stays open as long as the stream does.
 */
#include "http/file_stream.hpp"

#include <fstream>
#include <memory>

namespace tarnoveli::server::http {

std::optional<Reply> file_stream(const std::filesystem::path& path, std::string content_type) {
  auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
  if (!*in) return std::nullopt;
  auto next = [in]() -> std::optional<std::string> {
    std::string piece(file_piece_bytes, '\0');
    in->read(piece.data(), static_cast<std::streamsize>(piece.size()));
    piece.resize(static_cast<std::size_t>(in->gcount()));
    // An empty read ends the stream, unless the stream went bad.
    if (piece.empty()) {
      if (in->bad()) throw std::ios_base::failure("the file could not be read to its end");
      return std::nullopt;
    }
    return piece;
  };
  Reply reply;
  reply.body = StreamBody{std::move(next), std::move(content_type)};
  return reply;
}

}  // namespace tarnoveli::server::http
