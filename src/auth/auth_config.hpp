#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace tcm {

class HttpClient;

// Every account request must be answered within this, body included.
inline constexpr std::chrono::seconds kAuthRequestLimit{20};

struct AuthConfig {
  std::string url;       // base URL, trailing "/" removed
  std::string anon_key;  // public API key, sent with every request
  std::filesystem::path session_path;
  std::shared_ptr<HttpClient> http;  // one client, one connection pool, for all requests
};

// The account server settings fixed at build time, with every trailing "/" of the URL removed,
// and the shared HTTP client.
AuthConfig make_auth_config(const std::filesystem::path& data_dir);
// True when both the URL and the key are filled in and neither holds the "YOUR-" placeholder.
bool auth_is_configured(const AuthConfig& cfg);

}  // namespace tcm
