#pragma once
// Opening paths and web addresses with their default applications, and showing a file in the
// file manager. Every failure is dropped: there is nothing the caller could do about it.
#include <string>

namespace tcm {

// Shows the file selected in its folder through org.freedesktop.FileManager1.ShowItems when a
// file manager offers that service on the session bus, else opens the containing folder. A path
// that does not exist shows nothing.
void reveal_path(const std::string& path);

// Opens a file or folder path, or a URI such as https://..., with its default application.
void open_path_or_url(const std::string& path_or_url);

}  // namespace tcm
