/*
 * Spools an answer through an anonymous temporary file. Writes append, the first read flushes and
 * rewinds once, and later reads return successive pieces until one comes back empty.
 */
#include "core/spool_file.hpp"

#include <stdexcept>

namespace tarnoveli::server {

SpoolFile::SpoolFile() : file_(std::tmpfile()) {
  if (!file_) throw std::runtime_error("no temporary file for an answer");
}

void SpoolFile::write(std::string_view text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size())
    throw std::runtime_error("an answer could not be written ahead to disk");
}

std::string SpoolFile::read(std::size_t most) {
  if (!reading_) {
    if (std::fflush(file_.get()) != 0 || std::fseek(file_.get(), 0, SEEK_SET) != 0)
      throw std::runtime_error("an answer written ahead could not be read back");
    reading_ = true;
  }
  std::string piece(most, '\0');
  // fread may return fewer bytes near the end, so the piece shrinks to what arrived. An error is
  // thrown only when nothing came back and the stream reports one.
  piece.resize(std::fread(piece.data(), 1, most, file_.get()));
  if (piece.empty() && std::ferror(file_.get()))
    throw std::runtime_error("an answer written ahead could not be read back");
  return piece;
}

}  // namespace tarnoveli::server
