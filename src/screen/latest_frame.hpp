#pragma once
// The newest picture of a stream, shared between its one writer and its readers.
#include <cstdint>
#include <memory>
#include <vector>

#include "util/locked.hpp"

namespace tcm {

// Tight NV12: the luma plane (height rows of width bytes), then the interleaved CbCr plane
// (height/2 rows of width bytes). Immutable once made, so readers may keep it.
using Picture = std::shared_ptr<const std::vector<uint8_t>>;

// Empty until the first picture; never emptied again.
using LatestFrame = Locked<Picture>;

// The slot's picture, or none while it is empty.
Picture latest_picture(LatestFrame& slot);

// Looks every 20 ms until a picture is there or `seconds` have passed; none on timeout.
Picture wait_first_frame(const std::shared_ptr<LatestFrame>& latest, uint32_t seconds);

}  // namespace tcm
