#pragma once
// Turning a stopped recording's Matroska file into an MP4 of the library.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "capture/sessions.hpp"
#include "util/result.hpp"

namespace tcm {

// Stops the capture and remuxes its file into `output`. The Matroska file is removed only after
// a successful remux, or when it is missing or empty ("Recording was empty."); a failed remux
// keeps it for the next start's salvage and removes the partial output.
Status finalize_recording(RecordingSession session, const std::filesystem::path& output);

// Names the output, finishes the recording and probes the result: the SavedClip value, or the
// failure text.
Result<nlohmann::ordered_json> record_finish_task(RecordingSession session, AppState& state);

// The remux of a Matroska file into a library MP4, as the finish and the salvage share it:
// false when there is nothing in the file (it is removed), the failure text of a failed remux
// (the file is kept, the partial output removed), true after success (the file is removed).
Result<bool> remux_into_library(const std::filesystem::path& mkv,
                                const std::filesystem::path& output);

}  // namespace tcm
