#include "http/cors.hpp"

#include "config/config.hpp"

namespace tarnoveli::server::http {

Cors::Cors(const std::vector<std::string>& origins) : origins_(origins.begin(), origins.end()) {
  origins_.insert(shell_origin);
}

void Cors::decorate(const httplib::Request& request, httplib::Response& response) const {
  response.set_header("Vary", "Origin");
  std::string origin = request.get_header_value("Origin");
  if (origin.empty() || !allowed(origin)) return;
  response.set_header("Access-Control-Allow-Origin", origin);
  response.set_header("Access-Control-Expose-Headers", "Content-Disposition");
}

void Cors::preflight(const httplib::Request& request, httplib::Response& response) const {
  response.status = 204;
  std::string origin = request.get_header_value("Origin");
  if (origin.empty() || !allowed(origin)) return;
  response.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  response.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
  response.set_header("Access-Control-Max-Age", "600");
}

}  // namespace tarnoveli::server::http
