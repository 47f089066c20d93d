// GET /children/{id}/stats/export: the statistics of one child as an .xlsx download.
#pragma once

#include "app_context.hpp"
#include "http/router.hpp"

namespace tarnoveli::server::exports {

void register_routes(http::Router& router, AppContext& context);

}  // namespace tarnoveli::server::exports
