// Sockets planted at the single-instance socket's name, as something other than the app would
// plant them, and the whole app with the test hooks for second starts.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace orvix::testing {

// A socket bound at `path` and listening, as a running instance's; closed with the object.
class ListeningSocket {
 public:
  explicit ListeningSocket(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ok_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 8) == 0;
  }
  ~ListeningSocket() { ::close(fd_); }
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;
  bool ok() const { return ok_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  bool ok_ = false;
};

// A listener that takes each connection and answers every request with `answer`, by default as
// a headless app would.
class PlantedListener {
 public:
  explicit PlantedListener(const std::filesystem::path& path,
                           std::string answer = "http://127.0.0.1:9/w/main/?orvix_secret=x")
      : socket_(path) {
    thread_ = std::jthread([this, answer = std::move(answer)](std::stop_token stop) {
      while (!stop.stop_requested()) {
        pollfd ready{socket_.fd(), POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        const int peer = ::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        char request[64];
        if (peer >= 0 && ::recv(peer, request, sizeof request, 0) > 0) {
          (void)::send(peer, (answer + "\n").data(), answer.size() + 1, MSG_NOSIGNAL);
        }
        if (peer >= 0) ::close(peer);
      }
    });
  }
  bool ok() const { return socket_.ok(); }

 private:
  ListeningSocket socket_;
  std::jthread thread_;
};

// The whole app as `orvix` starts it, with the test hooks of tests/e2e/app_host.cc (among them
// ORVIX_E2E_LOCKS_TABLE, the list of locks a start reads); ctest runs after the whole build.
inline std::string app_host_program() { return std::string(ORVIX_BINARY_DIR) + "/tests/orvix_e2e_app"; }

}  // namespace orvix::testing
