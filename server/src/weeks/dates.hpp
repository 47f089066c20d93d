// What the server-written weeks and the periods need of the calendar beyond the family rules'
// dates: the family-time-zone date of an instant, ISO weeks, weekdays and ISO 8601 instants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarnoveli::server::weeks {

// The date of an instant in the process's local zone (the family time zone).
std::string local_date(std::int64_t epoch_ms);

int weekday(const std::string& date);  // 1 = Monday .. 7 = Sunday, of a valid date

// The Monday of an ISO week: the Monday of 4 January's week, plus (week - 1) weeks.
std::string iso_week_monday(int iso_year, int iso_week);

// The instant of an ISO 8601 time ("2026-11-02T19:05:00+08:00", "...Z", or without offset in the
// local zone); nullopt for anything else.
std::optional<std::int64_t> parse_instant_ms(const std::string& text);

}  // namespace tarnoveli::server::weeks
