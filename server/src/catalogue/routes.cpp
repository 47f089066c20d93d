/*
 * Registers the signed-in GET /bilibili/recommend route, which trims the course_name query,
 * matches it against the catalogue and answers an items array holding id, url, title and up_name
 * for each matched series.
 */
#include "catalogue/routes.hpp"

#include "core/text.hpp"

namespace tarnoveli::server::catalogue {

void register_routes(http::Router& router, const Catalogue& catalogue) {
  router.add_signed_in(http::Method::get, "/bilibili/recommend",
                       [&catalogue](const http::Request& request, const Principal&) -> http::Reply {
                         std::string name = trim(request.query("course_name").value_or(""));
                         // A missing course_name and a blank one both trim to empty and are
                         // refused before any matching.
                         if (name.empty()) return http::fail(Failure::invalid("缺少课程名称"));
                         Json items = Json::array();
                         // match is called with its default limit, so at most 20 series are
                         // answered, in catalogue order.
                         for (const Series& series : catalogue.match(name)) {
                           items.push_back({{"id", series.id_json},
                                            {"url", series.url},
                                            {"title", series.title},
                                            {"up_name", series.up_name}});
                         }
                         return http::ok({{"items", items}});
                       });
}

}  // namespace tarnoveli::server::catalogue
