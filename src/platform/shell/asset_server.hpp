#pragma once
// Serves files below the asset scope over loopback HTTP, because WebKitGTK cannot play <video>
// from a custom scheme. Every URL carries a random per-process token.
#include <filesystem>
#include <string>

namespace tcm {

struct AssetServer;

// Listens on 127.0.0.1 with a port the system picks. Nothing when it cannot listen.
AssetServer* start_asset_server(const std::filesystem::path& scope, const std::string& token);
// "http://127.0.0.1:PORT/TOKEN"
std::string asset_base_url(const AssetServer* server);
// "http://127.0.0.1:PORT"
std::string asset_origin(const AssetServer* server);

}  // namespace tcm
