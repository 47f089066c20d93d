#include "sync/sync_service.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "core/report.hpp"
#include "core/spool_file.hpp"
#include "security/crypto.hpp"
#include "sync/entities.hpp"
#include "sync/json_text.hpp"
#include "sync/preset_library.hpp"
#include "sync/push_apply.hpp"
#include "sync/push_plan.hpp"
#include "sync/sync_store.hpp"

namespace tarnoveli::server::sync {

namespace {

void append_number(std::string& out, long long value) { out += std::to_string(value); }

void append_change(std::string& out, const FeedRowView& row) {
  out += R"({"entity_type":)";
  append_json_string(out, row.entity_type);
  out += R"(,"entity_id":)";
  append_json_string(out, row.entity_id);
  out += R"(,"action":)";
  append_json_string(out, row.action);
  out += R"(,"payload":)";
  out += row.payload;
  out += R"(,"revision":)";
  append_number(out, row.server_seq);
  out += R"(,"server_seq":)";
  append_number(out, row.server_seq);
  out += '}';
}

void append_snapshot_item(std::string& out, const FeedRow& row) {
  out += R"({"entity_id":)";
  append_json_string(out, row.entity_id);
  out += R"(,"revision":)";
  append_number(out, row.server_seq);
  out += R"(,"server_seq":)";
  append_number(out, row.server_seq);
  out += R"(,"payload":)";
  out += row.payload;
  out += '}';
}

// A changes page is its items as JSON text and its cursor, in pieces.
TextPieces open_changes_page() { return {R"({"items":[)"}; }

TextPieces close_changes_page(TextPieces pieces, long long next_cursor, bool has_more) {
  std::string& out = pieces.back();
  out += R"(],"next_cursor":)";
  append_number(out, next_cursor);
  out += R"(,"has_more":)";
  out += has_more ? "true" : "false";
  out += '}';
  return pieces;
}

std::shared_ptr<const TextPieces> shared(TextPieces pieces) {
  return std::make_shared<const TextPieces>(std::move(pieces));
}

struct ChangesPage {
  TextPieces pieces;
  long long last_seq_read = 0;  // the highest seq of the rows read, the one past the page too
};

// Written as the rows are read; one row more than the page tells whether more follow, and so does
// a page that ends at its bytes.
ChangesPage read_changes(soci::session& sql, const std::string& account, long long cursor,
                         long long page) {
  TextPieces items = open_changes_page();
  long long count = 0, next_cursor = cursor, last_seq_read = 0;
  std::size_t bytes = 0;
  each_feed_row(sql, account, cursor, page + 1, max_feed_page_bytes, [&](const FeedRowView& row) {
    last_seq_read = row.server_seq;
    if (count++ == page) return;
    if (items.back().size() >= answer_piece_bytes) items.emplace_back();
    if (count > 1) items.back() += ',';
    append_change(items.back(), row);
    next_cursor = row.server_seq;
    bytes += row.payload.size();
  });
  const bool has_more = count > page || bytes >= max_feed_page_bytes;
  return {close_changes_page(std::move(items), next_cursor, has_more), last_seq_read};
}

constexpr long long bootstrap_page_rows = 128;

// Every live row grouped by store in store order, each store in seq order, read from one snapshot a
// page at a time as the text is written.
class BootstrapText {
 public:
  BootstrapText(std::unique_ptr<store::Database::HeldSnapshot> snapshot, std::string account,
                long long cursor)
      : snapshot_(std::move(snapshot)), account_(std::move(account)), cursor_(cursor) {}

  // Appends the next piece: false once the text is whole, a failure when a page cannot be read.
  Result<bool> fill(std::string& out) {
    if (!opened_) {
      out += R"({"entities":{)";
      opened_ = true;
    }
    if (store_ == entity_types.size()) {
      snapshot_.reset();
      out += R"(},"server_cursor":)";
      append_number(out, cursor_);
      out += '}';
      return false;
    }
    if (!in_store_) {
      if (store_) out += ',';
      append_json_string(out, entity_types[store_]);
      out += R"(:{"items":[)";
      in_store_ = true;
      written_ = 0;
      after_ = 0;
      last_page_ = false;
      page_.clear();
      next_ = 0;
    }
    if (next_ == page_.size() && !last_page_) {
      if (Status read = read_page(); !read.ok()) return read.failure();
    }
    if (next_ < page_.size()) {
      if (written_++) out += ',';
      append_snapshot_item(out, page_[next_]);
      page_[next_++] = FeedRow{};
      return true;
    }
    out += "]}";
    in_store_ = false;
    ++store_;
    return true;
  }

 private:
  Status read_page() {
    const std::string type(entity_types[store_]);
    auto page = snapshot_->read([&](soci::session& sql) -> Result<std::vector<FeedRow>> {
      return live_page(sql, account_, type, after_, bootstrap_page_rows);
    });
    if (!page.ok()) return page.failure();
    page_ = std::move(page.value());
    next_ = 0;
    last_page_ = static_cast<long long>(page_.size()) < bootstrap_page_rows;
    if (!page_.empty()) after_ = page_.back().server_seq;
    return done();
  }

  std::unique_ptr<store::Database::HeldSnapshot> snapshot_;
  std::string account_;
  long long cursor_;
  bool opened_ = false, in_store_ = false, last_page_ = false;
  std::size_t store_ = 0, next_ = 0, written_ = 0;
  long long after_ = 0;
  std::vector<FeedRow> page_;
};

}  // namespace

Result<std::string> SyncService::push(const std::string& account,
                                      const std::vector<PushItem>& items) {
  // SQLite's writer already takes writes one at a time, and commits those of one account together.
  const std::shared_ptr<void> turn = db_.is_postgres() ? pushes_.wait_for(account) : nullptr;
  return db_.transaction([&](soci::session& sql) -> Result<std::string> {
    const Result<PushPlan> plan = apply_push(sql, account, items, storage_limit_);
    if (!plan.ok()) return plan.failure();
    std::string out = R"({"results":[)";
    for (std::size_t i = 0; i < plan->results.size(); ++i) {
      if (i) out += ',';
      out += plan->results[i];
    }
    out += "]}";
    return out;
  });
}

Result<std::shared_ptr<const TextPieces>> SyncService::changes(
    const std::string& account, long long cursor, long long limit,
    std::optional<long long> known_head) {
  const long long page = std::min(limit, max_feed_page);
  return db_.with_session([&](soci::session& sql) -> Result<std::shared_ptr<const TextPieces>> {
    if (!pages_) return shared(read_changes(sql, account, cursor, page).pieces);
    // Rows and the account's last seq change in one commit, so no row lies past a cursor at it.
    const long long head = known_head ? *known_head : account_cursor(sql, account);
    if (cursor >= head) return shared(close_changes_page(open_changes_page(), cursor, false));
    if (auto kept = pages_->find(account, head, cursor, page)) return kept;
    ChangesPage read = read_changes(sql, account, cursor, page);
    auto pieces = shared(std::move(read.pieces));
    // A row past `head` was written after it was read: the page then belongs to a later seq that
    // is not known here, and it is not kept.
    if (read.last_seq_read <= head) pages_->keep(account, head, cursor, page, pieces);
    return pieces;
  });
}

Status SyncService::start_library(const std::string& account) {
  auto head = db_.with_session(
      [&](soci::session& sql) -> Result<long long> { return account_cursor(sql, account); });
  if (!head.ok()) return head.failure();
  if (head.value() > 0) return done();
  return db_.transaction([&](soci::session& sql) -> Status {
    // Under the account's lock: two first downloads at once write the library once.
    if (lock_account(sql, account).last_seq == 0)
      push_server_operations(sql, account, preset_library(security::new_id));
    return done();
  });
}

std::shared_ptr<const TextPieces> SyncService::changes_at_once(const std::string& account,
                                                               long long head, long long cursor,
                                                               long long limit) {
  if (!pages_) return nullptr;
  if (cursor >= head) return shared(close_changes_page(open_changes_page(), cursor, false));
  return pages_->find(account, head, cursor, std::min(limit, max_feed_page));
}

Result<TextFill> SyncService::bootstrap(const std::string& account) {
  std::shared_ptr<void> share = bootstraps_->take(account);
  if (!share) return Failure::unavailable("同步下载正在进行，请稍后再试");
  // A family that starts from nothing gets the preset library with its first download. A device
  // that brings rows of its own never downloads first: it uploads them, and they are the library.
  if (Status started = start_library(account); !started.ok()) return started.failure();
  auto snapshot = db_.hold_snapshot();
  if (!snapshot.ok()) return snapshot.failure();
  // The first read fixes the snapshot, and a database that is down answers before any text.
  Result<long long> cursor = snapshot.value()->read(
      [&](soci::session& sql) -> Result<long long> { return account_cursor(sql, account); });
  if (!cursor.ok()) return cursor.failure();
  // Written ahead to a temporary file while the snapshot is held, then sent from there: a reader
  // who stalls holds neither a pooled connection (every account's requests need one) nor the
  // account's rows in memory.
  struct Spooled {
    SpoolFile file;
    std::shared_ptr<void> share;
  };
  auto spooled = std::make_shared<Spooled>();
  spooled->share = std::move(share);
  // The temporary file throws when the disk refuses it.
  try {
    BootstrapText text(std::move(snapshot.value()), account, *cursor);
    std::string piece;
    for (;;) {
      Result<bool> more = text.fill(piece);
      if (!more.ok()) {
        report("bootstrap cut off", more.failure().message);
        return Failure::unavailable("服务暂时不可用，请稍后再试");
      }
      if (!more.value()) break;
      if (piece.size() < answer_piece_bytes) continue;
      spooled->file.write(piece);
      piece.clear();
    }
    spooled->file.write(piece);
  } catch (const std::runtime_error& error) {
    report("bootstrap spool", error.what());
    return Failure::unavailable("服务暂时不可用，请稍后再试");
  }
  return TextFill([spooled](std::string& out) {
    std::string piece = spooled->file.read(answer_piece_bytes);
    out += piece;
    return !piece.empty();
  });
}

Result<Json> SyncService::status(const std::string& account) {
  return db_.snapshot([&](soci::session& sql) -> Result<Json> {
    const long long cursor = account_cursor(sql, account);
    const auto latest = latest_seq_by_type(sql, account);
    Json tables = Json::object();
    for (std::string_view type : entity_types) {
      if (auto it = latest.find(std::string(type)); it != latest.end())
        tables[std::string(type)] = it->second;
    }
    return Json{{"healthy", true},
                {"server_cursor", cursor},
                {"server_time", iso_local(clock_.now_ms())},
                {"tables", std::move(tables)}};
  });
}

Result<Json> SyncService::record_cloud_master(const std::string& account,
                                              const std::string& device_id) {
  const long long now = clock_.now_ms();
  return db_.transaction([&](soci::session& sql) -> Result<Json> {
    sync::record_cloud_master(sql, account, device_id, now);
    return Json{{"device_id", device_id}, {"recorded_at", iso_local(now)}};
  });
}

}  // namespace tarnoveli::server::sync
