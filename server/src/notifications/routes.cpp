/*
 * Serves the signed-in caller's own notification inbox over HTTP. A single Inbox is built over the
 * app's database and clock and shared by all four handlers. Each handler acts only on the
 * authenticated account id and never on one taken from the request. Listing validates an optional
 * page size first; the read and read-all handlers pass the Inbox result straight to the reply.
 */
#include "notifications/routes.hpp"

#include <memory>

#include "core/text.hpp"
#include "notifications/inbox.hpp"

namespace tarnoveli::server::notifications {

namespace {

// page_size: 1 to 100 decimal digits' worth; absent means the default.
Result<int> page_size_of(const http::Request& request) {
  // A missing parameter falls back to the default size. Text that is not a whole number, or is
  // outside 1 to max_page_size, is an invalid-input failure and is not clamped.
  const auto text = request.query("page_size");
  if (!text) return default_page_size;
  const std::optional<long long> value = read_whole_number(*text);
  if (!value || *value < 1 || *value > max_page_size)
    return Failure::invalid("page_size 必须是 1 到 100 的整数");
  // The cast is safe in range because the value has already been checked against max_page_size.
  return static_cast<int>(*value);
}

}  // namespace

void register_routes(http::Router& router, AppContext& context) {
  // Held in a shared_ptr so that every handler lambda keeps the same Inbox alive for as long as
  // the router holds it.
  auto inbox = std::make_shared<Inbox>(context.db, context.clock);
  using http::Method;

  router.add_signed_in(Method::get, "/notifications",
                       [inbox](const http::Request& request, const Principal& who) {
                         auto size = page_size_of(request);
                         if (!size.ok()) return http::fail(size.failure());
                         return http::as_reply(inbox->page(who.account_id, size.value()));
                       });
  router.add_signed_in(Method::get, "/notifications/unread",
                       [inbox](const http::Request&, const Principal& who) {
                         return http::as_reply(inbox->unread(who.account_id));
                       });
  router.add_signed_in(Method::post, "/notifications/read-all",
                       [inbox](const http::Request&, const Principal& who) {
                         return http::reply(inbox->read_all(who.account_id));
                       });
  router.add_signed_in(Method::post, "/notifications/{id}/read",
                       [inbox](const http::Request& request, const Principal& who) {
                         // The notice id comes from the path, but the account id from the session,
                         // so a caller can mark only their own notices read.
                         return http::reply(inbox->read(who.account_id, request.param("id")));
                       });
}

}  // namespace tarnoveli::server::notifications
