// Calendar dates as YYYY-MM-DD text and times of day as HH:MM, the forms the family rows carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnoveli::server::family {

// Days since 1970-01-01 of a valid YYYY-MM-DD date (its first 10 characters); nullopt otherwise.
std::optional<long> day_number(std::string_view date);
std::string date_of_day_number(long day);

// The date n days after a valid date (before it for negative n); "" for an invalid date.
std::string add_days(std::string_view date, long n);

// The Monday of the week a valid date lies in; "" for an invalid date.
std::string monday_of(std::string_view date);

// Minutes since midnight of HH:MM; a part that is not a number counts as 0.
double hhmm_to_minutes(std::string_view time);

}  // namespace tarnoveli::server::family
