// One way to tell the operator what went wrong where no request can be answered with it: a line
// "tarnoveli-server: <where>: <what>" on the standard error.
#pragma once

#include <string_view>

namespace tarnoveli::server {

// Whole lines, also when several threads report at once.
void report(std::string_view where, std::string_view what);

}  // namespace tarnoveli::server
