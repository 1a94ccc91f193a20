#include "support/helper_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "helper/helper.h"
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
  int inputRead = -1, outputRead = -1, outputWrite = -1, errorRead = -1, errorWrite = -1;
  makePipe(inputRead, inputWrite_);
  makePipe(outputRead, outputWrite);
  makePipe(errorRead, errorWrite);
  output_ = outputRead;
  error_ = errorRead;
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
}

void HelperSession::sendLine(const std::string& line) { sendRaw(line + "\n"); }

void HelperSession::sendRaw(const std::string& bytes) {
  if (inputWrite_ >= 0) writeAll(inputWrite_, bytes.data(), bytes.size());
}

void HelperSession::closeInput() { closeFd(inputWrite_); }

std::optional<nlohmann::json> HelperSession::nextPacket(std::chrono::milliseconds timeout) {
  auto line = output_.readLine(timeout);
  if (!line) return std::nullopt;
  return nlohmann::json::parse(*line);
}

std::optional<std::string> HelperSession::nextLine(std::chrono::milliseconds timeout) {
  return output_.readLine(timeout);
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
  return output_.readRest();
}

std::string HelperSession::errorOutput() {
  wait();
  return error_.readRest();
}

}  // namespace velmora::testing
