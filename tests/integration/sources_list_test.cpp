// sources_list on a real X server with two RandR monitors, thumbnails made by the real ffmpeg.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <csignal>
#include <future>

#include "app/dispatcher.hpp"
#include "support/command_rig.hpp"
#include "support/painter.hpp"
#include "support/recorder.hpp"
#include "support/scoped_env.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Decodes standard base64 through OpenSSL's EVP_DecodeBlock. That call writes three bytes for
// every four characters and counts the '=' padding as zero bytes, so the trailing '=' signs are
// counted and cut off. For example, 8 characters ending in one '=' give n = 6, and the result
// keeps 5 bytes. Malformed input answers an empty string.
std::string base64_decode(const std::string& text) {
  // Three bytes per four characters, plus slack for input whose length is not a multiple of four.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return "";
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

struct Decoded {
  int width = 0, height = 0;
  unsigned r = 0, g = 0, b = 0;  // the mean colour
};

// Writes the JPEG to `dir` and asks ffprobe whether it really is an MJPEG stream and what its size
// is. It then has ffmpeg scale it to a single rgb24 pixel, whose three bytes become the colour.
// Anything that is not a JPEG leaves every field at zero. A colour read that does not yield
// exactly three bytes leaves only the colour at zero.
Decoded decode_jpeg(const std::string& jpeg, const fs::path& dir, const std::string& name) {
  fs::path file = dir / (name + ".jpg");
  test::write_file(file, jpeg);
  Decoded d;
  auto probe =
      test::run_command({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                         "stream=codec_name,width,height", "-of", "json", file.string()});
  if (probe.status != 0) return d;
  json s = json::parse(probe.out)["streams"][0];
  if (s["codec_name"] != "mjpeg") return d;
  d.width = s["width"];
  d.height = s["height"];
  auto px = test::run_command({"ffmpeg", "-v", "error", "-i", file.string(), "-vf", "scale=1:1",
                               "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  if (px.out.size() == 3) {
    d.r = static_cast<unsigned char>(px.out[0]);
    d.g = static_cast<unsigned char>(px.out[1]);
    d.b = static_cast<unsigned char>(px.out[2]);
  }
  return d;
}

// Runs one command through the dispatcher and blocks for its answer. A failed answer is recorded
// as a test failure and yields a null json, so the caller's next assertion on shape fails too.
json invoke(const DispatchContext& ctx, const std::string& command) {
  Answer a = test::dispatch_and_wait(ctx, command);
  EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error());
  return a.ok() ? json::parse(a->dump()) : json();
}

TEST(SourcesList, TwoMonitorsInOrderWithSizesAndThumbnails) {
  std::signal(SIGPIPE, SIG_IGN);  // as the program does before anything else
  test::XServer x;
  test::TempHome home;
  test::Painter paint;
  // Only x from 1920 onwards is painted, so the left monitor keeps the root window's dark
  // background.
  paint.rect(1920, 0, 1920, 1080, 0xff0000);  // the right monitor shows red
  test::Recorder rec;
  rec.monitors = {{"MonL", 0, 0, 1920, 1080}, {"MonR", 1920, 0, 1920, 1080}};
  auto state = std::make_shared<AppState>();
  DispatchContext ctx{state, rec.handle(), &shared_runtime()};

  json sources = invoke(ctx, "sources_list");
  ASSERT_TRUE(sources.is_array());
  ASSERT_EQ(sources.size(), 2u) << sources.dump().substr(0, 300);
  const std::string prefix = "data:image/jpeg;base64,";
  fs::path dir = home.root();
  for (size_t i = 0; i < 2; ++i) {
    const json& s = sources[i];
    // Ids and display names follow the order of the recorder's monitor list: screen:0 is MonL,
    // screen:1 is MonR.
    EXPECT_EQ(s["id"], "screen:" + std::to_string(i));
    EXPECT_EQ(s["name"], "Screen " + std::to_string(i + 1) + " \xC2\xB7 1920\u00D71080");
    std::string thumb = s["thumb"];
    ASSERT_TRUE(thumb.starts_with(prefix)) << thumb.substr(0, 40);
    Decoded d =
        decode_jpeg(base64_decode(thumb.substr(prefix.size())), dir, "t" + std::to_string(i));
    // A 1920x1080 screen gives a 320x180 thumbnail, which keeps the 16:9 shape.
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 180);
    if (i == 0) {
      EXPECT_LT(d.r, 60u);  // the bare root window
    } else {
      EXPECT_GT(d.r, 200u);  // the red window on the right monitor
      EXPECT_LT(d.g, 60u);
    }
  }

  // A monitor the shell does not show (no output of its own) takes its size from the X server.
  rec.monitors = {{"MonL", 0, 0, 2560, 1440}};
  // The second screen is still listed even though the recorder now names only one monitor, and it
  // keeps the X server's 1920x1080.
  sources = invoke(ctx, "sources_list");
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0]["name"], "Screen 1 \xC2\xB7 2560\u00D71440");
  EXPECT_EQ(sources[1]["name"], "Screen 2 \xC2\xB7 1920\u00D71080");

  // An ffmpeg that fails leaves the displays listed without pictures.
  test::ScopedEnv env;
  // Every thumbnail is made with this program, and it exits at once with a failure status.
  env.set("TCM_FFMPEG", "/bin/false");
  sources = invoke(ctx, "sources_list");
  ASSERT_EQ(sources.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sources[i]["id"], "screen:" + std::to_string(i));
    // The ids still come out, so only the picture is lost, not the listing.
    EXPECT_EQ(sources[i]["thumb"], "");
  }
}

}  // namespace
}  // namespace tcm
