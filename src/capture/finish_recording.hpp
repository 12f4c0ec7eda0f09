#pragma once
// Turning a stopped recording's Matroska file into an MP4 of the library.
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "capture/capture_slots.hpp"
#include "capture/session_stop.hpp"
#include "capture/sessions.hpp"
#include "util/result.hpp"

namespace tcm {

// Stops the capture and remuxes its file into the clips folder, named by `library_file_name`
// ("Recording", name_time). Answers the MP4's path. The Matroska file is removed only after a
// successful remux, or when it holds nothing ("Recording was empty."); a failed remux
// keeps it for the next start's salvage. The stop gives ffmpeg until `deadline`.
Result<std::filesystem::path> finalize_recording(RecordingSession session,
                                                 const std::filesystem::path& clips_dir,
                                                 const std::tm& name_time,
                                                 StopDeadline deadline = stop_deadline_from_now());

// Names the output, finishes the recording and probes the result: the SavedClip value, or the
// failure text.
Result<nlohmann::ordered_json> finish_recording(RecordingSession session, CaptureState& state);

// The remux of a Matroska file into a library MP4, as the finish and the salvage share it. The
// MP4 is written under a hidden name and takes its visible name (`kind`, `name_time`) only when
// whole. Answers none when the file is missing, empty or ends before its first cluster (it is
// removed: there is nothing in it to save), the failure text of a failed remux (the file is
// kept), the MP4's path after success (the file is removed).
Result<std::optional<std::filesystem::path>> remux_into_library(
    const std::filesystem::path& mkv, const std::filesystem::path& clips_dir,
    const std::string& kind, const std::tm& name_time);

}  // namespace tcm
