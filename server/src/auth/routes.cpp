#include "auth/routes.hpp"

#include "auth/crypto.hpp"
#include "auth/sessions.hpp"

#include <memory>

namespace tarnoveli::server::auth {

void register_routes(http::Router& router, AppContext& context) {
  auto sessions = std::make_shared<Sessions>(context.db, context.config, context.clock);
  router.set_authenticator([sessions](const std::string& token, const http::Request&) {
    return sessions->authenticate(token);
  });
}

}  // namespace tarnoveli::server::auth
