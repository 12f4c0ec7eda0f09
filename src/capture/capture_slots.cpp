/*
 * Defines the special members out of line, after including sessions.hpp, so the session types held
 * by the slots are complete here.
 */
#include "capture/capture_slots.hpp"

#include "capture/sessions.hpp"

namespace tcm {

CaptureSlots::CaptureSlots() = default;
CaptureSlots::CaptureSlots(Settings s) : settings(std::move(s)) {}
CaptureSlots::CaptureSlots(CaptureSlots&&) noexcept = default;
CaptureSlots& CaptureSlots::operator=(CaptureSlots&&) noexcept = default;
CaptureSlots::~CaptureSlots() = default;

}  // namespace tcm
