// The video-series recommendation route under /api/v1.
#pragma once

#include "bilibili/catalogue.hpp"
#include "http/router.hpp"

namespace tarnoveli::server::bilibili {

// The catalogue outlives the router.
void register_routes(http::Router& router, const Catalogue& catalogue);

}  // namespace tarnoveli::server::bilibili
