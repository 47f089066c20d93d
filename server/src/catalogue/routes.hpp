// The video-series recommendation route under /api/v1.
#pragma once

#include "catalogue/catalogue.hpp"
#include "http/router.hpp"

namespace tarnoveli::server::catalogue {

// The catalogue outlives the router.
void register_routes(http::Router& router, const Catalogue& catalogue);

}  // namespace tarnoveli::server::catalogue
