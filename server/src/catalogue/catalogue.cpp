/*
 * Loads video-series recommendations from JSON files and matches them to course names. load_folder
 * reads the folder's .json files in sorted path order, and parse accepts either a bare array or an
 * object with a "series" array. Each entry is checked field by field, so one bad entry fails the
 * whole load with a message naming the file and the entry's 1-based position. match then scans the
 * series in load order and returns the first ones that have a course keyword contained in the
 * given name.
 */
#include "catalogue/catalogue.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/text.hpp"

namespace tarnoveli::server::catalogue {

namespace {

Failure bad_entry(const std::string& source, std::size_t index, const std::string& why) {
  // The index is zero-based and shown 1-based, so the first entry reads "series 1".
  return Failure::invalid("catalogue " + source + ": series " + std::to_string(index + 1) + " " +
                          why);
}

// The scheme is compared case-insensitively; a URL that is only the scheme, or that has
// whitespace, quotes or angle brackets, is refused.
bool is_https(const std::string& url) {
  // An address with a host after the scheme; lesson links open in the browser as they stand.
  return ascii_lower(url.substr(0, 8)) == "https://" && url.size() > 8 &&
         url.find_first_of(" \t\r\n\"<>") == std::string::npos;
}

Result<Series> parse_series(const Json& entry, const std::string& source, std::size_t index) {
  if (!entry.is_object()) return bad_entry(source, index, "is not an object");
  Series series;
  const Json* id = entry.contains("id") ? &entry.at("id") : nullptr;
  if (id == nullptr || !(id->is_string() || id->is_number_integer()))
    return bad_entry(source, index, "needs an id (text or whole number)");
  series.id_json = *id;
  // A numeric id is kept as its JSON text, so 42 becomes "42"; id_json keeps the original value.
  series.id = id->is_string() ? id->get<std::string>() : id->dump();
  // Each required text field is written through its member pointer and trimmed; a missing or
  // non-text field stops the parse.
  for (auto [key, field] : {std::pair{"title", &Series::title}, std::pair{"url", &Series::url},
                            std::pair{"up_name", &Series::up_name}}) {
    if (!entry.contains(key) || !entry.at(key).is_string())
      return bad_entry(source, index, std::string("needs a text field \"") + key + "\"");
    series.*field = trim(entry.at(key).get<std::string>());
  }
  if (series.title.empty()) return bad_entry(source, index, "has an empty title");
  if (!is_https(series.url)) return bad_entry(source, index, "needs an https:// url");
  const Json* courses = entry.contains("courses") ? &entry.at("courses") : nullptr;
  if (courses == nullptr || !courses->is_array() || courses->empty())
    return bad_entry(source, index, "needs a non-empty list \"courses\" of course names");
  // A course name that is text but blank after trimming is refused with the same message as a
  // non-text one.
  for (const Json& name : *courses) {
    std::string keyword = name.is_string() ? trim(name.get<std::string>()) : "";
    if (keyword.empty()) return bad_entry(source, index, "has a course name that is not text");
    series.keywords.push_back(keyword);
  }
  return series;
}

}  // namespace

Result<std::vector<Series>> Catalogue::parse(std::string_view text, const std::string& source) {
  // Parsing without exceptions gives a discarded value on bad JSON instead of throwing.
  Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded()) return Failure::invalid("catalogue " + source + " is not JSON");
  const Json* list = document.is_object() && document.contains("series")
                         ? &document.at("series")
                         : (document.is_array() ? &document : nullptr);
  if (list == nullptr || !list->is_array())
    return Failure::invalid("catalogue " + source + " needs a list \"series\"");
  std::vector<Series> series;
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto parsed = parse_series(list->at(i), source, i);
    if (!parsed.ok()) return parsed.failure();
    series.push_back(std::move(parsed.value()));
  }
  return series;
}

Result<Catalogue> Catalogue::load_folder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  // With the error_code form, exists answers false on an error too, so an unreadable path is
  // treated like a missing folder: an empty catalogue.
  if (!fs::exists(folder, error)) return Catalogue();
  std::vector<fs::path> files;
  for (const auto& item : fs::directory_iterator(folder, error)) {
    if (item.is_regular_file() && item.path().extension() == ".json") files.push_back(item.path());
  }
  if (error)
    return Failure::invalid("cannot read the catalogue folder " + folder + ": " + error.message());
  // Sorted so the series order, and with it the results of match, does not depend on directory
  // listing order.
  std::sort(files.begin(), files.end());
  std::vector<Series> all;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Reaching end of file is normal; any other stream failure refuses the whole catalogue.
    if (!in.good() && !in.eof()) return Failure::invalid("cannot read catalogue " + file.string());
    auto parsed = parse(text.str(), file.string());
    if (!parsed.ok()) return parsed.failure();
    for (Series& series : parsed.value()) all.push_back(std::move(series));
  }
  return Catalogue(std::move(all));
}

std::vector<Series> Catalogue::match(std::string_view course_name, std::size_t limit) const {
  const std::string name = trim(course_name);
  std::vector<Series> found;
  if (name.empty()) return found;
  for (const Series& series : series_) {
    // The limit is checked before each series, so at most limit series come back, and a limit of 0
    // returns none.
    if (found.size() >= limit) break;
    bool hit = std::any_of(
        series.keywords.begin(), series.keywords.end(),
        [&](const std::string& keyword) { return name.find(keyword) != std::string::npos; });
    if (hit) found.push_back(series);
  }
  return found;
}

}  // namespace tarnoveli::server::catalogue
