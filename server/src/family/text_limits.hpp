// How long the family's names may be, in characters, where they are stored: the web UI's forms
// take the same values (fixtures/text-limits.json holds both sides to them). A name without a bound
// would reach headers, file names and public shares at any length.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tarnoveli::server::family {

struct TextLimit {
  std::string_view entity_type;
  std::string_view field;
  std::size_t most;
};

inline constexpr TextLimit text_limits[] = {
    {"child", "name", 30},
    {"course", "name", 40},
    {"course_category", "name", 20},
    {"lesson", "course_name", 40},
};

inline constexpr std::size_t most_share_title = 100;
inline constexpr std::size_t most_share_description = 500;

// The limit of a field of a synced row, if it has one.
constexpr std::optional<std::size_t> text_limit(std::string_view entity_type,
                                                std::string_view field) {
  for (const TextLimit& limit : text_limits)
    if (limit.entity_type == entity_type && limit.field == field) return limit.most;
  return std::nullopt;
}

}  // namespace tarnoveli::server::family
