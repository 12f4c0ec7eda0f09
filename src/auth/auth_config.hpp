#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace tcm {

class HttpClient;

// Every account request must be answered within this, body included.
inline constexpr std::chrono::seconds kAuthRequestLimit{20};

// Where the account server is and the public key every request carries; fixed when the
// program is built.
struct AccountServer {
  std::string url;
  std::string anon_key;
};

struct AuthConfig {
  std::string url;       // base URL, trailing "/" removed
  std::string anon_key;  // public API key, sent with every request
  std::filesystem::path session_path;
  std::shared_ptr<HttpClient> http;  // one client, one connection pool, for all requests
};

// The account server's settings, with every trailing "/" of the URL removed, and the shared
// HTTP client.
AuthConfig make_auth_config(const std::filesystem::path& data_dir, const AccountServer& server);
// True when both the URL and the key are filled in and neither holds the "YOUR-" placeholder.
bool auth_is_configured(const AuthConfig& cfg);

}  // namespace tcm
