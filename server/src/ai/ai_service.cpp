#include "ai/ai_service.hpp"

#include "ai/ai_store.hpp"
#include "ai/job_plan.hpp"
#include "core/calendar.hpp"
#include "core/error_codes.hpp"
#include "core/json_reader.hpp"
#include "security/crypto.hpp"
#include "sync/push_apply.hpp"
#include "sync/sync_store.hpp"
#include "weeks/week_rows_store.hpp"

namespace tarnoveli::server::ai {

namespace {

Failure quota_used_up() { return Failure::of(codes::ai_quota_exceeded); }

Failure child_not_found() { return Failure{FailureKind::not_found, "宝贝不存在"}; }

// A week that has ended is settled: its points stay as they are.
Failure week_gone() { return Failure::invalid("这一周已经过去，不能再排课"); }

// The days of the week already past take no lessons: they could only be missed.
ScheduleProblem from_today(ScheduleProblem problem, const std::string& monday,
                           const std::string& today) {
  for (int d = 1; d <= 7; ++d)
    if (calendar::add_days(monday, d - 1) < today) problem.day_off[d] = true;
  return problem;
}

Json answer_of(const StoredJob& stored) {
  Json body = Json::parse(stored.job, nullptr, false);
  return Json{{"id", stored.id},
              {"status", stored.status},
              {"error", body.is_object() ? body.value("error", Json(nullptr)) : Json(nullptr)},
              {"explain", body.is_object() ? body.value("explain", Json(nullptr)) : Json(nullptr)}};
}

// The draft as the solver stored it; a row with a number out of range is left out, not cast.
std::vector<weeks::LessonInput> draft_lessons(const Json& draft) {
  std::vector<weeks::LessonInput> lessons;
  if (!draft.is_array()) return lessons;
  for (const Json& row : draft) {
    const std::optional<int> day = whole_within(field(row, "week_day"), 1, 7);
    const std::optional<int> minutes = whole_within(field(row, "duration_minutes"), 0, 24 * 60);
    if (!day || !minutes) continue;
    weeks::LessonInput lesson;
    lesson.week_day = *day;
    auto text = [&](const char* key) {
      const Json& value = field(row, key);
      return value.is_string() ? value.get<std::string>() : std::string();
    };
    lesson.course_id = text("course_id");
    lesson.course_name = text("course_name");
    lesson.start_time = text("start_time");
    lesson.end_time = text("end_time");
    lesson.duration_minutes = *minutes;
    lessons.push_back(std::move(lesson));
  }
  return lessons;
}

}  // namespace

Result<Json> AiService::create_job(const std::string& account, const JobRequest& request) {
  const long long now = clock_.now_ms();
  const std::string today = calendar::local_date(now);
  if (calendar::add_days(request.monday, 6) < today) return week_gone();

  // One solver turn per account and a few for the server, taken before anything is counted: a
  // burst of heavy jobs is refused at once instead of taking every worker.
  std::shared_ptr<void> turn = solver_turns_->take(account);
  if (!turn) return Failure::of(codes::ai_busy);

  // The run is counted (its job stored as solving) under the account's lock before the solver
  // runs, so that runs at once cannot pass the daily limit together.
  StoredJob stored{
      security::new_id(), request.child_id, request.monday, "solving", "{}", "[]", now};
  auto child = db_.transaction([&](soci::session& sql) -> Result<std::string> {
    sync::lock_account(sql, account);
    if (runs_on(sql, account, today) >= daily_runs_) return quota_used_up();
    auto name = weeks::child_name(sql, account, request.child_id);
    if (!name) return child_not_found();
    insert_job(sql, account, stored, today);
    return *name;
  });
  if (!child.ok()) return child.failure();

  JobRequest from_now = request;
  from_now.problem = from_today(request.problem, request.monday, today);
  const PlannedJob planned = plan_job(from_now, *child);
  stored.status = planned.status;
  stored.job = Json{{"error", planned.error}, {"explain", planned.explain}}.dump();
  stored.draft = planned.draft.dump();
  Status saved = db_.transaction([&](soci::session& sql) -> Status {
    store_outcome(sql, stored);
    return done();
  });
  if (!saved.ok()) return saved.failure();
  return job_answer(stored.id, stored.status, planned);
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
    // The account's lock before the job and the week are read, so that applies at once take
    // turns, and a second one finds the job applied.
    sync::lock_account(sql, account);
    auto stored = find_job(sql, account, id);
    if (!stored) return Failure{FailureKind::not_found, "排课任务不存在"};
    const Json job = Json::parse(stored->job, nullptr, false);
    if (stored->status == "applied" && job.is_object() && job.contains("week_plan_id")) {
      Json answer = answer_of(*stored);
      answer["week_plan_id"] = job["week_plan_id"];
      answer["week_start_date"] = stored->week_monday;
      return answer;
    }
    if (stored->status != "ready" || now - stored->created_at > draft_lifetime_ms)
      return Failure::of(codes::ai_job_invalid);
    const std::string today = calendar::local_date(now);
    if (calendar::add_days(stored->week_monday, 6) < today) return week_gone();
    const weeks::WeekRows rows = weeks::load_week_rows(sql, account);
    if (!rows.family.child(stored->child_id)) return child_not_found();
    auto write = weeks::replace_week(rows, stored->child_id, stored->week_monday, today,
                                     draft_lessons(Json::parse(stored->draft, nullptr, false)),
                                     "ai", stored->id, security::new_id);
    if (!write.ok()) return write.failure();
    sync::push_server_operations(sql, account, std::move(write->operations));
    Json applied = job.is_object() ? job : Json::object();
    applied["week_plan_id"] = write->plan_id;
    stored->status = "applied";
    stored->job = applied.dump();
    store_outcome(sql, *stored);
    Json answer = answer_of(*stored);
    answer["week_plan_id"] = write->plan_id;
    answer["week_start_date"] = stored->week_monday;
    return answer;
  });
}

Result<Json> AiService::quota(const std::string& account) {
  const std::string today = calendar::local_date(clock_.now_ms());
  return db_.with_session([&](soci::session& sql) -> Result<Json> {
    const int used = runs_on(sql, account, today);
    return Json{{"remaining", std::max(0, daily_runs_ - used)}, {"limit", daily_runs_}};
  });
}

}  // namespace tarnoveli::server::ai
