#include "sync/sync_service.hpp"

#include <algorithm>

#include "sync/entities.hpp"
#include "sync/json_text.hpp"
#include "sync/push_plan.hpp"
#include "sync/push_request.hpp"
#include "sync/server_push.hpp"
#include "sync/sync_store.hpp"

namespace tarnoveli::server::sync {

namespace {

void append_number(std::string& out, long long value) { out += std::to_string(value); }

void append_change(std::string& out, const FeedRow& row) {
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

std::size_t text_size(const std::vector<FeedRow>& rows) {
  std::size_t size = 64;
  for (const FeedRow& row : rows) size += row.payload.size() + row.entity_id.size() + 128;
  return size;
}

}  // namespace

Result<std::string> SyncService::push(const std::string& account, std::string_view body) {
  auto items = read_push_request(body);
  if (!items.ok()) return items.failure();

  return db_.transaction([&](soci::session& sql) -> Result<std::string> {
    const PushPlan plan = apply_push(sql, account, *items);
    std::string out = R"({"results":[)";
    for (std::size_t i = 0; i < plan.results.size(); ++i) {
      if (i) out += ',';
      out += plan.results[i];
    }
    out += "]}";
    return out;
  });
}

Result<std::string> SyncService::changes(const std::string& account, long long cursor,
                                         long long limit) {
  const long long page = std::min(limit, max_feed_page);
  return db_.with_session([&](soci::session& sql) -> Result<std::string> {
    // One row more than the page tells whether more follow, in the same read.
    std::vector<FeedRow> rows = feed_after(sql, account, cursor, page + 1);
    const bool has_more = static_cast<long long>(rows.size()) > page;
    if (has_more) rows.pop_back();
    std::string out;
    out.reserve(text_size(rows));
    out += R"({"items":[)";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i) out += ',';
      append_change(out, rows[i]);
    }
    out += R"(],"next_cursor":)";
    append_number(out, rows.empty() ? cursor : rows.back().server_seq);
    out += R"(,"has_more":)";
    out += has_more ? "true" : "false";
    out += '}';
    return out;
  });
}

Result<std::string> SyncService::bootstrap(const std::string& account) {
  return db_.snapshot([&](soci::session& sql) -> Result<std::string> {
    const long long cursor = account_cursor(sql, account);
    const std::vector<FeedRow> rows = live_rows(sql, account);
    std::vector<std::vector<const FeedRow*>> stores(entity_types.size());
    for (const FeedRow& row : rows) {
      if (auto index = entity_index(row.entity_type)) stores[*index].push_back(&row);
    }
    std::string out;
    out.reserve(text_size(rows) + entity_types.size() * 32);
    out += R"({"entities":{)";
    for (std::size_t s = 0; s < entity_types.size(); ++s) {
      if (s) out += ',';
      append_json_string(out, entity_types[s]);
      out += R"(:{"items":[)";
      for (std::size_t i = 0; i < stores[s].size(); ++i) {
        if (i) out += ',';
        append_snapshot_item(out, *stores[s][i]);
      }
      out += "]}";
    }
    out += R"(},"server_cursor":)";
    append_number(out, cursor);
    out += '}';
    return out;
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
