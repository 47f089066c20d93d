/*
 * Replaces a file so readers see either the old file or the whole new one. create opens a uniquely
 * named sibling of the target, write appends every byte to it, and commit makes it durable and
 * renames it over the target. The destructor removes a sibling that was never committed, and
 * committed_ alone decides that removal.
 */
#include "update/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace tarnoveli::shell::update {

namespace {
platform::Failure os_failure() { return platform::Failure::unavailable(std::strerror(errno)); }
}  // namespace

platform::Result<StagedFile> StagedFile::create(std::string target) {
  // The staged file sits in the target's own folder so the final rename stays within one
  // filesystem. For "/a/app", mkostemp replaces the six X's in "/a/app.partial-XXXXXX" inside a
  // writable copy of the name.
  std::string pattern = target + ".partial-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  platform::ScopedFd fd(mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) return os_failure();
  return StagedFile(std::move(target), std::string(name.data()), std::move(fd));
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      staged_(std::move(other.staged_)),
      fd_(std::move(other.fd_)),
      committed_(other.committed_) {
  // The moved-from object is marked committed, so its destructor does not unlink the file the new
  // object now owns.
  other.committed_ = true;
}

StagedFile::~StagedFile() {
  if (!committed_) unlink(staged_.c_str());
}

platform::Status StagedFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    // A write interrupted by a signal is retried, and a short write loops until every byte is out.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_failure();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return platform::done();
}

platform::Status StagedFile::commit(unsigned mode) {
  // The content reaches disk before the rename, so the target never names a file whose data may
  // still be lost.
  if (fchmod(fd_.get(), mode) != 0 || fsync(fd_.get()) != 0) return os_failure();
  if (fd_.close() != 0) return os_failure();
  if (rename(staged_.c_str(), target_.c_str()) != 0) return os_failure();
  // After the rename the staged name no longer exists, so the destructor must not try to remove
  // it. A failed flush of the folder below is not reported.
  committed_ = true;
  const std::string folder = std::filesystem::path(target_).parent_path().string();
  // A bare file name has an empty parent, so the current folder is flushed instead.
  const platform::ScopedFd dir(
      open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) fsync(dir.get());
  return platform::done();
}

}  // namespace tarnoveli::shell::update
