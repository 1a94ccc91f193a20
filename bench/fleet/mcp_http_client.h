// A small HTTP/1.1 client for one velmora-ctl mcp --listen endpoint: one keep-alive connection,
// one request at a time, in the stateless revision (every request names its revision, method
// and tool in headers and _meta). Answers as application/json or as a chunked text/event-stream
// are both read to the JSON-RPC response.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velmora::bench {

class McpHttpClient {
 public:
  explicit McpHttpClient(int port);
  ~McpHttpClient();
  McpHttpClient(const McpHttpClient&) = delete;
  McpHttpClient& operator=(const McpHttpClient&) = delete;

  // The JSON-RPC response to `method` with these params (_meta added); throws on a transport or
  // HTTP failure. An idle connection the server closed is opened again once.
  nlohmann::json request(const std::string& method, nlohmann::json params);
  // tools/call of `tool`; throws unless the result is there and not isError.
  nlohmann::json callTool(const std::string& tool, const nlohmann::json& arguments);

  // How often the connection had to be opened (1 while keep-alive holds).
  int connects() const { return connects_; }

 private:
  void connect();
  void disconnect();
  bool sendAll(const std::string& bytes);
  // False when the connection ended before any byte of a response came.
  bool readResponse(int& status, std::string& contentType, std::string& body);
  bool fill();

  int port_;
  int fd_ = -1;
  int nextId_ = 0;
  int connects_ = 0;
  std::string buffer_;
};

}  // namespace velmora::bench
