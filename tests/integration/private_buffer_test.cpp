#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "capture_fixture.hpp"
#include "platform/private_dir.hpp"
#include "segments/segment_names.hpp"
#include "support/media_probe.hpp"
#include "support/scoped_env.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PrivateBufferTest : public CaptureFixture {
 protected:
  // Waits until ffmpeg has listed a finished segment.
  bool wait_for_segment(std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (fs::exists(state->buffer_dir / kSegmentListName) &&
          fs::file_size(state->buffer_dir / kSegmentListName) > 0)
        return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
};

TEST_F(PrivateBufferTest, BufferFolderIsTheUsersAlone) {
  ASSERT_TRUE(call("buffer_start").ok());
  for (const fs::path& dir : {state->buffer_dir.parent_path(), state->buffer_dir}) {
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
    EXPECT_EQ(st.st_uid, ::geteuid()) << dir;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
  }
  EXPECT_TRUE(call("buffer_stop")->is_null());
}

// A private folder made beforehand by someone else, or open to others, or a link: the start
// fails, says why, and nothing is written anywhere.
TEST_F(PrivateBufferTest, UnsafeFolderRefusesTheStartAndWritesNothing) {
  fs::path priv = state->buffer_dir.parent_path();
  fs::path elsewhere = home.root() / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string why;
  };
  const Case cases[] = {
      {"open to others' writes",
       [&] {
         fs::create_directory(priv);
         ::chmod(priv.c_str(), 0775);
       },
       "other users can open it (mode 0775)."},
      {"another user's",
       [&] {
         fs::create_directory(priv);
         ::chmod(priv.c_str(), 0700);
         ::chown(priv.c_str(), 65534, 65534);
       },
       "it belongs to another user (uid 65534)."},
      {"a link", [&] { fs::create_directory_symlink(elsewhere, priv); }, "it is a symbolic link."},
  };
  fs::create_directories(priv.parent_path());  // ~/.cache, as a desktop has it
  for (const auto& c : cases) {
    fs::remove_all(priv);
    fs::remove_all(elsewhere);
    fs::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    c.prepare();
    auto a = call("buffer_start");
    ASSERT_FALSE(a.ok()) << c.name;
    EXPECT_EQ(a.error(), "Can't use the private folder " + priv.string() + ": " + c.why) << c.name;
    EXPECT_TRUE(encoders().empty()) << c.name;
    EXPECT_FALSE(state->slots.lock()->buffer) << c.name;
    EXPECT_TRUE(fs::is_empty(elsewhere)) << c.name;
    if (!fs::is_symlink(priv)) {
      EXPECT_TRUE(fs::is_empty(priv)) << c.name;
    }
  }
  fs::remove_all(priv);
}

// Every argument that carries a folder copes with the characters a Linux name may hold: a '%'
// (the segment pattern, the segment list, the sound pipe, the cut of a clip) and a backslash,
// which names that folder and no other.
TEST_F(PrivateBufferTest, FolderPathIsTakenAsItIs) {
  for (const char* name : {"cache%d%03d", "a\\b"}) {
    SCOPED_TRACE(name);
    fs::path cache = home.root() / name;
    fs::path runtime = home.root() / (std::string("run-") + name);
    fs::path lookalike = home.root() / "a" / "b";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    ScopedEnv env;
    env.set("XDG_CACHE_HOME", cache.c_str());
    env.set("XDG_RUNTIME_DIR", runtime.c_str());
    state->buffer_dir = private_cache_dir() / "tolvecam-buffer";
    ASSERT_EQ(state->buffer_dir, cache / "tolvecam" / "tolvecam-buffer");

    auto started = call("buffer_start");
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_TRUE(wait_for_segment(30s));
    EXPECT_TRUE(fs::exists(state->buffer_dir / segment_file_name(0)));
    EXPECT_FALSE(fs::exists(lookalike));
    auto saved = call("clip_save");
    ASSERT_TRUE(saved.ok() && saved->contains("file")) << saved->dump();
    fs::path file = (*saved)["file"].get<std::string>();
    MediaInfo info = probe_media(file);
    EXPECT_EQ(info.video_codec, "h264");
    EXPECT_EQ(info.audio_codec, "aac");
    EXPECT_GT(info.duration, 3.0);
    EXPECT_GT(rms(decode_mono_audio(file, 1.0, 1.5)), 0.05);
    EXPECT_TRUE(call("buffer_stop")->is_null());
    EXPECT_FALSE(fs::exists(state->buffer_dir));
  }
}

}  // namespace
}  // namespace tcm::test
