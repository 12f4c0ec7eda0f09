#pragma once
// The mark that every sound stream of this program and of its children carries, so that the
// recording of the computer's sound leaves them out. libpulse copies PULSE_PROP_<key> from the
// environment into the properties of each stream it makes.
namespace tcm {

inline constexpr const char* kOwnSoundKey = "tolvecam.own";
inline constexpr const char* kOwnSoundVariable = "PULSE_PROP_tolvecam.own";

}  // namespace tcm
