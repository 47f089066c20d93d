// Cross-origin access for the shell's page origin and configured browser origins.
#pragma once

#include <httplib.h>

#include <set>
#include <string>
#include <vector>

namespace tarnoveli::server::http {

class Cors {
 public:
  explicit Cors(const std::vector<std::string>& origins);

  bool allowed(const std::string& origin) const { return origins_.count(origin) > 0; }
  // Adds the CORS headers to any answer for an allowed origin.
  void decorate(const httplib::Request& request, httplib::Response& response) const;
  // Answers a preflight: 204, with the allowance only for an allowed origin.
  void preflight(const httplib::Request& request, httplib::Response& response) const;

 private:
  std::set<std::string> origins_;
};

}  // namespace tarnoveli::server::http
