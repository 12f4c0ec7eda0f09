/*
 * Builds a private XDG layout under `root` and points the four XDG variables at it through `env_`
 * for the object's life. When types are given, it adds a handler script and makes it their
 * default. The script appends each argument as a line to launched.log, which `launched` and
 * `wait_launched` read back.
 */
#include "support/fake_desktop.hpp"

#include "support/logged_lines.hpp"
#include "support/temp_home.hpp"

namespace tcm::test {

namespace fs = std::filesystem;

FakeDesktop::FakeDesktop(const fs::path& root, const std::vector<std::string>& handled,
                         const std::string& field_code, const std::string& noted_variable)
    : log_(root / "launched.log") {
  fs::create_directories(root / "data" / "applications");
  fs::create_directories(root / "config");
  fs::create_directories(root / "system-data");
  // File types are still told apart: only the applications are this desktop's own.
  fs::create_directory_symlink("/usr/share/mime", root / "system-data" / "mime");
  fs::create_directories(root / "system-config");
  if (!handled.empty()) {
    fs::path handler = root / "handler.sh";
    // Each argument goes on a line of its own, appended, so the log collects every launch in
    // order.
    std::string script =
        "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" + log_.string() + "'; done\n";
    // The name may hold a dot, and the shell drops such names from what it passes on: the
    // environment it was started with is read instead.
    if (!noted_variable.empty())
      script += "if tr '\\0' '\\n' < /proc/$$/environ | grep -q '^" + noted_variable +
                "='; then echo '" + noted_variable + " set'; else echo '" + noted_variable +
                " unset'; fi >> '" + log_.string() + "'\n";
    write_file(handler, script);
    // Owner read, write and execute, so the desktop entry can run the script.
    fs::permissions(handler, fs::perms::owner_all);
    std::string types, defaults;
    for (const auto& t : handled) {
      types += t + ";";
      // For {"text/plain", "x-scheme-handler/https"}, MimeType gets
      // "text/plain;x-scheme-handler/https;" and each type gets its own default line.
      defaults += t + "=tcm-fake-opener.desktop\n";
    }
    write_file(root / "data" / "applications" / "tcm-fake-opener.desktop",
               "[Desktop Entry]\nType=Application\nName=Fake opener\nExec=" + handler.string() +
                   " " + field_code + "\nMimeType=" + types + "\n");
    write_file(root / "config" / "mimeapps.list", "[Default Applications]\n" + defaults);
  }
  // With no types given, these folders hold no handler, so nothing opens.
  env_.set("XDG_DATA_HOME", (root / "data").c_str());
  env_.set("XDG_CONFIG_HOME", (root / "config").c_str());
  env_.set("XDG_DATA_DIRS", (root / "system-data").c_str());
  env_.set("XDG_CONFIG_DIRS", (root / "system-config").c_str());
}

std::vector<std::string> FakeDesktop::launched() const { return read_lines(log_); }

// Uses `wait_lines`' default ceiling, so it may answer fewer than `count` lines.
std::vector<std::string> FakeDesktop::wait_launched(size_t count) const {
  return wait_lines(log_, count);
}

}  // namespace tcm::test
