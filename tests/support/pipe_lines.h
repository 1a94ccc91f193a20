// The read end of a pipe, gathered as it arrives and handed out line by line.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace velmora::testing {

class PipeLines {
 public:
  explicit PipeLines(int fd = -1) : fd_(fd) {}
  ~PipeLines() { close(); }
  PipeLines(const PipeLines&) = delete;
  PipeLines& operator=(const PipeLines&) = delete;
  PipeLines& operator=(int fd) {
    close();
    fd_ = fd;
    return *this;
  }

  int fd() const { return fd_; }
  void close();
  // One read of what is there (blocks if nothing is); the pipe is closed at its end.
  void readOnce();
  // The next line without its line feed, waiting up to timeout; empty when none arrives.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Everything not handed out yet, up to the end of the stream.
  std::string readRest();

 private:
  int fd_;
  std::string pending_;
};

}  // namespace velmora::testing
