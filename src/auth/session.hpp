#pragma once
// The session file auth.json, the signed-in user and the answer of the sign-in commands.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tcm {

struct User {
  std::string id;
  std::string email;
  std::string name;
  std::optional<std::string> avatar;
};

struct AuthResult {
  std::optional<User> user;
  std::optional<std::string> error;
  bool needs_confirm = false;
};

inline constexpr const char* kSignInFailedText = "Sign-in failed. Try again.";

// The page's user from the server's user object; none without a string "id".
std::optional<User> user_from_json(const nlohmann::json& v);
// {"id","email","name","avatar"} in that order.
nlohmann::ordered_json user_to_json(const User& u);

// A non-negative JSON integer written without fraction or exponent, within 64 bits.
std::optional<uint64_t> json_unsigned(const nlohmann::json& v);

// Stores a token reply as the session and answers its user; none (and nothing written) when the
// reply holds no usable user. The file is created readable by its owner only.
std::optional<User> save_session(const std::filesystem::path& session_path,
                                 const nlohmann::json& reply);

// The stored session; none when the file is missing, unreadable or not JSON.
std::optional<nlohmann::json> read_session(const std::filesystem::path& session_path);
// Removes the stored session; a file that is not there is fine.
void remove_session(const std::filesystem::path& session_path);

AuthResult auth_error_result(std::string text);
AuthResult auth_result_from_saved(const std::filesystem::path& session_path, nlohmann::json reply);
// {"user":...} then "error" when there is one, then "needsConfirm":true when it is set.
nlohmann::ordered_json auth_result_to_json(const AuthResult& r);

}  // namespace tcm
