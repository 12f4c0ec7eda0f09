#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "app/run.hpp"
#include "util/heap_release.hpp"
#include "util/trace.hpp"

namespace {

// A launcher may start us with a standard stream closed; the next file opened (the X connection,
// say) would then take its number and receive whatever is printed. The null device takes it first.
void fill_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

}  // namespace

int main(int argc, char** argv) {
  fill_closed_standard_streams();
  tcm::keep_large_blocks_unpooled();
  // Clips are cut and thumbnails made inside the program: the media libraries' warnings (a torn
  // last packet of the segment still being written) are noise unless tracing.
  av_log_set_level(tcm::debug_tracing() ? AV_LOG_WARNING : AV_LOG_ERROR);
  // Writers into ffmpeg's pipes must see EPIPE, not die of the signal.
  std::signal(SIGPIPE, SIG_IGN);
  // A file grown past the size limit must fail its write, not end the buffer and a recording.
  std::signal(SIGXFSZ, SIG_IGN);
  tcm::run(std::vector<std::string>(argv + 1, argv + argc),
           {TOLVECAM_AUTH_URL, TOLVECAM_AUTH_ANON_KEY});
}
