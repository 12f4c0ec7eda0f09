#pragma once
#include <filesystem>
#include <string>

namespace tcm {

struct AuthConfig {
  std::string url;       // base URL, trailing "/" removed
  std::string anon_key;  // public API key, sent with every request
  std::filesystem::path session_path;
};

// The account server settings fixed at build time, with every trailing "/" of the URL removed.
AuthConfig make_auth_config(const std::filesystem::path& data_dir);
// True when both the URL and the key are filled in and neither holds the "YOUR-" placeholder.
bool auth_is_configured(const AuthConfig& cfg);

}  // namespace tcm
