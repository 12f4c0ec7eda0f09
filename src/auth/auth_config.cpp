/*
 * Builds the account server settings from the build-time server values and the data folder, and
 * decides whether those values are usable.
 */
#include "auth/auth_config.hpp"

#include "auth/http_client.hpp"

namespace tcm {

AuthConfig make_auth_config(const std::filesystem::path& data_dir, const AccountServer& server) {
  AuthConfig cfg;
  cfg.url = server.url;
  while (!cfg.url.empty() && cfg.url.back() == '/') cfg.url.pop_back();
  cfg.anon_key = server.anon_key;
  cfg.session_path = data_dir / "auth.json";
  cfg.http = std::make_shared<HttpClient>(kAuthRequestLimit);
  return cfg;
}

bool auth_is_configured(const AuthConfig& cfg) {
  auto filled = [](const std::string& s) {
    return !s.empty() && s.find("YOUR-") == std::string::npos;
  };
  return filled(cfg.url) && filled(cfg.anon_key);
}

}  // namespace tcm
