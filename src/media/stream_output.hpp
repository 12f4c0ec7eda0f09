#pragma once

namespace tcm {

// Which output of a screen stream a delivered buffer belongs to.
enum class StreamOutput { screen, audio, microphone };

}  // namespace tcm
