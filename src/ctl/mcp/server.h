// velmora-ctl mcp: the Model Context Protocol on one JSON-RPC message a line. The reading
// thread answers everything at once except tools/call, which a worker runs one at a time; a
// notifications/cancelled reaches a call whether it is queued or running.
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
#include <vector>

#include "ctl/mcp/tool_runner.h"

namespace velmora::ctl {

// The protocol revisions we speak, newest first.
const std::vector<std::string>& supportedProtocolVersions();
// The revision to answer an initialize asking for `requested` with.
std::string negotiatedProtocolVersion(const std::string& requested);

class McpServer {
 public:
  // write gets whole lines, line feed included, from either thread.
  McpServer(std::function<void(const std::string&)> write, ToolRunner& runner);
  // Cancels what is left and waits for the worker.
  ~McpServer();
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  void handleLine(std::string_view line);
  // A line longer than the server reads: answered as a parse error.
  void overlongLine();
  // End of input: queued and running calls are cancelled and answered as such, then the worker
  // ends.
  void finish();

 private:
  void send(const nlohmann::json& message);
  void sendLog(LogLevel level, const std::string& text);
  nlohmann::json handleRequest(const std::string& method, const nlohmann::json& params,
                               const nlohmann::json& id, bool& deferred);
  nlohmann::json initialize(const nlohmann::json& params);
  nlohmann::json callTool(const nlohmann::json& params, const nlohmann::json& id, bool& deferred);
  void cancel(const nlohmann::json& params);
  void work();
  void answer(ToolCall& call, const nlohmann::json& result);

  std::function<void(const std::string&)> write_;
  ToolRunner& runner_;
  std::mutex writeLock_;
  std::atomic<LogLevel> threshold_{LogLevel::warning};

  std::mutex lock_;  // the queue, the running call, stopping_
  std::condition_variable wake_;
  std::deque<std::shared_ptr<ToolCall>> queue_;
  std::shared_ptr<ToolCall> running_;
  bool stopping_ = false;
  std::thread worker_;
};

// Runs the server on the two descriptors until the end of input; the exit status (0).
int runMcpServer(const std::string& helperPath, int timeoutMs, int inFd, int outFd);

}  // namespace velmora::ctl
