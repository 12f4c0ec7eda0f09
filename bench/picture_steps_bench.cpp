// The steps of the picture path one by one, without the X server: conversion (with scaling)
// and the copy into the slot when the rows are padded. Shows where picture_path's time goes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "media/nv12_converter.hpp"
#include "screen/video_frame.hpp"

namespace {

using namespace tcm;

constexpr uint32_t kSourceWidth = 1920;
constexpr uint32_t kSourceHeight = 1080;

// A busy picture, so no step gets an easy ride from flat colour.
std::vector<uint8_t> busy_bgrx() {
  std::vector<uint8_t> px(size_t{kSourceWidth} * kSourceHeight * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  return px;
}

void nv12_convert(benchmark::State& state, uint32_t width, uint32_t height) {
  auto converter = Nv12Converter::create(kSourceWidth, kSourceHeight, width, height);
  if (!converter) {
    state.SkipWithError(converter.error().c_str());
    return;
  }
  const auto px = busy_bgrx();
  for (auto _ : state) {
    const PixelBuffer& out = converter->convert(px.data(), size_t{kSourceWidth} * 4);
    benchmark::DoNotOptimize(out.planes[0].base);
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(nv12_convert, 1080p, 1920, 1080)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(nv12_convert, 1080p_to_720p, 1280, 720)->Unit(benchmark::kMillisecond);

void slot_copy(benchmark::State& state) {
  auto converter = Nv12Converter::create(kSourceWidth, kSourceHeight, 1920, 1080);
  if (!converter) {
    state.SkipWithError(converter.error().c_str());
    return;
  }
  const auto px = busy_bgrx();
  // Without its block to keep, the picture is copied: the way for padded rows.
  PixelBuffer image = converter->convert(px.data(), size_t{kSourceWidth} * 4);
  image.keepable.reset();
  VideoHandlerContext ctx{std::make_shared<LatestFrame>(), 1920, 1080};
  for (auto _ : state) on_video_frame(ctx, &image, StreamOutput::screen);
}
BENCHMARK(slot_copy)->Name("slot_copy/1080p")->Unit(benchmark::kMillisecond);

// The yardstick for the picture path: one memory pass over a 1080p BGRX picture, a copy into
// a buffer already paged in.
void memory_pass(benchmark::State& state) {
  const auto px = busy_bgrx();
  std::vector<uint8_t> copy(px.size(), 1);
  for (auto _ : state) {
    std::memcpy(copy.data(), px.data(), px.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(px.size()));
}
BENCHMARK(memory_pass)
    ->Name("memory_pass/1080p_bgrx")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
