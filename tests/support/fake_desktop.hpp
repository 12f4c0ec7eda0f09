#pragma once
// A desktop whose default applications are a script that notes what it was given: the user's
// XDG folders point into a temporary root and the system's are empty, so only the handlers
// made here exist. GLib reads these folders once per process, so make it before anything opens.
#include <filesystem>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"

namespace tcm::test {

class FakeDesktop {
 public:
  // `handled`: the MIME types (x-scheme-handler/https and the like too) the script is the
  // default for; none makes a desktop where nothing opens. `field_code` is how the script gets
  // its argument: "%f" a path, "%u" a URI. With `noted_variable` the script also notes, after its
  // arguments, "<variable> set" or "<variable> unset" for its own environment.
  FakeDesktop(const std::filesystem::path& root, const std::vector<std::string>& handled,
              const std::string& field_code = "%f", const std::string& noted_variable = "");
  // The arguments the script was started with, one a line, once `count` have come (or the
  // ceiling passed).
  std::vector<std::string> wait_launched(size_t count) const;
  std::vector<std::string> launched() const;

 private:
  std::filesystem::path log_;
  ScopedEnv env_;
};

}  // namespace tcm::test
