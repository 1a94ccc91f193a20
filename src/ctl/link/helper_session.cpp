#include "ctl/link/helper_session.h"

#include "ctl/link/exit_status.h"
#include "ctl/link/wire_codec.h"

namespace velmora::ctl {
namespace {

// After a cancel, how long the request may take to reach its next cancellation point.
constexpr int cancelGraceMs = 5000;

[[noreturn]] void helperEnded(HelperChild& child, const std::string& waitingFor) {
  child.closeInput();
  const int status = child.wait();
  throw CtlFailure(exitHelper, "the helper ended (exit status " + std::to_string(status) +
                                   ") while waiting for " + waitingFor);
}

}  // namespace

nlohmann::json parsePacket(const std::string& line) {
  auto packet = nlohmann::json::parse(line, nullptr, false);
  if (!packet.is_object()) {
    throw CtlFailure(exitHelper,
                     "the helper wrote a line that is not a JSON object: " + line.substr(0, 200));
  }
  return packet;
}

HelperSession::HelperSession(const std::string& helperPath, int timeoutMs)
    : child_(helperPath, {}), timeoutMs_(timeoutMs) {
  std::string line;
  switch (child_.readLine(line, timeoutMs_)) {
    case HelperChild::Read::line:
      break;
    case HelperChild::Read::timeout:
      throw CtlFailure(exitHelper, "the helper did not get ready in time");
    default:
      helperEnded(child_, "its ready packet");
  }
  const auto packet = parsePacket(line);
  if (packet != nlohmann::json{{"ready", true}}) {
    throw CtlFailure(exitHelper, "the helper's first line is not the ready packet: " + line);
  }
}

std::optional<nlohmann::json> HelperSession::awaitPacket(const std::string& id, int timeoutMs) {
  std::string line;
  for (;;) {
    switch (child_.readLine(line, timeoutMs)) {
      case HelperChild::Read::line: {
        auto packet = parsePacket(line);
        // Only our one request is in flight; anything else is not ours to answer.
        if (packet.value("id", nlohmann::json()) == id) return packet;
        break;
      }
      case HelperChild::Read::timeout:
        return std::nullopt;
      case HelperChild::Read::tooLong:
        throw CtlFailure(exitHelper, "the helper wrote an overlong line");
      case HelperChild::Read::ended:
        helperEnded(child_, "the answer to request " + id);
    }
  }
}

Answer HelperSession::call(const std::string& operation, const nlohmann::json& args) {
  const std::string id = newRequestId();
  if (!child_.send(requestLine(id, operation, args))) helperEnded(child_, "it to read " + id);
  auto packet = awaitPacket(id, timeoutMs_);
  if (!packet) {
    child_.send(cancelLine(id));
    packet = awaitPacket(id, cancelGraceMs);
    if (!packet) {
      throw CtlFailure(exitTimeout, operation +
                                        ": no answer within the timeout, even after "
                                        "cancelling it");
    }
    if ((*packet)["error"] == "canceled") {
      throw CtlFailure(exitTimeout, operation + ": no answer within the timeout; cancelled");
    }
  }
  Answer answer;
  answer.ok = (*packet)["ok"] == true;
  if (answer.ok) {
    answer.result = packet->contains("result") ? (*packet)["result"] : nlohmann::json();
  } else {
    const auto& error = (*packet)["error"];
    answer.error = error.is_string() ? error.get<std::string>() : "operation_failed";
  }
  return answer;
}

int HelperSession::finish() {
  child_.closeInput();
  return child_.wait();
}

nlohmann::json runSelfCheck(const std::string& helperPath, int timeoutMs) {
  HelperChild child(helperPath, {"--self-check"});
  child.closeInput();
  std::string line;
  if (child.readLine(line, timeoutMs) != HelperChild::Read::line) {
    helperEnded(child, "the self-check packet");
  }
  auto packet = parsePacket(line);
  const int status = child.wait();
  if (status != 0) {
    throw CtlFailure(exitHelper, "the self-check ended with status " + std::to_string(status));
  }
  return packet;
}

}  // namespace velmora::ctl
