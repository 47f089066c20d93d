/*
 * Maps a store name to its position in entity_types by a linear scan, where the first match wins.
 */
#include "sync/entities.hpp"

namespace tarnoveli::server::sync {

std::optional<std::size_t> entity_index(std::string_view name) {
  for (std::size_t i = 0; i < entity_types.size(); ++i) {
    if (entity_types[i] == name) return i;
  }
  return std::nullopt;
}

}  // namespace tarnoveli::server::sync
