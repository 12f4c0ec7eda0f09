#pragma once
// A stand-in for the Discord desktop client: listens on a Unix socket at the path Discord uses,
// answers the handshake and records every frame it receives.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace tcm::test {

struct DiscordFrame {
  int connection = 0;  // counting accepted connections from 0
  uint32_t op = 0;
  std::string payload;  // as received
  nlohmann::json json() const { return nlohmann::json::parse(payload); }
};

class FakeDiscord {
 public:
  enum class Handshake {
    Ready,      // a well-formed READY answer
    Truncated,  // a header that promises more bytes than are sent, then the connection closes
  };
  explicit FakeDiscord(std::filesystem::path socket_path, Handshake mode = Handshake::Ready);
  ~FakeDiscord();
  FakeDiscord(const FakeDiscord&) = delete;
  FakeDiscord& operator=(const FakeDiscord&) = delete;

  void set_handshake(Handshake mode);
  std::vector<DiscordFrame> frames();
  int connections();
  // Waits until `done` holds for the frames received so far.
  bool wait_until(const std::function<bool(const std::vector<DiscordFrame>&)>& done,
                  std::chrono::milliseconds timeout);
  // Ends every open connection from this side, as a quitting client would.
  void drop_connections();

 private:
  void accept_loop();
  void serve(int fd, int index);

  std::filesystem::path path_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::mutex m_;
  std::condition_variable cv_;
  Handshake mode_;
  std::vector<DiscordFrame> frames_;
  std::vector<int> open_;
  int accepted_ = 0;
  std::vector<std::thread> readers_;
  std::thread acceptor_;
};

}  // namespace tcm::test
