#pragma once
// A command's answer as the page receives it.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace tcm {

// A value resolves the page's call, an error text rejects it. Values keep the order in which
// their keys were inserted.
using Answer = Result<nlohmann::ordered_json>;

// {"error": message}: a failure the page shows from the answer's value rather than a rejection.
inline nlohmann::ordered_json error_answer(const std::string& message) {
  return nlohmann::ordered_json{{"error", message}};
}

// The value, or null when there is none.
template <typename T>
nlohmann::ordered_json value_or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// A JSON value built with sorted keys, as an answer value.
nlohmann::ordered_json to_answer_value(const nlohmann::json& v);

}  // namespace tcm
