#include "platform/json.h"
// One notice of the web UI's reminder plan and the reader of a whole plan from the page's JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnoveli::shell::notify {

struct ScheduledNotice {
  std::string notification_key;
  std::string title;
  std::string body;
  std::int64_t fire_at_ms = 0;
  std::optional<std::string> lesson_id;
  std::optional<std::string> child_id;
  std::optional<std::string> lesson_date;
  std::string fingerprint;
};

struct DecodeError {
  std::string text;  // the reason, without the key and command
};

using DecodedNotices = std::variant<std::vector<ScheduledNotice>, DecodeError>;

// What changed in the plan since the revision `base`: notices added or changed (each replacing the
// held one of its key) and the keys of notices gone; afterwards the plan is named `revision`.
struct PlanChanges {
  std::string base;
  std::string revision;
  std::vector<ScheduledNotice> changed;
  std::vector<std::string> removed;
};

using DecodedKeys = std::variant<std::vector<std::string>, DecodeError>;

// `items`: each element an object (keys in any order, unknown keys ignored) or an array of the
// eight values in order. The first bad element refuses the whole list.
DecodedNotices decode_notices(const platform::Json& items);

// An array of notice keys.
DecodedKeys decode_keys(const platform::Json& keys);

}  // namespace tarnoveli::shell::notify
