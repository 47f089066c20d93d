/*
 * Registers the four signed-in AI scheduling endpoints, all sharing one AiService built from the
 * context's database, clock, ai_daily_runs and threads settings. Each handler passes the caller's
 * account id and any path id to the service and turns its result into a reply.
 */
#include "ai/routes.hpp"

#include <memory>

#include "ai/ai_service.hpp"
#include "ai/job_request.hpp"

namespace tarnoveli::server::ai {

void register_routes(http::Router& router, AppContext& context) {
  // Held by shared_ptr and captured by value in each lambda, so one service outlives this function
  // and serves every route.
  auto service = std::make_shared<AiService>(context.db, context.clock,
                                             context.config.ai_daily_runs, context.config.threads);
  using http::Method;

  router.add_signed_in(Method::post, "/ai/schedule-jobs",
                       [service](const http::Request& request, const Principal& who) {
                         // A body that fails reading is answered with its first field failure
                         // before the service is reached.
                         Result<JobRequest> job = read_job_request(request.body().json());
                         if (!job.ok()) return http::fail(job.failure());
                         return http::as_reply(service->create_job(who.account_id, *job));
                       });
  router.add_signed_in(Method::get, "/ai/schedule-jobs/{id}",
                       [service](const http::Request& request, const Principal& who) {
                         return http::as_reply(service->job(who.account_id, request.param("id")));
                       });
  router.add_signed_in(
      Method::post, "/ai/schedule-jobs/{id}/apply",
      [service](const http::Request& request, const Principal& who) {
        return http::as_reply(service->apply_job(who.account_id, request.param("id")));
      });
  router.add_signed_in(Method::get, "/ai/quota",
                       [service](const http::Request&, const Principal& who) {
                         return http::as_reply(service->quota(who.account_id));
                       });
}

}  // namespace tarnoveli::server::ai
