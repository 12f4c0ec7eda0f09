/*
 * Builds a JSON array with one object per clip, in the order list_clips gives them.
 */
#include "library/library_commands.hpp"

#include "library/library_list.hpp"

namespace tcm {

Answer library_list(AppState& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& e : list_clips(state.clips_dir)) out.push_back(library_entry_to_json(e));
  return out;
}

}  // namespace tcm
