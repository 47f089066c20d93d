// Rendered changes pages of accounts that have not changed since they were read, so the pulls of an
// unchanged account (its devices polling, a device reading the same page again) read no rows. A
// page is kept with the account's last seq at the time it was read and served only while the
// account's last seq is still that: every accepted change raises it, whichever server process
// wrote it, so a kept page is never served after the rows under it changed. Bounded in bytes; the
// accounts used least recently make room.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/text_pieces.hpp"

namespace tarnoveli::server::sync {

class FeedCache {
 public:
  using Page = TextPieces;  // the page's data as JSON text, in pieces

  explicit FeedCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // The page kept for this cursor and page size while the account's last seq is `last_seq`.
  std::shared_ptr<const Page> find(const std::string& account, long long last_seq, long long cursor,
                                   long long limit);
  // Keeps a page read while the account's last seq was `last_seq`; pages kept at an older seq go.
  void keep(const std::string& account, long long last_seq, long long cursor, long long limit,
            std::shared_ptr<const Page> page);

 private:
  // A few pages per account: its devices pull from one or two cursors between changes.
  static constexpr std::size_t pages_per_account = 4;

  struct Kept {
    long long cursor, limit;
    std::shared_ptr<const Page> page;
    std::size_t bytes;
  };
  struct Account {
    long long last_seq = 0;
    std::vector<Kept> pages;
    std::list<std::string>::iterator used;  // its place in used_, most recent first
  };

  void drop_pages(Account& account);
  void make_room();

  const std::size_t max_bytes_;
  std::mutex mutex_;
  std::unordered_map<std::string, Account> accounts_;
  std::list<std::string> used_;
  std::size_t bytes_ = 0;
};

}  // namespace tarnoveli::server::sync
