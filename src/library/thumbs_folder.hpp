#pragma once
// The thumbnail folder ".thumbs" of a clips folder is used only while it is a real directory:
// through a link in its place, deleting or renaming a clip would act on .jpg files anywhere.
#include <filesystem>
#include <string>

namespace tcm {

bool thumbs_folder_is_real(const std::filesystem::path& folder);

// Removes the thumbnail of the clip `name`; errors (a missing file included) are ignored.
void remove_thumbnail(const std::filesystem::path& folder, const std::string& name);

// Moves the thumbnail of `from_name` in `from_folder` to that of `to_name` in `to_folder`,
// replacing what is there, when it exists; errors are ignored.
void move_thumbnail(const std::filesystem::path& from_folder, const std::string& from_name,
                    const std::filesystem::path& to_folder, const std::string& to_name);

}  // namespace tcm
