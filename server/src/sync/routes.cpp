#include "sync/routes.hpp"

#include <memory>
#include <optional>
#include <vector>

#include "core/text.hpp"
#include "crowns/crown_service.hpp"
#include "http/envelope_text.hpp"
#include "security/rate_limiter.hpp"
#include "sync/push_request.hpp"
#include "sync/result_purge.hpp"
#include "sync/sync_service.hpp"

namespace tarnoveli::server::sync {

namespace {

struct PageAsked {
  long long cursor = 0, limit = max_feed_page;
};

Result<PageAsked> page_asked(const http::Request& request) {
  PageAsked asked;
  if (auto text = request.query("cursor")) {
    auto value = read_whole_number(*text);
    if (!value) return Failure::invalid("cursor 必须是非负整数");
    asked.cursor = *value;
  }
  if (auto text = request.query("limit")) {
    auto value = read_whole_number(*text);
    if (!value || *value < 1) return Failure::invalid("limit 必须是正整数");
    asked.limit = *value;
  }
  return asked;
}

// What the push route keeps. Every push stores its operations' answers for a while: bounding the
// pushes of an account bounds what it can make the server keep, and the purge ends the while.
// After an account's first push of the day the crowns of the periods that ended are settled: the
// rows it wrote are there to judge by, and the device pulls the points with its next turn.
struct PushRoute {
  PushRoute(AppContext& context, std::shared_ptr<SyncService> service)
      : service(std::move(service)),
        limit(context.clock, context.config.pushes_per_minute, 60 * 1000),
        purge(context.db, context.clock, context.config.op_result_days),
        crowns(context.db, context.clock) {}
  std::shared_ptr<SyncService> service;
  security::LocalRateLimiter limit;
  ResultPurge purge;
  crowns::CrownService crowns;
};

}  // namespace

void register_routes(http::Router& router, AppContext& context) {
  auto service = std::make_shared<SyncService>(context.db, context.clock,
                                               context.config.account_storage_limit_bytes());
  using http::Method;

  router.add_signed_in(Method::get, "/sync/status",
                       [service](const http::Request&, const Principal& who) {
                         return http::as_reply(service->status(who.account_id));
                       });

  router.add_signed_in(
      Method::get, "/sync/changes",
      [service](const http::Request& request, const Principal& who, std::optional<long long> head) {
        Result<PageAsked> asked = page_asked(request);
        if (!asked.ok()) return http::fail(asked.failure());
        return http::as_reply(service->changes(who.account_id, asked->cursor, asked->limit, head));
      },
      [service](const http::Request& request,
                const AtOnceCaller& caller) -> std::optional<http::Reply> {
        Result<PageAsked> asked = page_asked(request);
        if (!asked.ok()) return std::nullopt;
        auto page = service->changes_at_once(caller.who.account_id, caller.account_head,
                                             asked->cursor, asked->limit);
        // A page of several pieces is sent chunked, as a worker streams it.
        if (!page || page->size() != 1) return std::nullopt;
        return http::ok_text_reply(page->front());
      });

  // 200 operations of up to 64 KiB each, with room for their envelopes.
  http::RouteOptions push_options;
  push_options.max_body = max_push_operations * (max_payload_bytes + 4096);
  auto pushes = std::make_shared<PushRoute>(context, service);
  router.add_signed_in(
      Method::post, "/sync/push",
      [pushes](const http::Request& request, const Principal& who) {
        if (Status allowed = pushes->limit.take(who.account_id); !allowed.ok())
          return http::fail(allowed.failure());
        Result<std::vector<PushItem>> items = read_push_request(request.body_text());
        if (!items.ok()) return http::fail(items.failure());
        Result<std::string> pushed = pushes->service->push(who.account_id, *items);
        // Not a refusal of the push: the crowns wait for the account's next push.
        if (pushed.ok()) (void)pushes->crowns.settle(who.account_id);
        return http::as_reply(pushed);
      },
      push_options);

  router.add_signed_in(Method::get, "/sync/bootstrap",
                       [service](const http::Request&, const Principal& who) {
                         return http::as_reply(service->bootstrap(who.account_id));
                       });

  router.add_signed_in(
      Method::post, "/users/me/cloud-master",
      [service](const http::Request&, const Principal& who) {
        return http::as_reply(service->record_cloud_master(who.account_id, who.device_id));
      });
}

}  // namespace tarnoveli::server::sync
