/*
 * Registers the signed-in GET route that turns a child's statistics into an .xlsx download. One
 * StatsExport, built from the context's database, clock and thread count, serves every request
 * through this route, so its export turns are counted across all of them. The handler passes the
 * path id and the period, from and to query values through unchanged; StatsExport::run does all of
 * the checking.
 */
#include "export/routes.hpp"

#include <memory>

#include "export/stats_export.hpp"

namespace tarnoveli::server::exports {

namespace {

// RFC 5987: every byte outside the unreserved set as %XX, so any child name travels safely.
std::string percent_encoded(const std::string& text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half of the byte, then low: a space becomes %20. Each byte of a multibyte UTF-8
      // character is encoded on its own.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string disposition(const std::string& name, const std::string& period) {
  // The quoted filename holds only the period word, and filename* carries the child's name, whose
  // file name already ends in .xlsx.
  return "attachment; filename=\"stats-" + period + ".xlsx\"; filename*=UTF-8''" +
         percent_encoded(name);
}

}  // namespace

void register_routes(http::Router& router, AppContext& context) {
  auto service = std::make_shared<StatsExport>(context.db, context.clock, context.config.threads);
  router.add_signed_in(
      http::Method::get, "/children/{id}/stats/export",
      [service](const http::Request& request, const Principal& who) {
        ExportQuery query{request.param("id"), request.query("period"), request.query("from"),
                          request.query("to")};
        auto file = service->run(who.account_id, query);
        if (!file.ok()) return http::fail(file.failure());
        http::Reply reply;
        reply.body =
            http::TextBody{std::move(file->bytes),
                           "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"};
        // run succeeds only after checking that period is present and one of its four words, so
        // the dereference has a value here.
        reply.headers.push_back({"Content-Disposition", disposition(file->name, *query.period)});
        reply.headers.push_back({"Cache-Control", "no-store"});
        return reply;
      });
}

}  // namespace tarnoveli::server::exports
