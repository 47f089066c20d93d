/*
 * Binds the schedule-market endpoints to one MarketService that all handlers share. Each handler
 * checks the shape of the request: the limit query, single body text fields, or a whole share body
 * through read_share_input. It then passes the signed-in account id and the path parameters to the
 * service, and turns the service's Result into a reply with http::as_reply, or into a refusal with
 * http::fail. Every route is added with add_signed_in, so each handler receives a Principal; the
 * list and by-code handlers ignore it. Only share creation gets a larger body bound.
 */
#include "market/routes.hpp"

#include <memory>

#include "market/market_service.hpp"
#include "market/share_input.hpp"

namespace tarnoveli::server::market {

namespace {

// 1 to 100, 50 when not given; anything else answers 400.
std::optional<int> list_limit(const http::Request& request) {
  // When the query has no limit the default applies, but a limit given with an empty or
  // non-numeric value is refused.
  auto text = request.query("limit");
  if (!text) return 50;
  // At most three digits, so stoi cannot overflow. For example, "50" gives 50, "007" gives 7, and
  // "1000", "-5" and "5a" are refused here.
  if (text->empty() || text->size() > 3 ||
      text->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int value = std::stoi(*text);
  // Catches "0", "000" and 101 to 999, which pass the digit check.
  if (value < 1 || value > 100) return std::nullopt;
  return value;
}

// A text field of a request body; `refusal` when it is missing or not text (or empty, where empty
// is refused too).
Result<std::string> text_field(const Json& body, const char* name, bool may_be_empty,
                               const char* refusal) {
  // A body that is not an object, or lacks the field, is read as a null Json, so it fails the
  // string check below and gets the same refusal as a wrong type.
  const Json& field = body.is_object() && body.contains(name) ? body[name] : Json();
  if (!field.is_string() || (!may_be_empty && field.get<std::string>().empty()))
    return Failure::invalid(refusal);
  return field.get<std::string>();
}

}  // namespace

void register_routes(http::Router& router, AppContext& context) {
  // Made once and captured by value in every lambda, so the service outlives this function for as
  // long as the router keeps the handlers.
  auto service = std::make_shared<MarketService>(context.db, context.clock);
  using http::Method;
  using http::Request;

  router.add_signed_in(Method::get, "/schedule-market/shares",
                       [service](const Request& request, const Principal&) {
                         auto limit = list_limit(request);
                         if (!limit) return http::fail(Failure::invalid("limit 需要是 1 到 100"));
                         return http::as_reply(service->list(*limit));
                       });
  router.add_signed_in(Method::get, "/schedule-market/shares/by-code/{code}",
                       [service](const Request& request, const Principal&) {
                         return http::as_reply(service->by_code(request.param("code")));
                       });
  router.add_signed_in(Method::get, "/schedule-market/shares/{id}",
                       [service](const Request& request, const Principal& who) {
                         return http::as_reply(service->share(who.account_id, request.param("id")));
                       });
  // A snapshot of up to 100 lessons with their links.
  http::RouteOptions share_options;
  // Applies only to the share POST below; the other routes keep the router's default body bound.
  share_options.max_body = 512 * 1024;
  router.add_signed_in(
      Method::post, "/schedule-market/shares",
      [service](const Request& request, const Principal& who) {
        Result<ShareInput> input = read_share_input(request.body().json());
        if (!input.ok()) return http::fail(input.failure());
        return http::as_reply(service->create(who.account_id, *input));
      },
      share_options);
  router.add_signed_in(Method::post, "/schedule-market/shares/{id}/like",
                       [service](const Request& request, const Principal& who) {
                         return http::as_reply(service->like(who.account_id, request.param("id")));
                       });
  router.add_signed_in(Method::post, "/schedule-market/redeem",
                       [service](const Request& request, const Principal& who) {
                         // An empty share code passes here (may_be_empty is true); deciding what
                         // an empty or unknown code means is left to the service.
                         auto code =
                             text_field(request.body().json(), "share_code", true, "请输入分享码");
                         if (!code.ok()) return http::fail(code.failure());
                         return http::as_reply(service->redeem(who.account_id, *code));
                       });
  router.add_signed_in(
      Method::post, "/schedule-market/redemptions/{id}/link-plan",
      [service](const Request& request, const Principal& who) {
        // Unlike share_code, an empty child_id is refused before the service is called.
        auto child = text_field(request.body().json(), "child_id", false, "请选择宝贝");
        if (!child.ok()) return http::fail(child.failure());
        return http::as_reply(service->link_plan(who.account_id, request.param("id"), *child));
      });
  router.add_signed_in(
      Method::get, "/schedule-market/shares/{id}/leaderboard",
      [service](const Request& request, const Principal& who) {
        // A request without a period is treated as weekly; other values go to the service
        // unchecked.
        return http::as_reply(service->leaderboard(who.account_id, request.param("id"),
                                                   request.query("period").value_or("weekly")));
      });
  router.add_signed_in(Method::post, "/schedule-market/shares/{id}/exit",
                       [service](const Request& request, const Principal& who) {
                         return http::as_reply(service->exit(who.account_id, request.param("id")));
                       });
  router.add_signed_in(
      Method::get, "/schedule-market/plans/{id}/status",
      [service](const Request& request, const Principal& who) {
        return http::as_reply(service->plan_status(who.account_id, request.param("id")));
      });
}

}  // namespace tarnoveli::server::market
