#include "util/answer.hpp"

namespace tcm {

nlohmann::ordered_json to_answer_value(const nlohmann::json& v) {
  // nlohmann::json iterates objects in key order, so the copy keeps that order.
  return nlohmann::ordered_json::parse(
      v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace tcm
