#include "sync/sync_service.hpp"

#include "sync/entities.hpp"
#include "sync/push_plan.hpp"
#include "sync/push_request.hpp"
#include "sync/sync_store.hpp"

#include <algorithm>
#include <set>

namespace tarnoveli::server::sync {

namespace {

Json change_item(const FeedRow& row) {
  return Json{{"entity_type", row.entity_type}, {"entity_id", row.entity_id},     {"action", row.action},
              {"payload", Json::parse(row.payload)}, {"revision", row.server_seq}, {"server_seq", row.server_seq}};
}

}  // namespace

Result<Json> SyncService::push(const std::string& account, std::string_view body) {
  auto items = read_push_request(body);
  if (!items.ok()) return items.failure();

  std::set<std::string> entity_ids, op_ids;
  for (const PushItem& item : *items) {
    if (!item.operation) continue;
    entity_ids.insert(stored_entity_id(*item.operation, account));
    op_ids.insert(item.operation->op_id);
  }

  return db_.transaction([&](soci::session& sql) -> Result<Json> {
    const long long last_seq = lock_account_seq(sql, account);
    PushPlan plan = plan_push(*items, account, last_seq, load_rows(sql, account, entity_ids),
                              load_results(sql, account, op_ids));
    write_plan(sql, account, plan);
    Json results = Json::array();
    for (const std::string& result : plan.results) results.push_back(Json::parse(result));
    return Json{{"results", std::move(results)}};
  });
}

Result<Json> SyncService::changes(const std::string& account, long long cursor, long long limit) {
  const long long page = std::min(limit, max_feed_page);
  return db_.with_session([&](soci::session& sql) -> Result<Json> {
    // One row more than the page tells whether more follow, in the same read.
    std::vector<FeedRow> rows = feed_after(sql, account, cursor, page + 1);
    const bool has_more = static_cast<long long>(rows.size()) > page;
    if (has_more) rows.pop_back();
    Json items = Json::array();
    for (const FeedRow& row : rows) items.push_back(change_item(row));
    const long long next = rows.empty() ? cursor : rows.back().server_seq;
    return Json{{"items", std::move(items)}, {"next_cursor", next}, {"has_more", has_more}};
  });
}

Result<Json> SyncService::bootstrap(const std::string& account) {
  return db_.snapshot([&](soci::session& sql) -> Result<Json> {
    const long long cursor = account_cursor(sql, account);
    std::vector<Json> stores(entity_types.size(), Json::array());
    for (const FeedRow& row : live_rows(sql, account)) {
      auto index = entity_index(row.entity_type);
      if (!index) continue;
      stores[*index].push_back(Json{{"entity_id", row.entity_id},
                                    {"revision", row.server_seq},
                                    {"server_seq", row.server_seq},
                                    {"payload", Json::parse(row.payload)}});
    }
    Json entities = Json::object();
    for (std::size_t i = 0; i < entity_types.size(); ++i) {
      entities[std::string(entity_types[i])] = Json{{"items", std::move(stores[i])}};
    }
    return Json{{"entities", std::move(entities)}, {"server_cursor", cursor}};
  });
}

Result<Json> SyncService::status(const std::string& account) {
  return db_.snapshot([&](soci::session& sql) -> Result<Json> {
    const long long cursor = account_cursor(sql, account);
    const auto latest = latest_seq_by_type(sql, account);
    Json tables = Json::object();
    for (std::string_view type : entity_types) {
      if (auto it = latest.find(std::string(type)); it != latest.end()) tables[std::string(type)] = it->second;
    }
    return Json{{"healthy", true},
                {"server_cursor", cursor},
                {"server_time", iso_local(clock_.now_ms())},
                {"tables", std::move(tables)}};
  });
}

Result<Json> SyncService::record_cloud_master(const std::string& account, const std::string& device_id) {
  const long long now = clock_.now_ms();
  return db_.transaction([&](soci::session& sql) -> Result<Json> {
    sync::record_cloud_master(sql, account, device_id, now);
    return Json{{"device_id", device_id}, {"recorded_at", iso_local(now)}};
  });
}

}  // namespace tarnoveli::server::sync
