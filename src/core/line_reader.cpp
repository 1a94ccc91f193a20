#include "core/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora {
namespace {
constexpr std::size_t chunkBytes = 64 * 1024;
}

LineReader::LineReader(int fd, std::size_t maxLineBytes)
    : fd_(fd), maxLineBytes_(maxLineBytes), buffer_(chunkBytes, '\0') {}

bool LineReader::fill() {
  if (eof_) return false;
  if (start_ == end_) {
    start_ = end_ = 0;
  } else if (end_ == buffer_.size()) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (beforeRead_ && !beforeRead_()) {
    eof_ = true;
    return false;
  }
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    eof_ = true;  // end of input, and read errors alike
    return false;
  }
}

LineReader::Status LineReader::next(std::string& line) {
  line.clear();
  for (;;) {
    const char* begin = buffer_.data() + start_;
    const auto* feed = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
    const std::size_t available = feed ? static_cast<std::size_t>(feed - begin) : end_ - start_;
    // One byte past the limit is kept: it may be the carriage return before the line feed.
    if (line.size() + available > maxLineBytes_ + 1) return Status::tooLong;
    line.append(begin, available);
    if (feed) {
      start_ += available + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > maxLineBytes_) return Status::tooLong;
      return Status::line;
    }
    start_ = end_;
    if (!fill()) {
      if (line.empty()) return Status::endOfInput;
      if (line.size() > maxLineBytes_) return Status::tooLong;
      return Status::line;
    }
  }
}

}  // namespace velmora
