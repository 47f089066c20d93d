// What every area's routes are handed when they register: the server's settings and shared
// services. It outlives every request and knows nothing of HTTP.
#pragma once

#include "config/config.hpp"
#include "core/clock.hpp"
#include "mail/mailer.hpp"
#include "store/database.hpp"

namespace tarnoveli::server {

struct AppContext {
  const Config& config;
  store::Database& db;
  const Clock& clock;
  mail::Mailer& mailer;
};

}  // namespace tarnoveli::server
