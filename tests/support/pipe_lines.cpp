#include "support/pipe_lines.h"

#include <poll.h>
#include <unistd.h>

namespace velmora::testing {

void PipeLines::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void PipeLines::readOnce() {
  if (fd_ < 0) return;
  char buffer[65536];
  const ssize_t n = ::read(fd_, buffer, sizeof buffer);
  if (n > 0) {
    pending_.append(buffer, static_cast<std::size_t>(n));
  } else {
    close();
  }
}

std::optional<std::string> PipeLines::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const auto feed = pending_.find('\n'); feed != std::string::npos) {
      std::string line = pending_.substr(0, feed);
      pending_.erase(0, feed + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0) return std::nullopt;
    pollfd poller{fd_, POLLIN, 0};
    if (::poll(&poller, 1, static_cast<int>(left.count())) > 0) readOnce();
  }
}

std::string PipeLines::readRest() {
  while (fd_ >= 0) readOnce();
  std::string rest = std::move(pending_);
  pending_.clear();
  return rest;
}

}  // namespace velmora::testing
