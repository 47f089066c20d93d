/*
 * Checks a row payload against the field_limits table. Each row limit whose group matches the
 * entity type is tested on its field if the payload has that field. The first refusal found is
 * returned as a message. A missing field, or a value of a JSON type other than the limit's kind
 * expects, passes. Only a value of the expected type that breaks its limit is refused.
 */
#include "family/field_limits.hpp"

#include <cmath>

#include "core/text.hpp"

namespace tarnoveli::server::family {

namespace {

// Minutes since midnight of an HH:MM time, 24:00 included (a lesson may end at midnight).
std::optional<long long> limit_clock_minutes(const std::string& time) {
  if (time.size() != 5 || time[2] != ':') return std::nullopt;
  for (std::size_t i : {0U, 1U, 3U, 4U})
    if (time[i] < '0' || time[i] > '9') return std::nullopt;
  const int hours = (time[0] - '0') * 10 + (time[1] - '0');
  const int minutes = (time[3] - '0') * 10 + (time[4] - '0');
  // 24:00 is allowed but 24:01 and 25:00 are not. Hours need no separate bound because the total
  // caps them.
  if (minutes > 59 || hours * 60 + minutes > 24 * 60) return std::nullopt;
  return hours * 60 + minutes;
}

std::optional<std::string> limit_refusal(const FieldLimit& limit, const Json& value) {
  const std::string name(limit.field);
  switch (limit.kind) {
    case LimitKind::text: {
      if (!value.is_string()) return std::nullopt;
      // Counted in code points after trimming, so surrounding spaces are free. Text for which
      // utf8_code_points gives no count passes.
      auto characters = utf8_code_points(trim(value.get_ref<const std::string&>()));
      if (characters && static_cast<long long>(characters->size()) > limit.most)
        return name + " 最多 " + std::to_string(limit.most) + " 个字";
      return std::nullopt;
    }
    case LimitKind::whole: {
      if (!value.is_number()) return std::nullopt;
      const double number = value.get<double>();
      // The number must have no fraction: 3.0 passes and 3.5 does not, as does anything outside
      // least..most.
      if (std::floor(number) != number || number < static_cast<double>(limit.least) ||
          number > static_cast<double>(limit.most))
        return name + " 需为 " + std::to_string(limit.least) + " 到 " + std::to_string(limit.most) +
               " 的整数";
      return std::nullopt;
    }
    case LimitKind::clock:
      if (!value.is_string() || limit_clock_minutes(value.get_ref<const std::string&>()))
        return std::nullopt;
      return name + " 需为 HH:MM 格式的时间";
    case LimitKind::count:
      if (value.is_array() && static_cast<long long>(value.size()) > limit.most)
        return name + " 最多 " + std::to_string(limit.most) + " 项";
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> row_field_refusal(std::string_view entity_type, const Json& payload) {
  for (const FieldLimit& limit : field_limits) {
    if (!limit.row || limit.group != entity_type) continue;
    auto it = payload.find(std::string(limit.field));
    if (it == payload.end()) continue;
    // Limits are tried in table order, and the first refusal ends the check.
    if (auto refused = limit_refusal(limit, *it)) return refused;
  }
  return std::nullopt;
}

}  // namespace tarnoveli::server::family
