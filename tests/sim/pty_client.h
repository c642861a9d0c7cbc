// The control's end of a pseudo-terminal, for tests that talk to a virtual printer over a tty.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/frame.h"

namespace corvane::sim::testing {

class PtyClient {
 public:
  explicit PtyClient(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    termios tio{};
    ::tcgetattr(fd_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd_, TCSANOW, &tio);
  }
  ~PtyClient() { ::close(fd_); }
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;

  void Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n <= 0) throw std::runtime_error("write failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads until an ACK followed by a frame ending in ETX has arrived, or the bound passes.
  std::string ReadReply(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!Complete(got)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  // Sends one request frame, reads the ACK and the reply, acknowledges it; returns the bytes
  // received.
  std::string Transact(std::int16_t counter, std::string_view payload) {
    Write(BuildRequestFrame(counter, payload));
    std::string got = ReadReply();
    Write(std::string(1, ACK));
    return got;
  }

 private:
  static bool Complete(const std::string& got) {
    const std::size_t ack = got.find(ACK);
    return ack != std::string::npos && got.size() > ack + 1 && got.back() == ETX &&
           got.find(STX, ack) != std::string::npos;
  }
  int fd_ = -1;
};

}  // namespace corvane::sim::testing
