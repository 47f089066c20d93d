#include "core/json_reader.hpp"

#include <cmath>
#include <vector>

#include "core/error_codes.hpp"

namespace tarnoveli::server {

namespace {

// The deepest nesting of brackets outside strings; nullopt when a bracket closes nothing, which no
// JSON text does. Exact for every text the parser accepts.
std::optional<std::size_t> bracket_depth(std::string_view text, std::size_t give_up_above) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > give_up_above) return deepest;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return std::nullopt;
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Result<Json> read_json(std::string_view text, std::size_t max_depth) {
  auto depth = bracket_depth(text, max_depth);
  if (!depth) return Failure::of(codes::body_not_json);
  if (*depth > max_depth)
    return Failure::of(codes::body_not_json, "JSON 嵌套超过 " + std::to_string(max_depth) + " 层");
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return Failure::of(codes::body_not_json);
  return value;
}

std::size_t json_depth(const Json& value) {
  // Iterative, so that it is safe on any value.
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> open{{&value, 0}};
  while (!open.empty()) {
    auto [node, depth] = open.back();
    open.pop_back();
    if (!node->is_structured()) continue;
    if (depth + 1 > deepest) deepest = depth + 1;
    for (const Json& child : *node) open.emplace_back(&child, depth + 1);
  }
  return deepest;
}

std::optional<int> whole_within(const Json& value, int low, int high) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  // Written so that NaN fails too.
  if (!(number >= low && number <= high) || std::floor(number) != number) return std::nullopt;
  return static_cast<int>(number);
}

const Json& field(const Json& object, const char* key) {
  static const Json missing;
  auto it = object.find(key);
  return it == object.end() ? missing : *it;
}

}  // namespace tarnoveli::server
