#pragma once
// The clip cut inside the program: the end of the buffer's segment files, read as one stream,
// copied into an MP4 with its index in room left at the front. It writes what
//   ffmpeg -analyzeduration 500000 -probesize 2000000 -sseof <from_end> -i concat:a|b|… -c copy
//   -moov_size <room> out.mp4
// writes, packet for packet, but demuxes the files on a few threads at once, so a long clip is not
// held up by one core reading and parsing every byte of it.
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace tcm {

// The files read one after another, as ffmpeg's "concat:" protocol names them.
std::string concat_input(const std::vector<std::string>& paths);

// `from_end_microseconds` is negative, as ffmpeg's "-sseof" takes it. Fails where it cannot be sure
// to write what ffmpeg writes (more or other streams than one picture and one sound, a seek that
// fails, times that jump or wrap); the caller then cuts with ffmpeg, which replaces the output.
Status remux_clip_tail(const std::vector<std::string>& paths, int64_t from_end_microseconds,
                       const std::string& index_room, const std::filesystem::path& output);

}  // namespace tcm
