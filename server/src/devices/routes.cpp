#include "devices/routes.hpp"

namespace tarnoveli::server::devices {

void register_routes(http::Router& router, AppContext& context) {
  (void)router;
  (void)context;
}

}  // namespace tarnoveli::server::devices
