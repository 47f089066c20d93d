/*
 * Carries out the market's requests, each inside one database session or transaction, reading and
 * writing through the market store and the account's week rows. link_plan writes a share's
 * snapshot into a child's current week, hands the resulting operations to
 * sync::push_server_operations, and saves an entry for that week. The entry holds a fingerprint of
 * the lessons from the day of joining on. current compares that fingerprint with the week as it
 * now stands; on a change it takes the entry out of the competition and writes this to the store,
 * before leaderboard or plan_status use it.
 */
#include "market/market_service.hpp"

#include <sodium.h>

#include <map>

#include "core/calendar.hpp"
#include "core/text.hpp"
#include "market/leaderboard.hpp"
#include "market/market_store.hpp"
#include "security/crypto.hpp"
#include "sync/push_apply.hpp"
#include "sync/sync_store.hpp"
#include "weeks/week_rows_store.hpp"

namespace tarnoveli::server::market {

namespace {

// Requests naming a share, code, redemption or child that is not there answer with a not-found
// failure.
Failure missing(std::string message) { return Failure{FailureKind::not_found, std::move(message)}; }

// Letters and digits that cannot be read one for another.
std::string new_share_code() {
  // The alphabet holds 32 characters, so six draws give 32^6, about 1.07 billion, codes. sizeof
  // less one leaves out the terminating NUL, so each index is drawn evenly from 0 to 31.
  static constexpr char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string code;
  for (int i = 0; i < 6; ++i) code += alphabet[randombytes_uniform(sizeof alphabet - 1)];
  return code;
}

std::string normal_code(const std::string& code) {
  // Codes are compared after trimming and with ASCII letters in upper case, so a code typed in
  // lower case still matches.
  std::string out = trim(code);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

Json share_item(const ShareRow& share) {
  // The public view of a share leaves out the owner's account and the snapshot; a missing grade is
  // sent as null.
  return Json{{"id", share.id},
              {"share_code", share.share_code},
              {"title", share.title},
              {"description", share.description},
              {"grade", share.grade ? Json(*share.grade) : Json(nullptr)},
              {"lesson_count", share.lesson_count},
              {"like_count", share.like_count}};
}

// A share applies to a week from the day it was put to use; the days before keep the family's own
// lessons and are no part of the share's content.
std::vector<family::LessonInput> plan_content(const family::FamilyRows& rows,
                                              const std::string& plan_id,
                                              const std::string& from_date) {
  std::vector<family::LessonInput> content;
  for (const family::Lesson& l : rows.lessons) {
    // Dates compare as YYYY-MM-DD strings, so lessons dated before from_date are left out.
    if (l.week_plan_id != plan_id || l.lesson_date < from_date) continue;
    content.push_back(family::LessonInput{l.id, l.course_id, l.course_name, l.week_day,
                                          l.start_time, l.end_time, l.duration_minutes, l.points});
  }
  return content;
}

std::vector<family::LessonInput> written_content(const weeks::WeekWrite& write) {
  std::vector<family::LessonInput> content;
  // Keeps the written lessons from write.first_day on. Their fingerprint is what current later
  // compares with plan_content of the stored week from the joining date.
  for (const family::LessonInput& l : write.lessons)
    if (l.week_day >= write.first_day) content.push_back(l);
  return content;
}

std::string joined_on(const EntryRow& entry) { return calendar::local_date(entry.joined_at); }

// The differs-check against the content as written: a changed week leaves the competition for
// good.
EntryRow current(soci::session& sql, EntryRow entry, const family::FamilyRows& rows) {
  // Only an intact entry is checked, and content_intact never turns true again here, so a changed
  // week stays out. The change is written both to the store and to the returned copy.
  if (entry.content_intact && content_fingerprint(plan_content(
                                  rows, entry.plan_id, joined_on(entry))) != entry.fingerprint) {
    leave_with_changed_content(sql, entry.account_id, entry.plan_id);
    entry.in_competition = false;
    entry.content_intact = false;
  }
  return entry;
}

}  // namespace

Result<Json> MarketService::list(int limit) {
  // A plain session: this request writes nothing.
  return db_.with_session([&](soci::session& sql) -> Result<Json> {
    Json items = Json::array();
    for (const ShareRow& share : newest_shares(sql, limit)) items.push_back(share_item(share));
    return Json{{"items", std::move(items)}};
  });
}

Result<Json> MarketService::by_code(const std::string& code) {
  return db_.with_session([&](soci::session& sql) -> Result<Json> {
    auto share = share_by_code(sql, normal_code(code));
    if (!share) return missing("分享码无效");
    return share_item(*share);
  });
}

Result<Json> MarketService::share(const std::string& account, const std::string& id) {
  return db_.with_session([&](soci::session& sql) -> Result<Json> {
    auto share = share_by_id(sql, id);
    if (!share) return missing("课表不存在");
    Json item = share_item(*share);
    // Whether the asking account liked the share, and the full snapshot, are added only on this
    // single-share view.
    item["liked"] = liked_by(sql, share->id, account);
    item["snapshot"] = read_snapshot(share->snapshot);
    return item;
  });
}

Result<Json> MarketService::create(const std::string& account, const ShareInput& input) {
  const long long now = clock_.now_ms();
  return db_.transaction([&](soci::session& sql) -> Result<Json> {
    Json lessons = input.lessons;
    // With a plan id, the request's own lessons are replaced by a snapshot of the server's copy of
    // that active plan and the account's course links. A plan not on the server, or not active,
    // answers as missing.
    if (input.week_plan_id) {
      const weeks::WeekRows rows = weeks::load_week_rows(sql, account);
      const family::WeekPlan* plan = nullptr;
      for (const family::WeekPlan& p : rows.family.plans)
        if (p.id == *input.week_plan_id && p.status == "active") plan = &p;
      if (!plan) return missing("这份课表还没有同步到服务器，请稍后再试");
      std::vector<family::Lesson> plan_lessons;
      for (const family::Lesson& l : rows.family.lessons)
        if (l.week_plan_id == plan->id) plan_lessons.push_back(l);
      std::vector<CourseLinkRow> links;
      for (const sync::FeedRow& row : sync::live_rows_of(sql, account, {"course_link"})) {
        // Parsing without exceptions gives a discarded value for bad JSON; that value is not an
        // object, so unreadable course_link payloads are skipped.
        Json payload = Json::parse(row.payload, nullptr, false);
        if (payload.is_object() && payload["course_id"].is_string())
          links.push_back({payload["course_id"].get<std::string>(), std::move(payload)});
      }
      auto snapshot = plan_snapshot(plan_lessons, links);
      if (!snapshot.ok()) return snapshot.failure();
      lessons = std::move(snapshot.value());
    }
    if (lessons.empty()) return Failure::invalid("这个宝贝本周还没有课程");
    auto snapshot = snapshot_text(lessons);
    if (!snapshot.ok()) return snapshot.failure();
    std::string code = new_share_code();
    // Up to 22 codes are tried: the first, then a fresh one after each taken code while tries runs
    // from 0 to 20. If the 22nd is also taken, the request fails as unavailable.
    for (int tries = 0; code_taken(sql, code); ++tries) {
      if (tries > 20) return Failure::unavailable("暂时无法生成分享码，请重试");
      code = new_share_code();
    }
    // lesson_count is the number of lessons in the snapshot source, and likes start at 0.
    ShareRow share{security::new_id(),
                   code,
                   account,
                   input.title,
                   input.description,
                   input.grade,
                   static_cast<int>(lessons.size()),
                   0,
                   std::move(snapshot.value()),
                   now};
    insert_share(sql, share);
    Json answer = share_item(share);
    return answer;
  });
}

Result<Json> MarketService::like(const std::string& account, const std::string& id) {
  return db_.transaction([&](soci::session& sql) -> Result<Json> {
    if (!share_by_id(sql, id)) return missing("课表不存在");
    // A first like and a repeated one get the same answer: liked is true and the count is the
    // stored one.
    return Json{{"like_count", like_share(sql, id, account)}, {"liked", true}};
  });
}

Result<Json> MarketService::redeem(const std::string& account, const std::string& share_code) {
  const long long now = clock_.now_ms();
  return db_.transaction([&](soci::session& sql) -> Result<Json> {
    auto share = share_by_code(sql, normal_code(share_code));
    if (!share) return missing("分享码无效");
    // Redeeming again returns this account's existing redemption id for the share; the fresh id is
    // used only when none exists.
    return Json{{"redemption_id", redemption_for(sql, share->id, account, security::new_id(), now)},
                {"share_id", share->id}};
  });
}

Result<Json> MarketService::link_plan(const std::string& account, const std::string& redemption_id,
                                      const std::string& child_id) {
  const long long now = clock_.now_ms();
  // today and its Monday are fixed before the transaction, so the whole link writes into one week
  // even if midnight passes during it.
  const std::string today = calendar::local_date(now);
  const std::string monday = calendar::monday_of(today);
  return db_.transaction([&](soci::session& sql) -> Result<Json> {
    // The account's lock, as a push takes it, before the week is read: two links at once (a
    // double click) would otherwise both see no plan and each create one.
    sync::lock_account(sql, account);
    auto share_id = redeemed_share(sql, account, redemption_id);
    if (!share_id) return missing("兑换记录不存在");
    auto share = share_by_id(sql, *share_id);
    if (!share) return missing("课表不存在");
    const weeks::WeekRows rows = weeks::load_week_rows(sql, account);
    if (!rows.family.child(child_id)) return missing("宝贝不存在");
    const auto linked = [&](const std::string& plan_id) {
      return Json{{"week_plan_id", plan_id}, {"week_start_date", monday}, {"share_id", share->id}};
    };
    // The week already holds this share as it was written: nothing to write again.
    if (const family::WeekPlan* plan = weeks::own_plan(rows.family, child_id, monday)) {
      auto entry = entry_of_plan(sql, account, plan->id);
      // The shortcut needs the same share, an intact entry joined today, and an unchanged
      // fingerprint. An entry joined on another day would make the share start from a different
      // day, so that week is written again.
      if (entry && entry->share_id == share->id && entry->content_intact &&
          joined_on(*entry) == today &&
          content_fingerprint(plan_content(rows.family, plan->id, today)) == entry->fingerprint)
        return linked(plan->id);
    }
    const std::vector<weeks::LessonInput> lessons =
        snapshot_lessons(read_snapshot(share->snapshot));
    if (lessons.empty()) return Failure::invalid("这份课表没有可用的课程");
    // Replaces the child's week from today on with the snapshot's lessons, taking new ids from
    // security::new_id.
    auto write = weeks::replace_week(rows, child_id, monday, today, lessons, "market", share->id,
                                     security::new_id);
    if (!write.ok()) return write.failure();
    sync::push_server_operations(sql, account, std::move(write->operations));
    // The entry already on this plan is read so that relinking the same share keeps its pseudonym;
    // a different share gets a new 12-character one. Both flags take write->whole, so a week not
    // wholly the share's starts outside the competition and is never checked again.
    auto before = entry_of_plan(sql, account, write->plan_id);
    // A week that keeps lessons of its own beside the share's (done before it was used) is not the
    // share's content, and competes with nothing.
    save_entry(
        sql,
        EntryRow{account, write->plan_id, share->id, child_id,
                 before && before->share_id == share->id ? before->pseudonym
                                                         : security::new_id().substr(0, 12),
                 content_fingerprint(written_content(*write)), write->whole, write->whole, now});
    return linked(write->plan_id);
  });
}

Result<Json> MarketService::leaderboard(const std::string& account, const std::string& id,
                                        const std::string& period_name) {
  // The period is checked before any database work, and the range comes from today's local date at
  // the moment of the request.
  auto period = period_named(period_name);
  if (!period) return Failure::invalid("period 只能是 daily、weekly 或 monthly");
  const DateRange range = period_range(*period, calendar::local_date(clock_.now_ms()));
  return db_.transaction([&](soci::session& sql) -> Result<Json> {
    if (!share_by_id(sql, id)) return missing("课表不存在");
    // Each account's rows are loaded once. Participants point into these map values, which stay in
    // place while the map lives, through the ranking call below.
    std::map<std::string, weeks::WeekRows> rows_of;  // by account
    // One participant per child of a family, whichever weeks it put the share to use in.
    std::map<std::pair<std::string, std::string>, Participant> by_child;
    std::vector<std::pair<std::string, std::string>> order;
    // Entries come ordered by joined_at, so the first one seen for a child is its earliest. It
    // sets the participant's joined_at and its place in order.
    for (EntryRow entry : competing_entries(sql, id)) {
      auto [it, fresh] = rows_of.try_emplace(entry.account_id);
      if (fresh) it->second = weeks::load_week_rows(sql, entry.account_id);
      // A changed week is marked in the store inside this transaction and dropped from the board.
      entry = current(sql, std::move(entry), it->second.family);
      if (!entry.in_competition) continue;
      const auto key = std::make_pair(entry.account_id, entry.child_id);
      auto [who, first] = by_child.try_emplace(key);
      if (first) {
        order.push_back(key);
        who->second = Participant{
            entry.pseudonym,   entry.child_id, entry.account_id == account, entry.joined_at, {},
            &it->second.family};
      }
      who->second.weeks.push_back({entry.plan_id, entry.joined_at});
    }
    std::vector<Participant> participants;
    for (const auto& key : order) participants.push_back(by_child.at(key));
    Json items = Json::array();
    // An unreadable completion time gives no moment and is not counted.
    const auto moment_of = [](const std::string& at) -> std::optional<Moment> {
      auto instant = calendar::parse_instant_ms(at);
      if (!instant) return std::nullopt;
      return Moment{*instant, calendar::local_date(*instant)};
    };
    const auto date_of = [](long long ms) { return calendar::local_date(ms); };
    for (const BoardRow& row : rank_participants(participants, range, moment_of, date_of)) {
      items.push_back(Json{{"rank", row.rank},
                           {"user_id", row.user_id},
                           {"child_id", row.child_id},
                           {"completed", row.completed}});
    }
    return Json{{"items", std::move(items)},
                {"period", period_name},
                {"from", range.from},
                {"to", range.to}};
  });
}

Result<Json> MarketService::exit(const std::string& account, const std::string& id) {
  return db_.transaction([&](soci::session& sql) -> Result<Json> {
    if (!share_by_id(sql, id)) return missing("课表不存在");
    // Takes every week of this account out of this share's competition; content_intact keeps its
    // value.
    exit_share(sql, account, id);
    return Json{{"in_competition", false}};
  });
}

Result<Json> MarketService::plan_status(const std::string& account, const std::string& plan_id) {
  return db_.transaction([&](soci::session& sql) -> Result<Json> {
    auto entry = entry_of_plan(sql, account, plan_id);
    // Plans the market does not know, including ones not pushed yet, are simply local.
    if (!entry)
      return Json{{"status", "local"},
                  {"share_id", nullptr},
                  {"in_competition", false},
                  {"content_intact", true}};
    const weeks::WeekRows rows = weeks::load_week_rows(sql, account);
    // The check may take the plan out of the competition and write that before the answer is
    // built.
    const EntryRow now = current(sql, *entry, rows.family);
    return Json{{"status", "market"},
                {"share_id", now.share_id},
                {"in_competition", now.in_competition},
                {"content_intact", now.content_intact}};
  });
}

}  // namespace tarnoveli::server::market
