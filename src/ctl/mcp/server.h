// velmora-ctl mcp: the Model Context Protocol's server side, for any transport. A request is
// served under the revision it names: a modern one (2026-07-28) from its own _meta alone, a
// legacy one from what its client's initialize set up for the connection or session. Everything
// is answered at once except tools/call, which a worker runs one at a time in arrival order; a
// call is cancelled by notifications/cancelled (stdio, legacy HTTP sessions) or by its exchange
// being abandoned (a client gone from HTTP).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "ctl/mcp/json_rpc.h"
#include "ctl/mcp/protocol_eras.h"
#include "ctl/mcp/tool_runner.h"

namespace velmora::ctl {

// Where the messages answering one request go, from either thread: the notifications that
// belong to it (progress, log), then its response.
class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual void send(const nlohmann::json& message) = 0;
};

// What a legacy client's initialize set up: held for a stdio process or an HTTP session.
struct LegacySession {
  std::atomic<LogLevel> threshold{LogLevel::warning};
};

// Where a message came from.
struct Arrival {
  // The legacy state it shares with the requests before it; null where there is none (a modern
  // HTTP request), and then notifications/cancelled reaches nothing.
  std::shared_ptr<LegacySession> session;
  // The transport has already read the revision off the request (an HTTP header naming a modern
  // one): it is served statelessly whatever its body says.
  bool modern = false;
};

class McpServer {
 public:
  // For stdio: every message of every exchange is written, as a whole line with its line feed,
  // through write, from either thread; one legacy session.
  McpServer(std::function<void(const std::string&)> write, ToolRunner& runner);
  // For transports that give each request an exchange of its own.
  explicit McpServer(ToolRunner& runner);
  // Cancels what is left and waits for the worker.
  ~McpServer();
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  // stdio: one line, answered through write.
  void handleLine(std::string_view line);
  // stdio: a line longer than the server reads, answered as a parse error.
  void overlongLine();

  // One message: the response when it is ready at once, nothing for a notification or a
  // response, or nothing now and the response later through the exchange.
  std::optional<nlohmann::json> handle(const jsonrpc::Message& message, const Arrival& arrival,
                                       const std::shared_ptr<Exchange>& exchange);
  // The exchange's client has gone: its call, queued or running, is cancelled and not answered.
  void abandon(const Exchange& exchange);
  // The end: queued and running calls are cancelled and answered as such, saying why (stdio:
  // the input ended), then the worker ends.
  void finish(const std::string& why = "the input ended");

 private:
  struct Pending;
  nlohmann::json handleRequest(const jsonrpc::Message& message, const Arrival& arrival,
                               const std::shared_ptr<Exchange>& exchange, bool& deferred);
  nlohmann::json initialize(const nlohmann::json& params);
  nlohmann::json discover() const;
  nlohmann::json listTools(bool modern) const;
  nlohmann::json callTool(const jsonrpc::Message& message, const Arrival& arrival,
                          std::optional<RequestMeta> meta,
                          const std::shared_ptr<Exchange>& exchange, bool& deferred);
  void cancel(const nlohmann::json& params, const Arrival& arrival);
  void work();
  void answer(const Pending& pending, nlohmann::json result);

  std::shared_ptr<Exchange> lines_;  // stdio's one output
  ToolRunner& runner_;
  std::shared_ptr<LegacySession> stdio_ = std::make_shared<LegacySession>();

  std::mutex lock_;  // the queue, the running call, stopping_
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Pending>> queue_;
  std::shared_ptr<Pending> running_;
  bool stopping_ = false;
  std::string stopReason_;  // set with stopping_
  std::thread worker_;
};

// Runs the server on the two descriptors until the end of input; the exit status (0).
int runMcpServer(const std::string& helperPath, int timeoutMs, int inFd, int outFd);

}  // namespace velmora::ctl
