#pragma once
// Opening paths and web addresses with their default applications, and showing a file in the
// file manager. Each answers why nothing could be opened (no application handles it, or the one
// set up cannot start), or none once a handler has it.
#include <optional>
#include <string>

namespace tcm {

// Shows the file selected in its folder through org.freedesktop.FileManager1.ShowItems when a
// file manager offers that service on the session bus, else opens the containing folder. A path
// that does not exist shows nothing and is no failure: the page lists the library again anyway.
std::optional<std::string> reveal_path(const std::string& path);

// Opens a file or folder path, or a URI such as https://..., with its default application.
std::optional<std::string> open_path_or_url(const std::string& path_or_url);

}  // namespace tcm
