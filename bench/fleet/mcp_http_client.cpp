#include "fleet/mcp_http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace velmora::bench {
namespace {

using nlohmann::json;

constexpr const char* revision = "2026-07-28";

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The response with this id among the events of a text/event-stream body.
json fromEventStream(const std::string& body, int id) {
  std::string data;
  std::size_t at = 0;
  while (at <= body.size()) {
    std::size_t end = body.find('\n', at);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      if (!data.empty()) {
        json message = json::parse(data, nullptr, false);
        if (message.is_object() && message.value("id", json()) == id) return message;
      }
      data.clear();
    } else if (line.rfind("data:", 0) == 0) {
      const std::size_t skip = line.size() > 5 && line[5] == ' ' ? 6 : 5;
      if (!data.empty()) data += '\n';
      data += line.substr(skip);
    }
    at = end + 1;
  }
  throw std::runtime_error("the event stream ended without the response");
}

}  // namespace

McpHttpClient::McpHttpClient(int port) : port_(port) { connect(); }

McpHttpClient::~McpHttpClient() { disconnect(); }

void McpHttpClient::connect() {
  disconnect();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket");
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A stuck server fails the call instead of hanging the benchmark.
  const timeval timeout{60, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    disconnect();
    throw std::runtime_error("cannot connect to port " + std::to_string(port_));
  }
  buffer_.clear();
  ++connects_;
}

void McpHttpClient::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool McpHttpClient::sendAll(const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

bool McpHttpClient::fill() {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      throw std::runtime_error("no answer within 60 s");
    }
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

bool McpHttpClient::readResponse(int& status, std::string& contentType, std::string& body) {
  std::size_t headEnd;
  while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) {
      if (buffer_.empty()) return false;
      throw std::runtime_error("the connection ended inside a response head");
    }
  }
  const std::string head = buffer_.substr(0, headEnd);
  buffer_.erase(0, headEnd + 4);
  if (head.rfind("HTTP/1.1 ", 0) != 0 || head.size() < 12) {
    throw std::runtime_error("not an HTTP/1.1 response: " + head.substr(0, 80));
  }
  status = std::stoi(head.substr(9, 3));
  bool chunked = false, closes = false;
  std::size_t length = 0;
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos) {
    at += 2;
    std::size_t end = head.find("\r\n", at);
    const std::string line = head.substr(at, end == std::string::npos ? end : end - at);
    at = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    if (name == "content-type") contentType = value;
    if (name == "content-length") length = std::stoul(value);
    if (name == "transfer-encoding" && lower(value).find("chunked") != std::string::npos) {
      chunked = true;
    }
    if (name == "connection" && lower(value) == "close") closes = true;
  }
  const auto need = [&](std::size_t bytes) {
    while (buffer_.size() < bytes) {
      if (!fill()) throw std::runtime_error("the connection ended inside a response body");
    }
  };
  body.clear();
  if (chunked) {
    for (;;) {
      std::size_t lineEnd;
      while ((lineEnd = buffer_.find("\r\n")) == std::string::npos) need(buffer_.size() + 1);
      const std::size_t size = std::stoul(buffer_.substr(0, lineEnd), nullptr, 16);
      buffer_.erase(0, lineEnd + 2);
      if (size == 0) {
        // Trailers (none expected) up to the empty line.
        while ((lineEnd = buffer_.find("\r\n")) != 0) {
          if (lineEnd == std::string::npos) {
            need(buffer_.size() + 1);
          } else {
            buffer_.erase(0, lineEnd + 2);
          }
        }
        buffer_.erase(0, 2);
        break;
      }
      need(size + 2);
      body.append(buffer_, 0, size);
      buffer_.erase(0, size + 2);
    }
  } else {
    need(length);
    body = buffer_.substr(0, length);
    buffer_.erase(0, length);
  }
  if (closes) disconnect();
  return true;
}

json McpHttpClient::request(const std::string& method, json params) {
  const int id = ++nextId_;
  params["_meta"] = {{"io.modelcontextprotocol/protocolVersion", revision},
                     {"io.modelcontextprotocol/clientCapabilities", json::object()}};
  const std::string body =
      json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
  std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                     "\r\nContent-Type: application/json\r\n"
                     "Accept: application/json, text/event-stream\r\n"
                     "MCP-Protocol-Version: " +
                     revision + "\r\nMcp-Method: " + method + "\r\n";
  if (method == "tools/call") head += "Mcp-Name: " + params["name"].get<std::string>() + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  int status = 0;
  std::string contentType, answer;
  for (int attempt = 0;; ++attempt) {
    if (fd_ < 0) connect();
    if (sendAll(head + body) && readResponse(status, contentType, answer)) break;
    // The server may close a kept-alive connection between requests; nothing was answered.
    disconnect();
    if (attempt == 1) throw std::runtime_error("the server closed the connection");
  }
  if (status != 200) {
    throw std::runtime_error("HTTP " + std::to_string(status) + ": " + answer.substr(0, 200));
  }
  if (lower(contentType).rfind("text/event-stream", 0) == 0) return fromEventStream(answer, id);
  json message = json::parse(answer, nullptr, false);
  if (!message.is_object()) throw std::runtime_error("not a JSON answer: " + answer.substr(0, 200));
  return message;
}

json McpHttpClient::callTool(const std::string& tool, const json& arguments) {
  json response = request("tools/call", {{"name", tool}, {"arguments", arguments}});
  if (response.contains("error")) throw std::runtime_error(tool + ": " + response["error"].dump());
  if (!response.contains("result") || response["result"].value("isError", false)) {
    throw std::runtime_error(tool + " failed: " + response.dump().substr(0, 300));
  }
  return response["result"];
}

}  // namespace velmora::bench
