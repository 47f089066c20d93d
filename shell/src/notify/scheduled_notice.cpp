/*
 * Reads the page's reminder plan from JSON into ScheduledNotice values, and reads lists of notice
 * keys. Each plan element goes through decode_object or decode_array, and both hand every value to
 * read_field by its position in Field, so the two forms fill the same members with the same type
 * checks. The first failure anywhere returns its DecodeError and drops everything decoded before
 * it.
 */
#include "notify/scheduled_notice.h"

#include <array>

#include "platform/json.h"

namespace tarnoveli::shell::notify {

namespace {

using json = platform::Json;

// Wraps the platform's mismatch text, naming what the value was and what was expected, as a
// DecodeError.
DecodeError invalid_type(const json& value, std::string_view expected) {
  return {platform::invalid_type_text(value, expected)};
}

// The fields in the order of the array form.
enum Field { Key, Title, Body, FireAt, LessonId, ChildId, LessonDate, Fp, FieldCount };
// Indexed by Field, so kNames[FireAt] is "fireAtMs"; this order must stay in step with the enum,
// since the object form finds its fields through it.
constexpr std::array<std::string_view, FieldCount> kNames{
    "notificationKey", "title", "body", "fireAtMs", "lessonId", "childId", "lessonDate", "fp"};

std::optional<DecodeError> read_text(const json& value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.get<std::string>();
  return std::nullopt;
}

// Null clears the optional, so an explicit null and an absent key both leave the field empty; any
// other non-string refuses.
std::optional<DecodeError> read_optional_text(const json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.get<std::string>();
  return std::nullopt;
}

// A JSON integer within the signed 64-bit range; fractions, exponents and larger values refuse.
std::optional<DecodeError> read_i64(const json& value, std::int64_t& out) {
  // Values the library reports as unsigned skip this branch and go to the range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = value.get<std::int64_t>();
    return std::nullopt;
  }
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    // Example: 9223372036854775807 is taken, while 9223372036854775808 refuses as not an "i64".
    if (unsigned_value <= static_cast<std::uint64_t>(INT64_MAX)) {
      out = static_cast<std::int64_t>(unsigned_value);
      return std::nullopt;
    }
  }
  return invalid_type(value, "i64");
}

std::optional<DecodeError> read_field(Field field, const json& value, ScheduledNotice& notice) {
  switch (field) {
    case Key:
      return read_text(value, notice.notification_key);
    case Title:
      return read_text(value, notice.title);
    case Body:
      return read_text(value, notice.body);
    case FireAt:
      return read_i64(value, notice.fire_at_ms);
    case LessonId:
      return read_optional_text(value, notice.lesson_id);
    case ChildId:
      return read_optional_text(value, notice.child_id);
    case LessonDate:
      return read_optional_text(value, notice.lesson_date);
    case Fp:
      return read_text(value, notice.fingerprint);
    // Not reached: both callers pass only indices below FieldCount.
    default:
      return std::nullopt;
  }
}

std::optional<DecodeError> decode_array(const json& element, ScheduledNotice& notice) {
  // Example: a 7-element array refuses as too short and a 9-element one as too long; only exactly
  // eight are read, element i into field i.
  if (element.size() < FieldCount) {
    return DecodeError{"invalid length " + std::to_string(element.size()) +
                       ", expected struct ScheduledNotice with 8 elements"};
  }
  if (element.size() > FieldCount) {
    return DecodeError{"invalid length " + std::to_string(element.size()) +
                       ", expected fewer elements in array"};
  }
  for (int field = 0; field < FieldCount; ++field) {
    if (auto error = read_field(static_cast<Field>(field), element[field], notice)) return error;
  }
  return std::nullopt;
}

std::optional<DecodeError> decode_object(const json& element, ScheduledNotice& notice) {
  std::array<bool, FieldCount> seen{};
  // Unknown keys match no name and are skipped; each known value is type-checked as soon as it is
  // met, so a bad value refuses even when a required field is also missing.
  for (const auto& [key, value] : element.items()) {
    for (int field = 0; field < FieldCount; ++field) {
      if (kNames[field] != key) continue;
      seen[field] = true;
      if (auto error = read_field(static_cast<Field>(field), value, notice)) return error;
    }
  }
  // Only lessonId, childId and lessonDate may be absent; they then keep their empty default.
  for (Field required : {Key, Title, Body, FireAt, Fp}) {
    if (!seen[required])
      return DecodeError{"missing field `" + std::string(kNames[required]) + "`"};
  }
  return std::nullopt;
}

}  // namespace

DecodedNotices decode_notices(const json& items) {
  if (!items.is_array()) return invalid_type(items, "a sequence");
  std::vector<ScheduledNotice> notices;
  notices.reserve(items.size());
  for (const json& element : items) {
    ScheduledNotice notice;
    std::optional<DecodeError> error;
    if (element.is_object()) {
      error = decode_object(element, notice);
    } else if (element.is_array()) {
      error = decode_array(element, notice);
    } else {
      error = invalid_type(element, "struct ScheduledNotice");
    }
    // One bad element refuses the whole list; the notices decoded before it are discarded.
    if (error) return *error;
    notices.push_back(std::move(notice));
  }
  return notices;
}

DecodedKeys decode_keys(const json& keys) {
  if (!keys.is_array()) return invalid_type(keys, "a sequence");
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const json& key : keys) {
    // As with notices, one non-string refuses the whole key list.
    if (!key.is_string()) return invalid_type(key, "a string");
    out.push_back(key.get<std::string>());
  }
  return out;
}

}  // namespace tarnoveli::shell::notify
