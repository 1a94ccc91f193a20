// One running helper in service mode: started, waited for until ready, asked one request at a
// time, and ended by closing its input.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ctl/link/helper_child.h"

namespace velmora::ctl {

struct Answer {
  bool ok = false;
  nlohmann::json result;  // when ok
  std::string error;      // the wire code, when not ok
};

class HelperSession {
 public:
  // Starts the helper and waits for {"ready": true}; throws CtlFailure (exitHelper).
  HelperSession(const std::string& helperPath, int timeoutMs);
  // Ends the helper if finish() was not called.
  ~HelperSession() = default;

  // Sends one request and waits for its packet. When none arrives within the timeout, cancels the
  // request and waits briefly for its answer; throws CtlFailure (exitTimeout) if even that fails.
  Answer call(const std::string& operation, const nlohmann::json& args);
  // Closes the helper's input and waits for it to exit; its exit status.
  int finish();

 private:
  std::optional<nlohmann::json> awaitPacket(const std::string& id, int timeoutMs);

  HelperChild child_;
  int timeoutMs_;
};

// The self-check packet of `helperPath --self-check`.
nlohmann::json runSelfCheck(const std::string& helperPath, int timeoutMs);

// Reads one packet line as a JSON object; throws CtlFailure (exitHelper) when it is not one.
nlohmann::json parsePacket(const std::string& line);

}  // namespace velmora::ctl
