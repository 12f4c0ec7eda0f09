// The clip's file written through the disk thread, through the page cache and past it, with the
// seeks the MP4 muxer makes: the bytes on disk are the ones written last at each place.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "capture/clip_output_file.hpp"
#include "support/servers.hpp"
#include "support/small_disk.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;

TEST(ClipOutputFile, BytesLandWhereTheyWereWrittenLast) {
  fs::path root = test::make_temp_dir("tcm-clip-file");
  for (bool past_cache_first : {false, true}) {
    SCOPED_TRACE(past_cache_first ? "past the cache" : "through the cache");
    fs::path path = root / "out.mp4";
    auto file = ClipOutputFile::create(path, past_cache_first);
    ASSERT_TRUE(file) << file.error();
    AVIOContext* io = (*file)->io();
    // 5.5 MB of a pattern that differs at every offset, in pieces of odd sizes, some large.
    std::string want;
    for (size_t i = 0; want.size() < 5'500'000; ++i) {
      std::string piece(i % 3 == 0 ? 700'001 : 37 + i % 500, '\0');
      for (size_t k = 0; k < piece.size(); ++k)
        piece[k] = static_cast<char>((want.size() + k) * 131 % 251);
      avio_write(io, reinterpret_cast<const unsigned char*>(piece.data()),
                 static_cast<int>(piece.size()));
      want += piece;
    }
    // The index written at the front at the end, across a chunk's edge, then a size at the end.
    std::string front(1'100'000, 'i');
    ASSERT_EQ(avio_seek(io, 40, SEEK_SET), 40);
    avio_write(io, reinterpret_cast<const unsigned char*>(front.data()),
               static_cast<int>(front.size()));
    want.replace(40, front.size(), front);
    ASSERT_EQ(avio_size(io), static_cast<int64_t>(want.size()));
    ASSERT_EQ(avio_seek(io, static_cast<int64_t>(want.size()), SEEK_SET),
              static_cast<int64_t>(want.size()));
    avio_write(io, reinterpret_cast<const unsigned char*>("tail"), 4);
    want += "tail";
    ASSERT_EQ(avio_seek(io, 3'000'000, SEEK_SET), 3'000'000);
    avio_write(io, reinterpret_cast<const unsigned char*>("size"), 4);
    want.replace(3'000'000, 4, "size");

    auto finished = (*file)->finish();
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_TRUE(test::read_file(path) == want);
  }
  fs::remove_all(root);
}

// What the MP4 muxer does at a clip's end: the packets, then the index written at the front and
// a size at the end, each after a seek. The packets fit in one chunk, so the disk meets them
// first at the seek.
Status write_as_the_muxer_does(const fs::path& path) {
  auto file = ClipOutputFile::create(path);
  if (!file) return file.failure();
  AVIOContext* io = (*file)->io();
  std::string piece(900'000, 'p');
  avio_write(io, reinterpret_cast<const unsigned char*>(piece.data()),
             static_cast<int>(piece.size()));
  avio_seek(io, 40, SEEK_SET);
  avio_write(io, reinterpret_cast<const unsigned char*>(piece.data()), 300'000);
  avio_seek(io, 0, SEEK_END);
  avio_write(io, reinterpret_cast<const unsigned char*>("tail"), 4);
  return (*file)->finish();
}

// A disk that refuses the bytes part way: every later write and seek answers the error and the
// file ends with it, never a write into memory that went with the failed chunk.
TEST(ClipOutputFile, AFailedDiskWriteEndsTheFileWithItsError) {
  fs::path root = test::make_temp_dir("tcm-clip-file-fails");
  {
    SCOPED_TRACE("a full disk");
    test::SmallDisk disk(root / "full", 64 * 1024);
    auto written = write_as_the_muxer_does(disk.folder() / "out.mp4");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.failure().os_errno, ENOSPC) << written.error();
    fs::remove(disk.folder() / "out.mp4");
    EXPECT_TRUE(disk.unmount()) << "a file is still open on the disk";
  }
  {
    SCOPED_TRACE("a file size limit");
    // The limit holds for the whole process: it is set in a child of its own.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{256 * 1024, 256 * 1024};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      auto written = write_as_the_muxer_does(root / "limited.mp4");
      ::_exit(written ? 255 : written.failure().os_errno);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), EFBIG);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tcm
