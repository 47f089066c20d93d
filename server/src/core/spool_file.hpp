// A temporary file that is gone with its owner: an answer written ahead to disk and read back in
// pieces, so that a reader who stalls holds neither the answer in memory nor what it was read from.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace tarnoveli::server {

class SpoolFile {
 public:
  SpoolFile();  // throws std::runtime_error when no temporary file can be made
  void write(std::string_view text);  // throws std::runtime_error when the disk refuses it
  // The next `most` bytes or fewer, from the start after the last write; empty at the end.
  std::string read(std::size_t most);

 private:
  struct Close {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Close> file_;
  bool reading_ = false;
};

}  // namespace tarnoveli::server
