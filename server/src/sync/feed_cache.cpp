/*
 * Caches rendered pages per account under one mutex. find serves a page only for the exact last
 * seq, cursor and limit it was kept at. keep adds pages and discards those kept at older seqs. A
 * list of account names, ordered by use, lets make_room drop whole accounts from the least
 * recently used end until the byte total fits.
 */
#include "sync/feed_cache.hpp"

#include <algorithm>

namespace tarnoveli::server::sync {

std::shared_ptr<const FeedCache::Page> FeedCache::find(const std::string& account,
                                                       long long last_seq, long long cursor,
                                                       long long limit) {
  std::lock_guard hold(mutex_);
  auto found = accounts_.find(account);
  if (found == accounts_.end() || found->second.last_seq != last_seq) return nullptr;
  Account& kept = found->second;
  for (const Kept& page : kept.pages) {
    if (page.cursor != cursor || page.limit != limit) continue;
    // A hit moves the account to the front of used_; a miss leaves its place unchanged.
    used_.splice(used_.begin(), used_, kept.used);
    return page.page;
  }
  return nullptr;
}

void FeedCache::keep(const std::string& account, long long last_seq, long long cursor,
                     long long limit, std::shared_ptr<const Page> page) {
  // Counted before locking, with the account name included; a page bigger than the whole budget is
  // never kept.
  std::size_t bytes = account.size();
  for (const std::string& piece : *page) bytes += piece.size();
  if (bytes > max_bytes_) return;
  std::lock_guard hold(mutex_);
  auto [found, added] = accounts_.try_emplace(account);
  Account& kept = found->second;
  if (added) {
    used_.push_front(account);
    kept.used = used_.begin();
    kept.last_seq = last_seq;
  } else {
    used_.splice(used_.begin(), used_, kept.used);
  }
  // A page read at an older seq than the kept ones is already stale.
  if (last_seq < kept.last_seq) return;
  // A newer seq makes every page kept so far stale.
  if (last_seq > kept.last_seq) {
    drop_pages(kept);
    kept.last_seq = last_seq;
  }
  auto same = std::find_if(kept.pages.begin(), kept.pages.end(),
                           [&](const Kept& p) { return p.cursor == cursor && p.limit == limit; });
  if (same != kept.pages.end()) return;  // another request read it at the same time
  // At four pages, the earliest kept one goes: with pages kept for cursors 0, 50, 100 and 150,
  // keeping cursor 200 drops cursor 0.
  if (kept.pages.size() == pages_per_account) {
    bytes_ -= kept.pages.front().bytes;
    kept.pages.erase(kept.pages.begin());
  }
  kept.pages.push_back(Kept{cursor, limit, std::move(page), bytes});
  bytes_ += bytes;
  make_room();
}

void FeedCache::drop_pages(Account& account) {
  for (const Kept& page : account.pages) bytes_ -= page.bytes;
  account.pages.clear();
}

void FeedCache::make_room() {
  // Drops whole accounts from the back of used_, the least recently used, until the total fits.
  while (bytes_ > max_bytes_ && !used_.empty()) {
    auto oldest = accounts_.find(used_.back());
    drop_pages(oldest->second);
    accounts_.erase(oldest);
    used_.pop_back();
  }
}

}  // namespace tarnoveli::server::sync
