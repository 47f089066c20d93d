/*
 * Rate limits as fixed windows. A database-backed window per scope-and-key bucket is shared by
 * every process, and an in-memory window per key serves busy paths. A refusal carries the time
 * until its window ends.
 */
#include "security/rate_limiter.hpp"

namespace tarnoveli::server::security {

namespace {

constexpr long long stale_after_ms = 24LL * 3600 * 1000;

std::string bucket(const Limit& limit, const std::string& key) {
  return std::string(limit.scope) + ":" + key;
}

}  // namespace

Failure too_many_tries(std::int64_t retry_after_ms) {
  // Rounds up to whole seconds, at least 1, then up to minutes. 61500 ms gives 62 s and a message
  // in 2 minutes; 59000 ms gives a message in 59 seconds.
  std::int64_t seconds = std::max<std::int64_t>(1, (retry_after_ms + 999) / 1000);
  std::int64_t minutes = (seconds + 59) / 60;
  Failure failure{FailureKind::too_many,
                  seconds < 60 ? "操作过于频繁，请 " + std::to_string(seconds) + " 秒后再试"
                               : "尝试次数过多，请 " + std::to_string(minutes) + " 分钟后再试"};
  failure.data = Json::object();
  failure.data["retry_after"] = seconds;
  return failure;
}

Status RateLimiter::take(const Limit& limit, const std::string& key) const {
  std::string name = bucket(limit, key);
  long long now = clock_.now_ms();
  long long cutoff = now - limit.window_ms;
  long long window_start = now;
  int hits = 0;
  Status counted = db_.transaction([&](soci::session& sql) -> Status {
    // One upsert counts the hit. A new bucket starts at now with 1. A bucket whose window began at
    // or before the cutoff restarts at now with 1. Otherwise the bucket adds 1 and keeps its
    // start. Each value the statement uses twice is bound under two names.
    sql << "INSERT INTO rate_limits (bucket, window_start, hits) VALUES (:b, :now, 1) "
           "ON CONFLICT (bucket) DO UPDATE SET "
           "hits = CASE WHEN rate_limits.window_start <= :cutoff THEN 1 ELSE rate_limits.hits + 1 "
           "END, "
           "window_start = CASE WHEN rate_limits.window_start <= :cutoff2 THEN :now2 ELSE "
           "rate_limits.window_start END "
           "RETURNING window_start, hits",
        soci::use(name, "b"), soci::use(now, "now"), soci::use(cutoff, "cutoff"),
        soci::use(cutoff, "cutoff2"), soci::use(now, "now2"), soci::into(window_start),
        soci::into(hits);
    // Windows end within a day; older rows only take room.
    long long stale = now - stale_after_ms;
    sql << "DELETE FROM rate_limits WHERE window_start < :stale", soci::use(stale);
    return done();
  });
  if (!counted.ok()) return counted;  // an uncounted try is not let through
  // A refused try stays counted: at 10 per 15 minutes, the 11th hit in a window is refused until
  // window_start plus 15 minutes.
  if (hits > limit.max_hits) return too_many_tries(window_start + limit.window_ms - now);
  return done();
}

Status RateLimiter::take_all(
    std::initializer_list<std::pair<const Limit*, std::string>> buckets) const {
  for (auto taken = buckets.begin(); taken != buckets.end(); ++taken) {
    // On a refusal, only the buckets taken before the refusing one get their hit back.
    if (Status allowed = take(*taken->first, taken->second); !allowed.ok()) {
      for (auto back = buckets.begin(); back != taken; ++back)
        give_back(*back->first, back->second);
      return allowed;
    }
  }
  return done();
}

void RateLimiter::give_back(const Limit& limit, const std::string& key) const {
  std::string name = bucket(limit, key);
  Status returned = db_.transaction([&](soci::session& sql) -> Status {
    // The count never goes below zero, and a bucket already deleted is left alone.
    sql << "UPDATE rate_limits SET hits = hits - 1 WHERE bucket = :b AND hits > 0", soci::use(name);
    return done();
  });
  (void)returned;  // a hit not given back only shortens the window's allowance
}

void RateLimiter::reset(const Limit& limit, const std::string& key) const {
  std::string name = bucket(limit, key);
  Status cleared = db_.transaction([&](soci::session& sql) -> Status {
    sql << "DELETE FROM rate_limits WHERE bucket = :b", soci::use(name);
    return done();
  });
  (void)cleared;
}

Status LocalRateLimiter::take(const std::string& key) {
  // A limit of 0 or less returns before taking the lock.
  if (max_hits_ <= 0) return done();
  const std::int64_t now = clock_.now_ms();
  std::lock_guard<std::mutex> hold(mutex_);
  // Windows that ended only take room; the map holds about the keys of the last window.
  if (windows_.size() >= 4096) {
    std::erase_if(windows_,
                  [&](const auto& entry) { return entry.second.start <= now - window_ms_; });
  }
  Window& window = windows_[key];
  if (window.start <= now - window_ms_) window = Window{now, 0};
  // The check comes before counting: with max_hits 3, the fourth hit in a window is refused and
  // the count stays at 3.
  if (window.hits >= max_hits_) return too_many_tries(window.start + window_ms_ - now);
  ++window.hits;
  return done();
}

}  // namespace tarnoveli::server::security
