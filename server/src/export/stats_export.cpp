/*
 * Checks the query, takes a turn, reads the rows in one snapshot and writes the workbook, in that
 * order, so a malformed request is refused before it takes a turn or reads anything. The turn
 * pointer is held until run returns, so the turn covers both the read and the workbook.
 */
#include "export/stats_export.hpp"

#include <algorithm>
#include <array>

#include "core/calendar.hpp"
#include "export/export_rows.hpp"
#include "export/stats_workbook.hpp"
#include "security/rate_limiter.hpp"

namespace tarnoveli::server::exports {

namespace {

constexpr std::array<std::string_view, 4> periods = {"week", "month", "year", "custom"};

bool is_date(const std::optional<std::string>& text) {
  // The exact length check refuses any text longer than a date, whatever day_number makes of it.
  return text && text->size() == 10 && calendar::day_number(*text).has_value();
}

// An export takes a second or two at the most; the refused one is asked again after that.
constexpr std::int64_t export_retry_ms = 2000;

}  // namespace

Result<ExportFile> StatsExport::run(const std::string& account_id, const ExportQuery& query) const {
  if (!query.period || std::find(periods.begin(), periods.end(), *query.period) == periods.end()) {
    return Failure::invalid("period 必须是 week、month、year 或 custom");
  }
  if (!is_date(query.from) || !is_date(query.to)) {
    return Failure::invalid("from 和 to 必须是 YYYY-MM-DD 日期");
  }
  // For valid YYYY-MM-DD text, string order is date order. A from equal to to is a one-day range.
  if (*query.from > *query.to) return Failure::invalid("开始日期不能晚于结束日期");

  std::shared_ptr<void> turn = turns_->take(account_id);
  if (!turn) return security::too_many_tries(export_retry_ms);

  StatsRequest request{query.child_id, *query.period, *query.from, *query.to,
                       iso_local(clock_.now_ms()).substr(0, 10)};
  auto rows = db_.snapshot([&](soci::session& sql) -> Result<family::FamilyRows> {
    return read_export_rows(sql, account_id, request);
  });
  if (!rows.ok()) return rows.failure();
  // A child id the account does not hold reads no child row, so the request is answered with not
  // found rather than an empty workbook.
  if (rows->child(request.child_id) == nullptr) {
    return Failure{FailureKind::not_found, "宝贝不存在"};
  }
  auto bytes = stats_workbook(*rows, request);
  if (!bytes.ok()) return bytes.failure();
  return ExportFile{stats_file_name(*rows, request), std::move(bytes.value())};
}

}  // namespace tarnoveli::server::exports
