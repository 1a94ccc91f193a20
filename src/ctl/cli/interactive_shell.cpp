#include "ctl/cli/interactive_shell.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>

#include "ctl/link/exit_status.h"
#include "ctl/link/helper_child.h"
#include "ctl/link/wire_codec.h"

namespace velmora::ctl {
namespace {

using nlohmann::json;

// The helper stops reading at a longer line; refusing it here keeps the session alive.
constexpr std::size_t maxLineBytes = 90000;
constexpr std::size_t maxRequestBytes = 65536;
constexpr std::size_t maxTypedLineBytes = 1 << 20;

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

class Shell {
 public:
  Shell(const std::string& helperPath, int outFd, int errFd)
      : helper_(helperPath, {}), out_(outFd), err_(errFd) {}

  int run(int inFd);

 private:
  void note(const std::string& text) { writeAll(err_, text + "\n"); }
  void handle(const std::string& line);
  void printPackets();

  HelperChild helper_;
  int out_;
  int err_;
  std::string lastId_;
  // Answers still to come, by id: the helper cancels whatever is in flight when its input ends,
  // so it is closed only once these have arrived.
  std::map<std::string, int> outstanding_;
};

void Shell::handle(const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  const json request = json::parse(line, nullptr, false);
  if (!request.is_object()) {
    note(
        "not sent: a request is one JSON object, e.g. "
        "{\"operation\":\"list\",\"args\":{\"limit\":5}}");
    return;
  }
  if (!request.contains("operation") || !request["operation"].is_string()) {
    note("not sent: \"operation\" must be text");
    return;
  }
  const std::string operation = request["operation"].get<std::string>();
  std::string id;
  if (request.contains("id")) {
    if (!request["id"].is_string() || !isUuidText(request["id"].get<std::string>())) {
      note("not sent: \"id\" must be a UUID (or leave it out)");
      return;
    }
    id = request["id"].get<std::string>();
  } else if (operation == "cancel") {
    if (lastId_.empty()) {
      note("not sent: nothing to cancel yet");
      return;
    }
    id = lastId_;
  } else {
    id = newRequestId();
  }
  json wire = request;
  wire["id"] = id;
  if (operation != "cancel" && !wire.contains("args")) wire["args"] = json::object();
  const std::string text = wire.dump(-1, ' ', false, json::error_handler_t::replace);
  const std::string encoded = base64Encode(text);
  if (text.size() > maxRequestBytes || encoded.size() > maxLineBytes) {
    note("not sent: the request is larger than the helper accepts (65536 bytes of JSON)");
    return;
  }
  if (!helper_.send(encoded + "\n")) {
    note("not sent: the helper no longer reads its input");
    return;
  }
  if (operation != "cancel") {
    lastId_ = id;
    ++outstanding_[id];
  }
  note((operation == "cancel" ? "cancel sent for " : "sent " + operation + " ") + id);
}

void Shell::printPackets() {
  std::string packet;
  while (helper_.takeBufferedLine(packet)) {
    writeAll(out_, packet + "\n");
    const json parsed = json::parse(packet, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("id") || !parsed["id"].is_string()) continue;
    const auto it = outstanding_.find(parsed["id"].get<std::string>());
    if (it != outstanding_.end() && --it->second == 0) outstanding_.erase(it);
  }
}

int Shell::run(int inFd) {
  std::string ready;
  if (helper_.readLine(ready, 10000) != HelperChild::Read::line || ready != R"({"ready":true})") {
    throw CtlFailure(exitHelper, "the helper did not start with its ready packet");
  }
  writeAll(out_, ready + "\n");
  if (::isatty(inFd)) {
    note(
        "one request a line, e.g. {\"operation\":\"displays\"} or "
        "{\"operation\":\"list\",\"args\":{\"limit\":5}}; {\"operation\":\"cancel\"} cancels the "
        "last one; end with Ctrl-D");
  }
  std::string typed;
  bool inputOpen = true;
  while (helper_.outputFd() >= 0) {
    pollfd fds[2] = {{helper_.outputFd(), POLLIN, 0}, {inputOpen ? inFd : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) {
      helper_.readAvailable();
      printPackets();
    }
    if (fds[1].revents) {
      char buffer[1 << 16];
      const ssize_t n = ::read(inFd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) typed.append(buffer, static_cast<std::size_t>(n));
      for (auto end = typed.find('\n'); end != std::string::npos; end = typed.find('\n')) {
        handle(typed.substr(0, end));
        typed.erase(0, end + 1);
      }
      if (typed.size() > maxTypedLineBytes) {
        note("not sent: line too long");
        typed.clear();
      }
      if (n <= 0) {
        handle(typed);
        inputOpen = false;
      }
    }
    if (!inputOpen && outstanding_.empty()) helper_.closeInput();
  }
  printPackets();
  helper_.closeInput();
  const int status = helper_.wait();
  if (inputOpen) {
    note("the helper ended before the input did (exit status " + std::to_string(status) + ")");
    return exitHelper;
  }
  return status == 0 ? exitOk : exitHelper;
}

}  // namespace

int runInteractiveShell(const std::string& helperPath, int inFd, int outFd, int errFd) {
  Shell shell(helperPath, outFd, errFd);
  return shell.run(inFd);
}

}  // namespace velmora::ctl
