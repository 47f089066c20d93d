// Cross-origin access for the shell's page origin and configured browser origins.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "http/envelope.hpp"

namespace tarnoveli::server::http {

class Cors {
 public:
  explicit Cors(const std::vector<std::string>& origins);

  bool allowed(const std::string& origin) const { return origins_.count(origin) > 0; }
  // Adds the CORS headers to any answer for an allowed origin.
  void decorate(const std::string& origin, Reply& reply) const;
  // Answers a preflight: 204, with the allowance only for an allowed origin.
  Reply preflight(const std::string& origin) const;

 private:
  std::set<std::string> origins_;
};

}  // namespace tarnoveli::server::http
