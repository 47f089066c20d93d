// How far the family's fields may go: the longest names and notes, the points and minutes a row may
// hold, the times of day, the lengths of a request's lists. One table, fixtures/field-limits.json,
// read here (as written out by cmake/field_limits.cmake), by the web UI's forms and by its
// repository, so that no device stores a row this server then refuses for good.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json_reader.hpp"

namespace tarnoveli::server::family {

enum class LimitKind {
  text,   // at most `most` characters after trimming
  whole,  // a whole number from `least` to `most`
  clock,  // HH:MM from 00:00 to 24:00, as minutes from `least` to `most`
  count,  // a list of at most `most` items
};

struct FieldLimit {
  bool row;  // a field of a synced row (the group is its entity type), else of a request
  std::string_view group;  // entity type or request
  std::string_view field;
  LimitKind kind;
  long long least, most;
};

inline constexpr FieldLimit field_limits[] = {
#include "field_limits_table.inc"
};

// The limit of a field; a name the table lacks does not compile where it is used as a constant.
constexpr const FieldLimit& field_limit(std::string_view group, std::string_view field) {
  for (const FieldLimit& limit : field_limits)
    if (limit.group == group && limit.field == field) return limit;
  throw "no such field in fixtures/field-limits.json";
}

// The refusal of the first field of a synced row's payload past its limit, in the field's own name
// ("name 最多 30 个字"); fields of another type than the limit's are left to the readers.
std::optional<std::string> row_field_refusal(std::string_view entity_type, const Json& payload);

}  // namespace tarnoveli::server::family
