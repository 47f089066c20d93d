// Any body through the reader of a new share, and any stored snapshot through the reader of a
// share put to use: a share or a refusal, never a crash or an overflowing cast, and every lesson
// either one lets through is on a day of the week.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/json_reader.hpp"
#include "market/share_input.hpp"

using namespace tarnoveli::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (Result<Json> body = read_json(text); body.ok()) {
    if (auto input = market::read_share_input(body.value()); input.ok()) {
      if (input->lessons.size() > market::most_share_lessons) std::abort();
      for (const Json& lesson : input->lessons) {
        const int day = lesson["week_day"].get<int>();
        if (day < 1 || day > 7 || lesson["course_links"].size() > market::most_lesson_links)
          std::abort();
      }
    }
  }
  for (const auto& lesson : market::snapshot_lessons(market::read_snapshot(text))) {
    if (lesson.week_day < 1 || lesson.week_day > 7) std::abort();
  }
  return 0;
}
