// Keep-alive load on POST /mcp: N connections, each sending its next request once the last answer
// is read; prints one JSON line of throughput and latency. Answers are told apart by their
// Content-Length, which every bench server sends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class Socket {
 public:
  explicit Socket(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
  }
  ~Socket() { close(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct Result {
  std::vector<long long> latenciesNs;
  long errors = 0;
  long reconnects = 0;
};

// Reads one answer; false when the connection ended or the answer was not a 200.
bool readAnswer(int fd, std::string& pending, bool& serverCloses) {
  char chunk[4096];
  std::size_t headerEnd;
  while ((headerEnd = pending.find("\r\n\r\n")) == std::string::npos) {
    auto n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    pending.append(chunk, static_cast<std::size_t>(n));
  }
  std::string head = pending.substr(0, headerEnd);
  std::transform(head.begin(), head.end(), head.begin(), ::tolower);
  auto at = head.find("content-length:");
  if (at == std::string::npos) return false;
  auto length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
  serverCloses = head.find("connection: close") != std::string::npos;
  while (pending.size() < headerEnd + 4 + length) {
    auto n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    pending.append(chunk, static_cast<std::size_t>(n));
  }
  bool ok = head.starts_with("http/1.1 200");
  pending.erase(0, headerEnd + 4 + length);
  return ok;
}

void drive(int port, Clock::time_point start, Clock::time_point end, const std::string& request,
           Result& result) {
  auto socket = std::make_unique<Socket>(port);
  std::string pending;
  while (Clock::now() < end) {
    if (socket->fd() < 0) {
      socket = std::make_unique<Socket>(port);
      pending.clear();
      ++result.reconnects;
      if (socket->fd() < 0) {
        ++result.errors;
        continue;
      }
    }
    auto sent = Clock::now();
    bool serverCloses = false;
    bool ok = send(socket->fd(), request.data(), request.size(), MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(request.size()) &&
              readAnswer(socket->fd(), pending, serverCloses);
    auto done = Clock::now();
    if (!ok) {
      ++result.errors;
      socket->close();
      continue;
    }
    if (sent >= start) result.latenciesNs.push_back((done - sent).count());
    if (serverCloses) socket->close();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: load_client PORT CONNECTIONS SECONDS [WARMUP_SECONDS]\n");
    return 2;
  }
  int port = std::atoi(argv[1]);
  int connections = std::atoi(argv[2]);
  double seconds = std::atof(argv[3]);
  double warmup = argc > 4 ? std::atof(argv[4]) : 0.5;
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})";
  std::string request =
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Accept: application/json, text/event-stream\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  auto start = Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(warmup));
  auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<Result> results(static_cast<std::size_t>(connections));
  {
    std::vector<std::jthread> threads;
    for (auto& result : results) {
      threads.emplace_back([&, port] { drive(port, start, end, request, result); });
    }
  }
  std::vector<long long> all;
  long errors = 0, reconnects = 0;
  std::size_t fewest = results.empty() ? 0 : results.front().latenciesNs.size();
  for (auto& r : results) {
    fewest = std::min(fewest, r.latenciesNs.size());
    all.insert(all.end(), r.latenciesNs.begin(), r.latenciesNs.end());
    errors += r.errors;
    reconnects += r.reconnects;
  }
  std::sort(all.begin(), all.end());
  auto quantile = [&](double q) {
    return all.empty() ? 0.0 : all[static_cast<std::size_t>(q * (all.size() - 1))] / 1000.0;
  };
  std::printf(
      "{\"requests\": %zu, \"rps\": %.0f, \"p50_us\": %.1f, \"p99_us\": %.1f, \"max_us\": %.1f, "
      "\"errors\": %ld, \"reconnects\": %ld, \"fewest_on_a_connection\": %zu}\n",
      all.size(), all.size() / seconds, quantile(0.5), quantile(0.99), quantile(1.0), errors,
      reconnects, fewest);
}
