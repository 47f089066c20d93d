// The sync area's logic: push, change feed, bootstrap, status and the cloud master copy of one
// account. Answers are the envelope's data (the large ones as JSON text, the feed in pieces and the
// bootstrap written a part at a time); faults are Failures (a database fault is `unavailable`, with
// nothing applied).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/failure.hpp"
#include "core/key_queue.hpp"
#include "core/text_pieces.hpp"
#include "core/turns.hpp"
#include "store/database.hpp"
#include "sync/feed_cache.hpp"
#include "sync/push_request.hpp"

namespace tarnoveli::server::sync {

inline constexpr long long max_feed_page = 500;
// A changes page also ends once its payloads reach this many bytes (it takes the row that crosses
// it): a page of many long rows would otherwise be tens of megabytes, built whole for one request.
inline constexpr std::size_t max_feed_page_bytes = 2 * 1024 * 1024;
// The rendered changes pages one process keeps (FeedCache).
inline constexpr std::size_t feed_cache_bytes = 16 * 1024 * 1024;
inline constexpr int most_bootstraps_per_account = 4;
// For the whole process: two accounts' worth, so that no one account takes every turn.
inline constexpr int most_bootstraps = 2 * most_bootstraps_per_account;

class SyncService {
 public:
  // `storage_limit`: the payload bytes one account may store (0 = no limit). `page_cache_bytes` 0
  // reads every changes page from the rows.
  SyncService(store::Database& db, const Clock& clock, long long storage_limit,
              std::size_t page_cache_bytes = feed_cache_bytes)
      : db_(db),
        clock_(clock),
        storage_limit_(storage_limit),
        pages_(page_cache_bytes ? std::make_unique<FeedCache>(page_cache_bytes) : nullptr) {}

  // `account` is the bearer's account; its id is also the user id the preference row "local"
  // becomes.
  Result<std::string> push(const std::string& account, const std::vector<PushItem>& items);
  // The page's data as JSON text, written as the page is read, in pieces of about
  // `answer_piece_bytes` to be sent one by one. A cursor at the account's head answers without
  // reading rows, and an unchanged account's page is served as it was last written. `head`: the
  // account's last seq when the caller read it with the token; read here when not.
  Result<std::shared_ptr<const TextPieces>> changes(const std::string& account, long long cursor,
                                                    long long limit,
                                                    std::optional<long long> head = std::nullopt);
  // The same text as changes() where it needs no rows, given the account's last seq `head` as the
  // database had it (read with the caller's token): a cursor at the head, or a page kept at that
  // seq. nullptr otherwise, and changes() answers.
  std::shared_ptr<const TextPieces> changes_at_once(const std::string& account, long long head,
                                                    long long cursor, long long limit);
  // Reads one snapshot a page at a time into a temporary file, then sends it from there; refused
  // (unavailable) while the account already has `most_bootstraps_per_account` under way or the
  // process `most_bootstraps`, so that one account's readers cannot take the workers' time and
  // the disk from every other.
  Result<TextFill> bootstrap(const std::string& account);
  Result<Json> status(const std::string& account);
  Result<Json> record_cloud_master(const std::string& account, const std::string& device_id);

 private:
  // Writes the preset library for an account that has never stored a row.
  Status start_library(const std::string& account);

  store::Database& db_;
  const Clock& clock_;
  long long storage_limit_;
  std::unique_ptr<FeedCache> pages_;
  // On PostgreSQL a push holds its account's row lock to its commit: the pushes of one account in
  // this process wait for it here, one at a time, holding no pooled connection.
  KeyQueue pushes_;
  std::shared_ptr<Turns> bootstraps_ = Turns::make(most_bootstraps, most_bootstraps_per_account);
};

}  // namespace tarnoveli::server::sync
