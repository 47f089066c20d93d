// The market and competition endpoints under /schedule-market.
#pragma once

#include "app_context.hpp"
#include "http/router.hpp"

namespace tarnoveli::server::market {

void register_routes(http::Router& router, AppContext& context);

}  // namespace tarnoveli::server::market
