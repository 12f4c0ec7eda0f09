/*
 * A libsoup server on an IPv4 loopback port serves files from one scope directory. handle() checks
 * the method and the token prefix, passes the rest of the path to resolve_asset_path, and maps the
 * file into the response body. The AssetServer is registered as the handler's data, so the handler
 * reads scope and token through it. asset_origin and asset_base_url build URL prefixes from its
 * port and token.
 */
#include "platform/shell/asset_server.hpp"

#include <libsoup/soup.h>

#include <cstring>

#include "platform/shell/asset_path.hpp"

namespace tcm {

struct AssetServer {
  SoupServer* soup = nullptr;
  std::filesystem::path scope;
  std::string token;
  int port = 0;
};

namespace {

// Only the case-folded extension picks the type; anything else is sent as
// application/octet-stream.
const char* content_type_for(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".mp4" || ext == ".m4v") return "video/mp4";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".webm") return "video/webm";
  if (ext == ".mkv") return "video/x-matroska";
  return "application/octet-stream";
}

// Every byte is compared whatever the earlier ones held, so the time taken does not depend on how
// much of the token matches; only a length mismatch returns early.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto* server = static_cast<AssetServer*>(data);
  const char* method = soup_server_message_get_method(msg);
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    return;
  }
  // The path stays percent-encoded here: "/TOKEN/encoded/segments".
  std::string_view p = path ? path : "";
  std::string prefix = "/" + server->token + "/";
  // The path must be longer than "/TOKEN/", so the bare prefix gets 404 just as a wrong token
  // does.
  if (p.size() <= prefix.size() || !same_token(p.substr(0, prefix.size()), prefix)) {
    soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }
  // Keeping the prefix's last slash turns "/TOKEN/home/u/a%20b.mp4" into "/home/u/a%20b.mp4", the
  // absolute form resolve_asset_path requires.
  auto file = resolve_asset_path(p.substr(prefix.size() - 1), server->scope);
  if (!file) {
    // Every refusal from the path check, a missing file included, answers 403.
    soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
    return;
  }
  GError* err = nullptr;
  GMappedFile* mapped = g_mapped_file_new(file->c_str(), FALSE, &err);
  if (!mapped) {
    g_clear_error(&err);
    soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }
  // The bytes hold the mapping alive themselves, so the file's own reference can be dropped right
  // away.
  GBytes* bytes = g_mapped_file_get_bytes(mapped);
  g_mapped_file_unref(mapped);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_type(headers, content_type_for(*file), nullptr);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  // A complete body lets the server answer Range requests itself.
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
  g_bytes_unref(bytes);
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
}

}  // namespace

AssetServer* start_asset_server(const std::filesystem::path& scope, const std::string& token) {
  auto* server = new AssetServer{};
  server->scope = scope;
  server->token = token;
  server->soup = soup_server_new("server-header", "Tolvecam", nullptr);
  // A null path registers the handler for every request path.
  soup_server_add_handler(server->soup, nullptr, handle, server, nullptr);
  GError* err = nullptr;
  // Port 0 lets the system pick. On failure everything made so far is released and the caller gets
  // null.
  if (!soup_server_listen_local(server->soup, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
    g_clear_error(&err);
    g_object_unref(server->soup);
    delete server;
    return nullptr;
  }
  GSList* uris = soup_server_get_uris(server->soup);
  // The port is read back from the listening URIs and stays 0 if none are reported.
  if (uris) server->port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return server;
}

std::string asset_origin(const AssetServer* server) {
  // A null server gives port 0 and an empty token rather than a crash.
  return "http://127.0.0.1:" + std::to_string(server ? server->port : 0);
}

std::string asset_base_url(const AssetServer* server) {
  return asset_origin(server) + "/" + (server ? server->token : std::string());
}

}  // namespace tcm
