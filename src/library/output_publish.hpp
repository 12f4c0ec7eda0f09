#pragma once
// New library files are written under a hidden name and take their visible name only when whole,
// so a listing never shows a clip that is still being written, or one that never will be.
#include <ctime>
#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace tcm {

// A fresh hidden name in `folder` to write an output under: ".tolvecam-part-<pid>-<random>.mp4".
// The listing skips names that begin with ".".
std::filesystem::path hidden_output_path(const std::filesystem::path& folder);

// Gives the whole file at `written` its name in `folder`: `library_file_name`(kind, time), or the
// same with " (2)", " (3)", ... before ".mp4" when that name is taken. Never replaces a file.
// Answers the new path; on failure `written` is left where it is.
Result<std::filesystem::path> publish_output(const std::filesystem::path& written,
                                             const std::filesystem::path& folder,
                                             const std::string& kind, const std::tm& local_time);

// Makes the library folder again, with its parents, when it is gone (removed while the program
// runs): each new file is written there first.
Status make_output_folder(const std::filesystem::path& folder);

// Success when the MP4 written at `written` is whole. ffmpeg may end well after a write that
// failed (its second pass that moves the index): such a file is an error, a full disk's when
// `folder`'s disk has no room left.
Status check_whole_output(const std::filesystem::path& written,
                          const std::filesystem::path& folder);

// A failed write of a new file of `folder` told as the user knows it: the cause in words with the
// folder first, then the rest of the text (ffmpeg's) on later lines, with the hidden name
// `written` replaced by the folder. The error number and kind stay.
Error output_failure(const Error& failed, const std::filesystem::path& folder,
                     const std::filesystem::path& written);

// Removes the hidden outputs of runs that ended while writing them. Answers how many went.
size_t clear_stale_outputs(const std::filesystem::path& folder);

}  // namespace tcm
