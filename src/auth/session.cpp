#include "auth/session.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

#include "auth/auth_request.hpp"
#include "util/answer.hpp"
#include "util/files.hpp"
#include "util/json_depth.hpp"
#include "util/trace.hpp"

namespace tcm {

namespace fs = std::filesystem;

namespace {

// Serialises every read, write and removal of the session file, so it is always whole and the
// operation that ends last decides what it holds.
std::mutex& session_file_lock() {
  static std::mutex m;
  return m;
}

const nlohmann::json* member(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> first_non_empty_string(const nlohmann::json& obj, const char* a,
                                                  const char* b) {
  for (const char* key : {a, b}) {
    const auto* v = member(obj, key);
    if (v && v->is_string() && !v->get_ref<const std::string&>().empty())
      return v->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> json_unsigned(const nlohmann::json& v) {
  // Parsed text gives unsigned numbers; values built in code may hold signed ones.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0)
    return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

std::optional<User> user_from_json(const nlohmann::json& v) {
  const auto* id = member(v, "id");
  if (!id || !id->is_string()) return std::nullopt;
  User u;
  u.id = id->get<std::string>();
  const auto* email = member(v, "email");
  if (email && email->is_string()) u.email = email->get<std::string>();
  static const nlohmann::json kNull;
  const auto* meta = member(v, "user_metadata");
  const nlohmann::json& metadata = meta ? *meta : kNull;
  u.name = first_non_empty_string(metadata, "full_name", "name").value_or(u.email);
  u.avatar = first_non_empty_string(metadata, "avatar_url", "picture");
  return u;
}

nlohmann::ordered_json user_to_json(const User& u) {
  nlohmann::ordered_json j;
  j["id"] = u.id;
  j["email"] = u.email;
  j["name"] = u.name;
  j["avatar"] = value_or_null(u.avatar);
  return j;
}

std::optional<User> save_session(const fs::path& session_path, const nlohmann::json& reply) {
  const auto* user_obj = member(reply, "user");
  if (!user_obj) return std::nullopt;
  auto user = user_from_json(*user_obj);
  if (!user) return std::nullopt;

  static const nlohmann::json kNull;
  auto field = [&](const char* key) {
    const auto* v = member(reply, key);
    return v ? *v : kNull;
  };
  uint64_t expires_at = 0;
  if (auto at = json_unsigned(field("expires_at"))) {
    expires_at = *at;
  } else {
    expires_at = unix_seconds_now() + json_unsigned(field("expires_in")).value_or(3600);
  }
  // nlohmann::json keeps object keys in ascending order, nested ones included.
  nlohmann::json session = {{"access_token", field("access_token")},
                            {"expires_at", expires_at},
                            {"refresh_token", field("refresh_token")},
                            {"user", *user_obj}};
  std::string text = session.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  std::lock_guard lk(session_file_lock());
  std::error_code ec;
  fs::create_directories(session_path.parent_path(), ec);
  // Created 0600 before the first byte and renamed over the old file: the tokens are never
  // readable by others and the file is never seen half written. A failure leaves the old file,
  // and the user stays signed in until the program ends.
  if (Status saved = write_file_atomic(session_path, text, 0600); !saved)
    trace_failure("saving the account session", saved.failure());
  return user;
}

std::optional<nlohmann::json> read_session(const fs::path& session_path) {
  std::string text;
  {
    std::lock_guard lk(session_file_lock());
    std::ifstream in(session_path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    text = s.str();
  }
  auto parsed = parse_json_limited(text);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

void remove_session(const fs::path& session_path) {
  std::lock_guard lk(session_file_lock());
  std::error_code ec;
  fs::remove(session_path, ec);
}

AuthResult auth_error_result(std::string text) {
  AuthResult r;
  r.error = std::move(text);
  return r;
}

AuthResult auth_result_from_saved(const fs::path& session_path, nlohmann::json reply) {
  auto user = save_session(session_path, reply);
  if (!user) return auth_error_result(kSignInFailedText);
  AuthResult r;
  r.user = std::move(user);
  return r;
}

nlohmann::ordered_json auth_result_to_json(const AuthResult& r) {
  nlohmann::ordered_json j;
  j["user"] = r.user ? user_to_json(*r.user) : nlohmann::ordered_json(nullptr);
  if (r.error) j["error"] = *r.error;
  if (r.needs_confirm) j["needsConfirm"] = true;
  return j;
}

}  // namespace tcm
