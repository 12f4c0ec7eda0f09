/*
 * Tests where private files go and how their folders are checked. private_temp_dir and
 * private_cache_dir choose a path from environment variables. ensure_private_dir creates a missing
 * folder with mode 0700, and accepts an existing one only if it is a real folder owned by the user
 * that no one else can open. make_fresh_private_subdir leaves an empty subfolder, replacing a
 * symbolic link there without touching its target, and it checks the parent folder too.
 * clear_stale_sound_pipes removes FIFOs named for processes that have ended.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "audio/sound_pipe.hpp"
#include "platform/private_dir.hpp"
#include "segments/segment_names.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;

TEST(PrivateDir, RuntimeFolderFirstThenTheUsersFolderInTmp) {
  test::ScopedEnv env;
  // The unusual character in TMPDIR passes through as it is.
  env.set("TMPDIR", "/t%mp");
  env.set("XDG_RUNTIME_DIR", "/run/user/7");
  EXPECT_EQ(private_temp_dir(), fs::path("/run/user/7/tolvecam"));
  // A relative XDG_RUNTIME_DIR is ignored, just like an unset one. The fallback adds the effective
  // uid, so different users get different folders under one TMPDIR.
  env.set("XDG_RUNTIME_DIR", "relative");
  EXPECT_EQ(private_temp_dir(), fs::path("/t%mp/tolvecam-" + std::to_string(::geteuid())));
  env.set("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(private_temp_dir(), fs::path("/t%mp/tolvecam-" + std::to_string(::geteuid())));
}

TEST(PrivateDir, CacheFolderOnDiskForTheBuffer) {
  test::ScopedEnv env;
  env.set("TMPDIR", "/t%mp");
  env.set("XDG_RUNTIME_DIR", "/run/user/7");
  env.set("HOME", "/home/u");
  env.set("XDG_CACHE_HOME", "/big/cache");
  // The order is XDG_CACHE_HOME if absolute, then HOME/.cache, then the runtime folder.
  EXPECT_EQ(private_cache_dir(), fs::path("/big/cache/tolvecam"));
  env.set("XDG_CACHE_HOME", "relative");
  EXPECT_EQ(private_cache_dir(), fs::path("/home/u/.cache/tolvecam"));
  env.set("XDG_CACHE_HOME", nullptr);
  EXPECT_EQ(private_cache_dir(), fs::path("/home/u/.cache/tolvecam"));
  env.set("HOME", nullptr);
  EXPECT_EQ(private_cache_dir(), fs::path("/run/user/7/tolvecam"));
}

// What may stand where the private folder goes, and what the check says of it.
TEST(PrivateDir, OnlyARealFolderOfOursThatNobodyElseCanOpen) {
  fs::path root = test::make_temp_dir("tcm-private");
  fs::path elsewhere = root / "elsewhere";
  fs::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0700);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    const char* error_end;  // empty: usable
  };
  // Group or other permission bits, a foreign owner, a symbolic link or a plain file each give
  // their own message. The mode prints as four octal digits, so 0750 shows as 0750 and 01777 as
  // 1777.
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, ""},
      {"ours 0700",
       [](const fs::path& d) {
         fs::create_directory(d);
         ::chmod(d.c_str(), 0700);
       },
       ""},
      {"group can enter",
       [](const fs::path& d) {
         fs::create_directory(d);
         ::chmod(d.c_str(), 0750);
       },
       "other users can open it (mode 0750)."},
      {"everyone can enter",
       [](const fs::path& d) {
         fs::create_directory(d);
         ::chmod(d.c_str(), 01777);
       },
       "other users can open it (mode 1777)."},
      {"another user's",
       [](const fs::path& d) {
         fs::create_directory(d);
         ::chmod(d.c_str(), 0700);
         // chown to another uid needs privilege. If it fails, the ASSERT returns from this lambda
         // only, and the case then fails on its message.
         ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
       },
       "it belongs to another user (uid 65534)."},
      {"a link to a folder of ours",
       [&](const fs::path& d) { fs::create_directory_symlink(elsewhere, d); },
       "it is a symbolic link."},
      {"a file", [](const fs::path& d) { test::write_file(d, "x"); }, "it is not a folder."},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path dir = root / ("case" + std::to_string(n++));
    c.prepare(dir);
    Status st = ensure_private_dir(dir);
    // An empty error_end marks a usable case, and the folder must then exist with mode exactly
    // 0700; this shows that a missing folder gets created.
    if (std::string(c.error_end).empty()) {
      EXPECT_TRUE(st.ok()) << c.name << ": " << st.error();
      struct stat s {};
      ASSERT_EQ(::lstat(dir.c_str(), &s), 0);
      EXPECT_EQ(s.st_mode & 07777, 0700u) << c.name;
    } else {
      ASSERT_FALSE(st.ok()) << c.name;
      EXPECT_EQ(st.error(), "Can't use the private folder " + dir.string() + ": " + c.error_end)
          << c.name;
    }
  }
  // The symbolic-link case must not have created anything inside the link's target.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove_all(root);
}

TEST(PrivateDir, FreshSubfolderReplacesALinkWithoutFollowingIt) {
  fs::path root = test::make_temp_dir("tcm-private");
  fs::path priv = root / "priv";
  fs::path victim = root / "victim";
  test::write_file(victim / segment_file_name(0), "precious");
  ASSERT_TRUE(ensure_private_dir(priv).ok());
  fs::create_directory_symlink(victim, priv / "tolvecam-buffer");
  // The link sits where the subfolder goes, so the link itself must be removed, not the folder it
  // points at emptied.
  ASSERT_TRUE(make_fresh_private_subdir(priv / "tolvecam-buffer").ok());
  EXPECT_FALSE(fs::is_symlink(priv / "tolvecam-buffer"));
  EXPECT_TRUE(fs::is_directory(priv / "tolvecam-buffer"));
  EXPECT_TRUE(fs::is_empty(priv / "tolvecam-buffer"));
  EXPECT_EQ(test::read_file(victim / segment_file_name(0)), "precious");
  // The folder holding it is checked too: one others could write into is refused, one they
  // could only read (as the web view makes its cache folder) is closed.
  ::chmod(priv.c_str(), 0775);
  // A parent that the group can write to (0775) is refused, and the existing subfolder is left as
  // it is.
  EXPECT_FALSE(make_fresh_private_subdir(priv / "tolvecam-buffer").ok());
  EXPECT_TRUE(fs::is_directory(priv / "tolvecam-buffer"));
  ::chmod(priv.c_str(), 0755);
  // A parent that the group can only read (0755) is accepted and tightened to 0700, as the lstat
  // below checks.
  ASSERT_TRUE(make_fresh_private_subdir(priv / "tolvecam-buffer").ok());
  struct stat st {};
  ASSERT_EQ(::lstat(priv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // A fresh home: ~/.cache is made as well, the user's alone.
  fs::path cache = root / "home" / ".cache";
  // Every missing level on the way is created, each with mode 0700.
  ASSERT_TRUE(make_fresh_private_subdir(cache / "tolvecam" / "tolvecam-buffer").ok());
  for (const fs::path& dir : {cache, cache / "tolvecam", cache / "tolvecam" / "tolvecam-buffer"}) {
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
  }
  fs::remove_all(root);
}

TEST(SoundPipe, StalePipesOfEndedRunsAreCleared) {
  fs::path dir = test::make_temp_dir("tcm-pipes");
  // A pid that surely ended: a child of ours, reaped.
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  // mkfifo fails if the name already exists, so each name here is made only once.
  auto fifo = [&](const std::string& name) { ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0); };
  std::string dead = "tolvecam-sound-" + std::to_string(ended) + "-";
  fifo(dead + "1.f32");
  fifo(dead + "2.f32");
  fifo("tolvecam-sound-" + std::to_string(::getpid()) + "-3.f32");  // ours, in use
  fifo("tolvecam-sound-1-4.f32");                                   // a running process's
  test::write_file(dir / (dead + "5.f32"), "a plain file");         // not a pipe
  fifo("other-" + std::to_string(ended) + "-6.f32");                // not our name
  // Only the two FIFOs named for the ended pid are removed. A live pid (ours or pid 1), a plain
  // file with the dead pid's name, and another prefix all stay.
  EXPECT_EQ(clear_stale_sound_pipes(dir), 2u);
  EXPECT_FALSE(fs::exists(dir / (dead + "1.f32")));
  EXPECT_FALSE(fs::exists(dir / (dead + "2.f32")));
  size_t left = 0;
  for (const auto& e : fs::directory_iterator(dir)) (void)e, ++left;
  // Four entries are left: ours, pid 1's, the plain file, and the FIFO with another name.
  EXPECT_EQ(left, 4u);
  // A missing folder clears nothing and does not fail.
  EXPECT_EQ(clear_stale_sound_pipes(dir / "missing"), 0u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tcm
