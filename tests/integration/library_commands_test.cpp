/*
 * Integration tests that send library_rename, library_delete and library_reveal through the
 * dispatcher, against a fresh Recordings folder, then check the files, thumbnails, metadata file
 * and recorded events. The Library fixture gives each test its own temporary root, points the
 * shared AppState's clips_dir at root/Recordings, and deletes the root when the test ends. clip()
 * lays out a clip with an optional thumbnail and metadata entry. call() wraps every answer so that
 * a handler's own refusal, which arrives as {"ok":{"error":...}}, can be told apart from the
 * dispatcher refusing the arguments, which gives a top-level "error".
 */
#include <gtest/gtest.h>

#include <future>

#include "app/dispatcher.hpp"
#include "library/library_files.hpp"
#include "support/command_rig.hpp"
#include "support/recorder.hpp"
#include "support/temp_home.hpp"
#include "util/files.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Library {
  // Members initialise in declaration order, so root exists before the constructor builds dir from
  // it.
  fs::path root = test::make_temp_dir("tcm-libcmd");
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  test::Recorder recorder;
  fs::path dir;

  Library() {
    dir = root / "Recordings";
    // The handlers resolve every clip name against state->clips_dir, so this is the only folder
    // the commands touch.
    state->clips_dir = dir;
    fs::create_directories(dir);
  }
  // remove_all deletes symlinks without following them, so links made by tests cannot make it
  // delete outside root.
  ~Library() { fs::remove_all(root); }

  // A null entry writes no metadata entry at all, which lets a test make clips that are unknown to
  // the metadata file.
  void clip(const std::string& name, const std::string& bytes, bool thumb, json entry = nullptr) {
    test::write_file(dir / name, bytes);
    // The thumbnail's content names the clip it was made for, so a later check can tell whose
    // thumbnail ended up at which path.
    if (thumb) test::write_file(thumb_path(dir, name), "jpg of " + name);
    if (!entry.is_null())
      update_library_meta(dir, [&](LibraryMeta& m) {
        m[name] = entry;
        return true;
      });
  }

  // The answer as the page would see it: {"ok": value} or {"error": text}.
  json call(const std::string& command, json args) {
    Answer a = test::dispatch_and_wait(DispatchContext{state, recorder.handle(), nullptr}, command,
                                       std::move(args));
    // A failed Answer means the dispatcher refused the command, for example a missing or mistyped
    // argument.
    if (!a) return json{{"error", a.error()}};
    // The value is dumped and parsed again so that tests compare plain json with == and dump().
    return json{{"ok", json::parse(a->dump())}};
  }
  // Counts every change event since the fixture was made. The recorder is never cleared here, so
  // tests compare before and after counts.
  size_t changed_events() { return recorder.events_named("library:changed").size(); }
};

TEST(LibraryRename, MovesClipThumbnailAndEntry) {
  Library lib;
  // A float and a nested array check that the entry moves byte for byte and is not rebuilt from
  // known fields.
  json entry = {{"duration", 30.52}, {"kind", "clip"}, {"extra", {1, 2}}};
  lib.clip("x.mp4", "clip x", true, entry);
  lib.clip("other.mp4", "clip o", false, {{"kind", "recording"}});

  // " my:clip?.mp4 " is trimmed to "my:clip?.mp4", ':' and '?' are dropped to give "myclip.mp4",
  // and the .mp4 it already has is not added again.
  json r = lib.call("library_rename", {{"name", "x.mp4"}, {"newBase", " my:clip?.mp4 "}});
  EXPECT_EQ(r.dump(), R"({"ok":{"name":"myclip.mp4"}})");
  EXPECT_FALSE(fs::exists(lib.dir / "x.mp4"));
  EXPECT_EQ(test::read_file(lib.dir / "myclip.mp4"), "clip x");
  EXPECT_FALSE(fs::exists(thumb_path(lib.dir, "x.mp4")));
  EXPECT_EQ(test::read_file(thumb_path(lib.dir, "myclip.mp4")), "jpg of x.mp4");
  auto meta = load_library_meta(lib.dir);
  EXPECT_FALSE(meta.contains("x.mp4"));
  EXPECT_EQ(meta["myclip.mp4"], entry);
  EXPECT_EQ(meta["other.mp4"], json({{"kind", "recording"}}));
  ASSERT_EQ(lib.changed_events(), 1u);
  // The change event carries no payload.
  EXPECT_TRUE(lib.recorder.events_named("library:changed")[0].payload.is_null());

  // Without thumbnail or entry only the file moves, and no metadata file is written.
  fs::remove(lib.dir / ".tolvecam.json");
  // Non-ASCII letters and inner spaces are kept, and a base without the extension gets ".mp4"
  // appended.
  r = lib.call("library_rename", {{"name", "other.mp4"}, {"newBase", "日本 clip"}});
  EXPECT_EQ(r["ok"]["name"], "日本 clip.mp4");
  EXPECT_TRUE(fs::exists(lib.dir / "日本 clip.mp4"));
  EXPECT_FALSE(fs::exists(lib.dir / ".tolvecam.json"));
}

TEST(LibraryRename, Answers) {
  Library lib;
  lib.clip("x.mp4", "clip x", true, {{"kind", "clip"}});
  lib.clip("y.mp4", "clip y", true, {{"kind", "recording"}});
  // The metadata file's exact bytes are kept so the end of the test can prove that no case rewrote
  // it.
  std::string before_meta = test::read_file(lib.dir / ".tolvecam.json");
  struct Case {
    std::string name, new_base;
    json answer;
    bool event;
  };
  const Case cases[] = {
      {"x.mp4", "x", {{"name", "x.mp4"}}, true},
      {"x.mp4", " x.mp4 ", {{"name", "x.mp4"}}, true},
      {"x.mp4", "...", {{"error", "name is empty"}}, false},
      {"x.mp4", "?", {{"error", "name is empty"}}, false},
      {"x.mp4", " .mp4", {{"error", "name is empty"}}, false},
      {"x.mp4", "y", {{"error", "a clip with that name already exists"}}, false},
      {"", "z", {{"error", "invalid clip name"}}, false},
      {".x.mp4", "z", {{"error", "invalid clip name"}}, false},
      {"sub/x.mp4", "z", {{"error", "invalid clip name"}}, false},
      {"..", "z", {{"error", "invalid clip name"}}, false},
      {std::string("x.mp4\0", 6), "z", {{"error", "invalid clip name"}}, false},
      {"gone.mp4", "z", {{"error", "No such file or directory (os error 2)"}}, false},
  };
  // Same-name renames succeed and still announce a change. Every refusal, whether from the name, a
  // clash or the OS error passed through as text, must announce nothing.
  for (const auto& c : cases) {
    size_t events = lib.changed_events();
    json r = lib.call("library_rename", {{"name", c.name}, {"newBase", c.new_base}});
    EXPECT_EQ(r, json({{"ok", c.answer}})) << c.name << " -> " << c.new_base;
    EXPECT_EQ(lib.changed_events() - events, c.event ? 1u : 0u) << c.name << " -> " << c.new_base;
  }
  // Nothing on disk changed.
  EXPECT_EQ(test::read_file(lib.dir / "x.mp4"), "clip x");
  EXPECT_EQ(test::read_file(lib.dir / "y.mp4"), "clip y");
  EXPECT_EQ(test::read_file(thumb_path(lib.dir, "x.mp4")), "jpg of x.mp4");
  EXPECT_EQ(test::read_file(thumb_path(lib.dir, "y.mp4")), "jpg of y.mp4");
  EXPECT_EQ(test::read_file(lib.dir / ".tolvecam.json"), before_meta);
  EXPECT_FALSE(fs::exists(lib.dir / "z.mp4"));

  // Missing or mistyped arguments are refused before the handler runs.
  EXPECT_TRUE(lib.call("library_rename", {{"name", "x.mp4"}}).contains("error"));
  // A number where a string is expected is refused by the dispatcher, not by the handler.
  EXPECT_TRUE(lib.call("library_rename", {{"name", 5}, {"newBase", "z"}}).contains("error"));
}

TEST(LibraryRename, NeverReplacesWhatIsAtTheNewName) {
  Library lib;
  lib.clip("a.mp4", "A", false);
  lib.clip("b.mp4", "B", false);
  // The step that moves the file refuses an existing target by itself, whatever appeared there
  // after the command's check.
  EXPECT_EQ(rename_no_replace(lib.dir / "a.mp4", lib.dir / "b.mp4"), EEXIST);
  EXPECT_EQ(test::read_file(lib.dir / "a.mp4"), "A");
  EXPECT_EQ(test::read_file(lib.dir / "b.mp4"), "B");
  // A dangling link counts as something being there.
  fs::create_symlink(lib.dir / "nowhere.mp4", lib.dir / "link.mp4");
  json r = lib.call("library_rename", {{"name", "a.mp4"}, {"newBase", "link"}});
  EXPECT_EQ(r["ok"]["error"], "a clip with that name already exists");
  EXPECT_TRUE(fs::is_symlink(lib.dir / "link.mp4"));
  EXPECT_EQ(rename_no_replace(lib.dir / "a.mp4", lib.dir / "c.mp4"), 0);
  EXPECT_EQ(test::read_file(lib.dir / "c.mp4"), "A");
}

TEST(LibraryDelete, RemovesClipThumbnailEntryAndRefreshesStatus) {
  Library lib;
  lib.clip("x.mp4", "clip x", true, {{"kind", "clip"}});
  lib.clip("y.mp4", "clip y", true, {{"kind", "recording"}});
  // The status count is set above the real number so the drop to 1 proves that deleting recounted
  // the clips.
  lib.state->discord.lock()->last.clips = 2;

  json r = lib.call("library_delete", {{"name", "x.mp4"}});
  EXPECT_EQ(r.dump(), R"({"ok":{}})");
  EXPECT_FALSE(fs::exists(lib.dir / "x.mp4"));
  EXPECT_FALSE(fs::exists(thumb_path(lib.dir, "x.mp4")));
  auto meta = load_library_meta(lib.dir);
  EXPECT_FALSE(meta.contains("x.mp4"));
  EXPECT_TRUE(meta.contains("y.mp4"));
  EXPECT_TRUE(fs::exists(thumb_path(lib.dir, "y.mp4")));
  EXPECT_EQ(lib.changed_events(), 1u);
  EXPECT_EQ(lib.state->discord.lock()->last.clips, 1u) << "the status was counted again";

  // Already gone: still {} and the event.
  r = lib.call("library_delete", {{"name", "x.mp4"}});
  EXPECT_EQ(r.dump(), R"({"ok":{}})");
  EXPECT_EQ(lib.changed_events(), 2u);

  for (const std::string& bad : std::vector<std::string>{
           "", ".tolvecam.json", "../Recordings/y.mp4", "..", std::string("y.mp4\0", 6)}) {
    r = lib.call("library_delete", {{"name", bad}});
    EXPECT_EQ(r.dump(), R"({"ok":{"error":"invalid clip name"}})") << bad;
  }
  EXPECT_EQ(lib.changed_events(), 2u);
  EXPECT_TRUE(fs::exists(lib.dir / "y.mp4"));
  EXPECT_TRUE(fs::exists(lib.dir / ".tolvecam.json"));
}

// A link in place of .thumbs is never followed: the .jpg files it points at stay as they are.
TEST(LibraryThumbs, LinkInPlaceOfTheFolderIsNeverFollowed) {
  Library lib;
  // The outside folder holds files named as the thumbnails of x.mp4 and y.mp4 would be, so any
  // delete or move through the link would show up there.
  fs::path outside = lib.root / "elsewhere";
  fs::create_directories(outside);
  for (const char* n : {"x.mp4.jpg", "y.mp4.jpg"})
    test::write_file(outside / n, std::string("outside ") + n);
  fs::create_directory_symlink(outside, lib.dir / ".thumbs");
  lib.clip("x.mp4", "clip x", false, {{"kind", "clip"}});
  lib.clip("y.mp4", "clip y", false, {{"kind", "clip"}});

  EXPECT_EQ(lib.call("library_delete", {{"name", "x.mp4"}}).dump(), R"({"ok":{}})");
  EXPECT_FALSE(fs::exists(lib.dir / "x.mp4"));
  json r = lib.call("library_rename", {{"name", "y.mp4"}, {"newBase", "z"}});
  EXPECT_EQ(r.dump(), R"({"ok":{"name":"z.mp4"}})");
  EXPECT_EQ(test::read_file(lib.dir / "z.mp4"), "clip y");
  auto meta = load_library_meta(lib.dir);
  EXPECT_FALSE(meta.contains("x.mp4"));
  EXPECT_TRUE(meta.contains("z.mp4"));

  EXPECT_EQ(test::read_file(outside / "x.mp4.jpg"), "outside x.mp4.jpg");
  EXPECT_EQ(test::read_file(outside / "y.mp4.jpg"), "outside y.mp4.jpg");
  EXPECT_FALSE(fs::exists(outside / "z.mp4.jpg"));
  EXPECT_TRUE(fs::is_symlink(lib.dir / ".thumbs"));
}

// Reveal always answers null. A name that passes the check, hidden ones included, is revealed.
// Null, empty, nested or ".." names open the folder instead.
TEST(LibraryReveal, RevealsNamedClipOrOpensTheFolder) {
  Library lib;
  struct Case {
    json name;
    std::string revealed, opened;
  };
  const Case cases[] = {
      {"x.mp4", (lib.dir / "x.mp4").string(), ""},
      {".hidden.mp4", (lib.dir / ".hidden.mp4").string(), ""},
      {nullptr, "", lib.dir.string()},
      {"", "", lib.dir.string()},
      {"sub/x.mp4", "", lib.dir.string()},
      {"..", "", lib.dir.string()},
  };
  for (const auto& c : cases) {
    // The recorder is cleared each case so revealed() and opened() hold only this call's requests.
    lib.recorder.clear();
    json r = lib.call("library_reveal", {{"name", c.name}});
    EXPECT_EQ(r.dump(), R"({"ok":null})");
    auto revealed = lib.recorder.revealed();
    auto opened = lib.recorder.opened();
    EXPECT_EQ(revealed, c.revealed.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{c.revealed})
        << c.name;
    EXPECT_EQ(opened,
              c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened})
        << c.name;
  }
  // A missing name is the null name.
  lib.recorder.clear();
  EXPECT_EQ(lib.call("library_reveal", json::object()).dump(), R"({"ok":null})");
  EXPECT_EQ(lib.recorder.opened().size(), 1u);
  // A number for the name is refused by the dispatcher, unlike null.
  EXPECT_TRUE(lib.call("library_reveal", {{"name", 3}}).contains("error"));
}

}  // namespace
}  // namespace tcm
