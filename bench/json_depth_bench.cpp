// What the nesting limit adds to reading JSON: the pre-scan before the parse, on a metadata
// file of a large library and on an account-server token reply.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "util/json_depth.hpp"

namespace {

using namespace tcm;

// ".tolvecam.json" as written for a library of `clips` clips.
std::string metadata_file(int clips) {
  // Keys stay unique because each ends in the index i; for i = 999 the key holds "-26-49 999" (10
  // + 999/60 = 26, 10 + 999 % 60 = 49). Every third entry (i = 0, 3, 6…) has kind "recording", the
  // rest "clip".
  nlohmann::json meta = nlohmann::json::object();
  for (int i = 0; i < clips; ++i)
    meta["Tolvecam Clip 2025-01-02 10-" + std::to_string(10 + i / 60) + "-" +
         std::to_string(10 + i % 60) + " " + std::to_string(i) + ".mp4"] = {
        {"duration", 30.52 + i}, {"kind", i % 3 ? "clip" : "recording"}};
  // dump(2) indents by two spaces, so the text carries the whitespace of a pretty-printed file
  // that both the scan and the parse must walk through.
  return meta.dump(2);
}

// A token reply with the user object as the account server sends it.
std::string token_reply() {
  nlohmann::json user = {
      {"id", "8d6f1c1e-3b7a-4c1e-9f3e-2a1b3c4d5e6f"},
      {"email", "ada@example.com"},
      {"app_metadata", {{"provider", "google"}, {"providers", {"google", "email"}}}},
      {"user_metadata",
       {{"full_name", "Ada Lovelace"}, {"avatar_url", "https://example.com/a.png"}}},
      {"identities",
       {{{"identity_data", {{"email", "ada@example.com"}, {"sub", "1234567890"}}},
         {"provider", "google"}}}}};
  // The 800-character token makes most of the reply one long flat string, while the user object
  // gives it several levels of nesting.
  return nlohmann::json{{"access_token", std::string(800, 'a')},
                        {"refresh_token", "r3fr3sh"},
                        {"expires_in", 3600},
                        {"user", user}}
      .dump();
}

void parse_plain(benchmark::State& state, const std::string& text) {
  // With a null callback and exceptions off, malformed text yields a discarded value rather than a
  // throw.
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text, nullptr, false));
  // Counting bytes lets the report give a throughput, so the three variants compare per byte on
  // each text.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void parse_limited(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(parse_json_limited(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void scan_only(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(json_nesting_exceeds(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Both texts are built once before any benchmark runs, so their construction never falls inside a
// timed loop.
const std::string kMeta = metadata_file(1000);
const std::string kReply = token_reply();

BENCHMARK_CAPTURE(parse_plain, metadata_1000_clips, kMeta)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parse_limited, metadata_1000_clips, kMeta)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(scan_only, metadata_1000_clips, kMeta)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parse_plain, token_reply, kReply)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parse_limited, token_reply, kReply)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(scan_only, token_reply, kReply)->Unit(benchmark::kMicrosecond);

}  // namespace
