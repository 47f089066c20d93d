// Queries PostgreSQL keeps prepared on each pooled connection: the ones run on nearly every request
// (the token lookup, the feed page) are parsed and planned once per connection rather than each
// time, which is most of what they cost the database.
#pragma once

#include <soci/soci.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnoveli::server::store {

struct KeptQuery {
  std::string_view name;  // unique among the kept queries
  std::string_view text;  // placeholders $1, $2, ... in the order of the values
};

using TextRow = std::vector<std::optional<std::string>>;  // each column as text, nullopt for NULL

// Runs the query on the session's PostgreSQL connection, preparing it there on its first use;
// throws soci::soci_error on a database error, as a SOCI call would.
std::vector<TextRow> run_kept(soci::session& sql, const KeptQuery& query,
                              const std::vector<std::string>& values);

// An array value of a kept query, in PostgreSQL's text form: a batch of any size is one value
// (`$2::text[]`, read with unnest or = ANY) and the query's text stays the same, so it is prepared
// once instead of being planned again for every length of a list of placeholders.
class ArrayValue {
 public:
  ArrayValue& add(std::string_view text);
  ArrayValue& add(long long number);
  std::string text() const { return text_ + '}'; }

 private:
  std::string text_ = "{";
};

// Prepares the query on the session's PostgreSQL connection unless it already is; throws
// soci::soci_error on a database error.
void prepare_kept(soci::session& sql, const KeptQuery& query);

// A connection opened again has nothing prepared.
void forget_kept(soci::session& sql);

}  // namespace tarnoveli::server::store
