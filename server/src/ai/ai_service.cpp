#include "ai/ai_service.hpp"

#include "ai/ai_store.hpp"
#include "ai/job_plan.hpp"
#include "ai/job_request.hpp"
#include "security/crypto.hpp"
#include "sync/server_push.hpp"
#include "weeks/dates.hpp"
#include "weeks/family_store.hpp"

namespace tarnoveli::server::ai {

namespace {

Failure named(FailureKind kind, std::string code, std::string message) {
  Failure failure{kind, std::move(message)};
  failure.named_code = std::move(code);
  return failure;
}

Failure quota_used_up() {
  return named(FailureKind::too_many, "AI_QUOTA_EXCEEDED", "今日 AI 排课次数已用完，明天再来试试");
}

Failure child_not_found() { return Failure{FailureKind::not_found, "宝贝不存在"}; }

Json answer_of(const StoredJob& stored) {
  Json body = Json::parse(stored.job, nullptr, false);
  return Json{{"id", stored.id},
              {"status", stored.status},
              {"error", body.is_object() ? body.value("error", Json(nullptr)) : Json(nullptr)},
              {"explain", body.is_object() ? body.value("explain", Json(nullptr)) : Json(nullptr)}};
}

std::vector<weeks::LessonInput> draft_lessons(const Json& draft) {
  std::vector<weeks::LessonInput> lessons;
  for (const Json& row : draft) {
    weeks::LessonInput lesson;
    lesson.week_day = row.value("week_day", 0);
    lesson.course_id = row["course_id"].is_string() ? row["course_id"].get<std::string>() : "";
    lesson.course_name = row.value("course_name", std::string());
    lesson.start_time = row.value("start_time", std::string());
    lesson.end_time = row.value("end_time", std::string());
    lesson.duration_minutes = row.value("duration_minutes", 0);
    lessons.push_back(std::move(lesson));
  }
  return lessons;
}

}  // namespace

Result<Json> AiService::create_job(const std::string& account, const Json& body) {
  auto request = read_job_request(body);
  if (!request.ok()) return request.failure();
  const long long now = clock_.now_ms();
  const std::string today = weeks::local_date(now);

  // The child's name for the summary, and an early refusal before the solver runs.
  auto child = db_.with_session([&](soci::session& sql) -> Result<std::string> {
    if (runs_on(sql, account, today) >= daily_runs_) return quota_used_up();
    auto name = weeks::child_name(sql, account, request->child_id);
    if (!name) return child_not_found();
    return *name;
  });
  if (!child.ok()) return child.failure();

  const PlannedJob planned = plan_job(*request, *child);
  StoredJob stored{security::new_id(),
                   request->child_id,
                   request->monday,
                   planned.status,
                   Json{{"error", planned.error}, {"explain", planned.explain}}.dump(),
                   planned.draft.dump(),
                   now};
  return db_.transaction([&](soci::session& sql) -> Result<Json> {
    // Counted again under the write lock, so parallel runs cannot pass the limit together.
    if (runs_on(sql, account, today) >= daily_runs_) return quota_used_up();
    insert_job(sql, account, stored, today);
    return job_answer(stored.id, stored.status, planned);
  });
}

Result<Json> AiService::job(const std::string& account, const std::string& id) {
  return db_.with_session([&](soci::session& sql) -> Result<Json> {
    auto stored = find_job(sql, account, id);
    if (!stored) return Failure{FailureKind::not_found, "排课任务不存在"};
    return answer_of(*stored);
  });
}

Result<Json> AiService::apply_job(const std::string& account, const std::string& id) {
  const long long now = clock_.now_ms();
  return db_.transaction([&](soci::session& sql) -> Result<Json> {
    auto stored = find_job(sql, account, id);
    if (!stored) return Failure{FailureKind::not_found, "排课任务不存在"};
    if (stored->status != "ready" || now - stored->created_at > draft_lifetime_ms)
      return named(FailureKind::conflict, "AI_JOB_INVALID", "草稿已过期，请重新生成");
    const weeks::WeekRows rows = weeks::load_week_rows(sql, account);
    if (!rows.family.child(stored->child_id)) return child_not_found();
    auto write =
        weeks::replace_week(rows, stored->child_id, stored->week_monday,
                            draft_lessons(Json::parse(stored->draft)), "ai", security::new_id);
    if (!write.ok()) return write.failure();
    sync::push_server_operations(sql, account, std::move(write->operations));
    set_job_status(sql, id, "applied");
    stored->status = "applied";
    Json answer = answer_of(*stored);
    answer["week_plan_id"] = write->plan_id;
    answer["week_start_date"] = stored->week_monday;
    return answer;
  });
}

Result<Json> AiService::quota(const std::string& account) {
  const std::string today = weeks::local_date(clock_.now_ms());
  return db_.with_session([&](soci::session& sql) -> Result<Json> {
    const int used = runs_on(sql, account, today);
    return Json{{"remaining", std::max(0, daily_runs_ - used)}, {"limit", daily_runs_}};
  });
}

}  // namespace tarnoveli::server::ai
