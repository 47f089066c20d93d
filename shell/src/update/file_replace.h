// A file written beside its final name and moved there in one rename once complete and on disk:
// readers see the old file or the whole new one, never a part. Dropped before commit, the partial
// file is removed.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"
#include "platform/scoped_fd.h"

namespace tarnoveli::shell::update {

class StagedFile {
 public:
  static platform::Result<StagedFile> create(std::string target);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  ~StagedFile();

  platform::Status write(std::string_view bytes);
  // Flushes, sets the mode, renames over the target and flushes the folder.
  platform::Status commit(unsigned mode);
  const std::string& staged_path() const { return staged_; }

 private:
  StagedFile(std::string target, std::string staged, platform::ScopedFd fd)
      : target_(std::move(target)), staged_(std::move(staged)), fd_(std::move(fd)) {}
  std::string target_;
  std::string staged_;
  platform::ScopedFd fd_;
  bool committed_ = false;
};

}  // namespace tarnoveli::shell::update
