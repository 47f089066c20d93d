// A request target ("/path?key=value") split into its percent-decoded path and query pairs.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnoveli::server::http {

struct Target {
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
};

// "%41" becomes "A"; in the query "+" is a space too; a malformed escape stays as it is. An
// absolute-form target ("http://host/path") is read as its path and query.
Target parse_target(std::string_view target);

}  // namespace tarnoveli::server::http
