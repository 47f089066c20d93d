// The calendar, in one place: dates as YYYY-MM-DD text and times of day as HH:MM (the forms the
// family rows carry), ISO weeks and weekdays, and the dates and instants of the family time zone
// (the process's local zone, set once at start by use_time_zone).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnoveli::server::calendar {

// Days since 1970-01-01 of a valid YYYY-MM-DD date (its first 10 characters); nullopt otherwise.
std::optional<long> day_number(std::string_view date);
std::string date_of_day_number(long day);

// The date n days after a valid date (before it for negative n); "" for an invalid date.
std::string add_days(std::string_view date, long n);

// The Monday of the week a valid date lies in; "" for an invalid date.
std::string monday_of(std::string_view date);

int weekday(std::string_view date);  // 1 = Monday .. 7 = Sunday, of a valid date

// The Monday of an ISO week: the Monday of 4 January's week, plus (week - 1) weeks.
std::string iso_week_monday(int iso_year, int iso_week);

// Minutes since midnight of HH:MM; a part that is not a number counts as 0.
double hhmm_to_minutes(std::string_view time);

// The local date (YYYY-MM-DD) of an instant in the family time zone.
std::string local_date(std::int64_t epoch_ms);

// The instant of a local date (YYYY-MM-DD) and time of day (HH:MM) in the family time zone;
// nullopt when either is not valid.
std::optional<std::int64_t> local_epoch_ms(const std::string& date, const std::string& time);

// The instant of an ISO 8601 time ("2026-11-02T19:05:00+08:00", "...Z", or without offset in the
// family time zone); nullopt for anything else.
std::optional<std::int64_t> parse_instant_ms(const std::string& text);

}  // namespace tarnoveli::server::calendar
