/*
 * Registers nothing on the router; both arguments go unused.
 */
#include "users/routes.hpp"

namespace tarnoveli::server::users {

void register_routes(http::Router& router, AppContext& context) {
  (void)router;
  (void)context;
}

}  // namespace tarnoveli::server::users
