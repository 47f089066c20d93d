// The curated catalogue of video series that lessons may link to, loaded by the operator from JSON
// files at start and matched against course names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.hpp"

namespace tarnoveli::server::catalogue {

struct Series {
  std::string id;  // the catalogue's own id, text or number as written in the file
  Json id_json;
  std::string title;
  std::string up_name;
  std::string url;                    // always https
  std::vector<std::string> keywords;  // a course whose name holds one of these matches
};

class Catalogue {
 public:
  Catalogue() = default;
  explicit Catalogue(std::vector<Series> series) : series_(std::move(series)) {}

  // Every *.json file of the folder, in name order; a missing folder is an empty catalogue.
  static Result<Catalogue> load_folder(const std::string& folder);
  // One file's text; `source` names it in failures.
  static Result<std::vector<Series>> parse(std::string_view text, const std::string& source);

  // The series whose keywords occur in the trimmed course name, in catalogue order, at most
  // `limit`.
  std::vector<Series> match(std::string_view course_name, std::size_t limit = 20) const;
  std::size_t size() const { return series_.size(); }

 private:
  std::vector<Series> series_;
};

}  // namespace tarnoveli::server::catalogue
