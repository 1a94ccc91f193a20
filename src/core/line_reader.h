// Reads request lines from a file descriptor in bounded memory: it never holds more than
// maxLineBytes + 1 bytes of one line, so an endless line is noticed at once.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace velmora {

class LineReader {
 public:
  enum class Status { line, tooLong, endOfInput };

  LineReader(int fd, std::size_t maxLineBytes);

  int fd() const { return fd_; }
  // Runs before every read of the descriptor; it may wait for the input itself (for instance
  // while it also watches another descriptor), but must return once input is there. False ends
  // the input there, as its end would.
  void setBeforeRead(std::function<bool()> hook) { beforeRead_ = std::move(hook); }

  // The next line, without its line feed and a carriage return before it. A last line without a
  // line feed still counts. Blocks until a line, its overflow or the end of input arrives.
  Status next(std::string& line);

 private:
  bool fill();

  int fd_;
  std::size_t maxLineBytes_;
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::function<bool()> beforeRead_;
};

}  // namespace velmora
