/*
 * Wires the sign-in HTTP routes to one AuthService and one Sessions object; the router's token
 * check uses that same Sessions, so handlers and authentication share the database, clock and
 * configuration. Each public handler reads its fields from the request body and builds the
 * service's input. It passes the client address for the per-address limits and turns the service's
 * Result into a reply, shaping successful sign-ins with auth_result. Only logout-all needs a
 * signed-in caller, and it gets that caller's Principal from the router.
 */
#include "auth/routes.hpp"

#include <memory>

#include "auth/service.hpp"
#include "core/error_codes.hpp"
#include "core/text.hpp"
#include "security/crypto.hpp"

namespace tarnoveli::server::auth {

namespace {

// An id longer than this is refused with device_id_too_long rather than cut.
constexpr std::size_t longest_device_id = 200;
constexpr std::size_t device_name_length = 100;

// The platform is read from the device's name, else from the request's user agent: the desktop
// shell names itself by product and machine, which says nothing of the system.
devices::DeviceInfo device_of(const http::Request& request, const http::Body& body) {
  devices::DeviceInfo device;
  device.device_id = trim(body.optional_text("device_id").value_or(""));
  if (device.device_id.size() > longest_device_id)
    throw http::RequestError{Failure::of(codes::device_id_too_long)};
  // A client that sends no id gets a fresh one on every sign-in, prefixed so it is told apart from
  // ids the client chose.
  if (device.device_id.empty()) device.device_id = "server-" + security::new_id();
  // Unlike the id, an overlong name is cut to device_name_length rather than refused.
  device.device_name =
      utf8_prefix(body.optional_text("device_name").value_or(""), device_name_length);
  device.platform = devices::platform_of(device.device_name);
  if (device.platform.empty()) device.platform = devices::platform_of(request.header("User-Agent"));
  return device;
}

// The body answered by register, login and refresh: both raw tokens, which are stored only as
// hashes, and the account's user JSON.
Json auth_result(const SignedIn& signed_in) {
  Json data = Json::object();
  data["access_token"] = signed_in.tokens.access_token;
  data["refresh_token"] = signed_in.tokens.refresh_token;
  data["user"] = accounts::user_json(signed_in.account);
  return data;
}

}  // namespace

void register_routes(http::Router& router, AppContext& context) {
  // Held by shared pointer because each lambda below keeps its own copy for as long as the router
  // keeps the lambda.
  auto sessions = std::make_shared<Sessions>(context.db, context.config, context.clock);
  auto service = std::make_shared<AuthService>(context.db, context.clock, context.mailer, sessions);

  // The first callback answers an access token outright. The second gets the wait flag and may
  // answer std::nullopt, leaving the first to answer.
  router.set_authenticator(
      [sessions](const std::string& token, const http::Request&) {
        return sessions->authenticate(token);
      },
      [sessions](const std::string& token, bool wait) {
        return sessions->authenticate_at_once(token, wait);
      });

  router.add(http::Method::post, "/auth/register", [service](const http::Request& request) {
    http::Body body = request.body();
    // Password and parent PIN are not trimmed, so leading or trailing spaces stay part of the
    // secret; the other fields are trimmed.
    RegisterInput input{trim(body.text("username")),   body.text("password"),
                        trim(body.text("email")),      trim(body.text("phone")),
                        trim(body.text("email_code")), body.text("parent_pin"),
                        device_of(request, body)};
    return http::reply(service->register_account(input, request.client_address()), auth_result);
  });

  router.add(http::Method::post, "/auth/login", [service](const http::Request& request) {
    http::Body body = request.body();
    // The identifier is passed as typed; the service trims and lower-cases it only for its
    // rate-limit key. A missing refresh token becomes empty, which holds_refresh_token treats as
    // no token.
    LoginInput input{body.text("identifier"), body.text("password"), device_of(request, body),
                     body.optional_text("refresh_token").value_or("")};
    return http::reply(service->login(input, request.client_address()), auth_result);
  });

  router.add(http::Method::post, "/auth/refresh", [service](const http::Request& request) {
    http::Body body = request.body();
    return http::reply(service->refresh(body.text("refresh_token")), auth_result);
  });

  router.add(http::Method::post, "/auth/email-code", [service](const http::Request& request) {
    http::Body body = request.body();
    // The purpose is checked by the service, which accepts only "register".
    return http::reply(service->send_register_code(body.text("purpose"), trim(body.text("email")),
                                                   request.client_address()));
  });

  router.add(http::Method::post, "/auth/password/forgot", [service](const http::Request& request) {
    http::Body body = request.body();
    return http::reply(service->forgot_password(body.text("identifier"), request.client_address()));
  });

  router.add(http::Method::post, "/auth/password/reset", [service](const http::Request& request) {
    http::Body body = request.body();
    // The code is passed untrimmed; the service trims it before comparing.
    return http::reply(service->reset_password(body.text("identifier"), body.text("code"),
                                               body.text("new_password"),
                                               request.client_address()));
  });

  // add_signed_in hands the handler the caller's Principal, so this route ends every session of
  // the caller's own account, the current one included.
  router.add_signed_in(http::Method::post, "/auth/logout-all",
                       [service](const http::Request&, const Principal& who) {
                         return http::reply(service->logout_all(who));
                       });
}

}  // namespace tarnoveli::server::auth
