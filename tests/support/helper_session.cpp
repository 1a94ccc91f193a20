#include "support/helper_session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "core/helper.h"
#include "core/json_writer.h"
#include "core/packet_writer.h"
#include "support/base64_encode.h"

namespace velmora::testing {
namespace {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void makePipe(int& readEnd, int& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  readEnd = fds[0];
  writeEnd = fds[1];
}

std::string readToEnd(int fd) {
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  return out;
}

}  // namespace

std::string encodeRequest(const nlohmann::json& request) {
  std::string text;
  if (!appendCompactJson(request, text)) text = request.dump();
  return base64Encode(text);
}

std::string requestId(int index) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012d", index);
  return buffer;
}

HelperSession::HelperSession(platform::Platform& platform, std::vector<std::string> cliArgs) {
  int inputRead = -1, outputWrite = -1, errorWrite = -1;
  makePipe(inputRead, inputWrite_);
  makePipe(outputRead_, outputWrite);
  makePipe(errorRead_, errorWrite);
  thread_ = std::thread([this, &platform, cliArgs = std::move(cliArgs), inputRead, outputWrite,
                         errorWrite]() mutable {
    statusFromThread_ = runHelper(platform, cliArgs, HelperIo{inputRead, outputWrite, errorWrite});
    ::close(inputRead);
    ::close(outputWrite);
    ::close(errorWrite);
  });
}

HelperSession::~HelperSession() {
  closeInput();
  wait();
  closeFd(outputRead_);
  closeFd(errorRead_);
}

void HelperSession::sendLine(const std::string& line) { sendRaw(line + "\n"); }

void HelperSession::sendRaw(const std::string& bytes) {
  if (inputWrite_ >= 0) writeAll(inputWrite_, bytes.data(), bytes.size());
}

void HelperSession::closeInput() { closeFd(inputWrite_); }

std::optional<nlohmann::json> HelperSession::nextPacket(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const auto feed = pending_.find('\n'); feed != std::string::npos) {
      std::string line = pending_.substr(0, feed);
      pending_.erase(0, feed + 1);
      return nlohmann::json::parse(line);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || outputRead_ < 0) return std::nullopt;
    pollfd poller{outputRead_, POLLIN, 0};
    if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(outputRead_, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, n);
  }
}

int HelperSession::wait() {
  if (!status_) {
    thread_.join();
    status_ = statusFromThread_;
  }
  return *status_;
}

std::string HelperSession::remainingOutput() {
  wait();
  std::string rest = std::move(pending_);
  pending_.clear();
  return rest + readToEnd(outputRead_);
}

std::string HelperSession::errorOutput() {
  wait();
  return readToEnd(errorRead_);
}

}  // namespace velmora::testing
