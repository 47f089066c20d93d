/*
 * Builds the set of allowed browser origins from the configured list plus shell_origin, and adds
 * CORS headers to answers and to preflights only when the request's Origin is in that set.
 */
#include "http/cors.hpp"

#include "config/config.hpp"

namespace tarnoveli::server::http {

Cors::Cors(const std::vector<std::string>& origins) : origins_(origins.begin(), origins.end()) {
  origins_.insert(shell_origin);
}

void Cors::decorate(const std::string& origin, Reply& reply) const {
  // Vary: Origin goes on every answer, allowed or not, so a cache keeps answers for different
  // origins apart.
  reply.headers.emplace_back("Vary", "Origin");
  if (origin.empty() || !allowed(origin)) return;
  reply.headers.emplace_back("Access-Control-Allow-Origin", origin);
  reply.headers.emplace_back("Access-Control-Expose-Headers", "Content-Disposition");
}

Reply Cors::preflight(const std::string& origin) const {
  Reply reply;
  reply.status = 204;
  if (origin.empty() || !allowed(origin)) return reply;
  reply.headers.emplace_back("Access-Control-Allow-Methods",
                             "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  reply.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
  reply.headers.emplace_back("Access-Control-Max-Age", "600");
  return reply;
}

}  // namespace tarnoveli::server::http
