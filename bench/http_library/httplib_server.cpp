// POST /mcp and POST /sse on cpp-httplib: a thread per connection from its pool; the SSE answer's
// content provider blocks that thread until the worker's event comes.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "delayed_worker.h"
#include "server_log.h"

namespace {

constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;
// The provider cannot wait on the socket itself; it asks whether the client is still there
// this often while the call runs.
constexpr auto kPeerCheck = std::chrono::milliseconds(100);

struct EventStream {
  std::mutex mutex;
  std::condition_variable ready;
  std::string event;
  bool sent = false;
};

}  // namespace

int main(int argc, char** argv) {
  int port = argc > 1 ? std::atoi(argv[1]) : 0;
  std::signal(SIGPIPE, SIG_IGN);
  DelayedWorker worker;
  httplib::Server server;
  server.set_payload_max_length(kBodyLimit);
  // Without it the header and body, written apart, wait 40 ms on the client's delayed ACK.
  server.set_tcp_nodelay(true);
  // Its default closes a connection after five requests; a host keeps one open.
  server.set_keep_alive_max_count(1'000'000);
  server.Post("/mcp", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"ok":true})", "application/json");
  });
  server.Post("/sse", [&worker](const httplib::Request&, httplib::Response& response) {
    auto stream = std::make_shared<EventStream>();
    worker.after(std::chrono::milliseconds(200), [stream] {
      std::lock_guard lock(stream->mutex);
      stream->event = "event: message\ndata: {\"ok\":true}\n\n";
      stream->ready.notify_all();
    });
    response.set_header("Cache-Control", "no-cache");
    response.set_chunked_content_provider(
        "text/event-stream", [stream](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock(stream->mutex);
          while (stream->event.empty()) {
            if (stream->ready.wait_for(lock, kPeerCheck) == std::cv_status::timeout &&
                !sink.is_writable()) {
              logEvent("disconnect", "while=pending");
              return false;
            }
          }
          if (!sink.write(stream->event.data(), stream->event.size())) {
            logEvent("disconnect", "while=writing");
            return false;
          }
          sink.done();
          logEvent("sse-sent");
          return true;
        });
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.status == 413) response.set_header("Connection", "close");
  });
  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : port;
  if (port != 0 && !server.bind_to_port("127.0.0.1", port)) bound = -1;
  if (bound < 0) {
    std::fprintf(stderr, "httplib: cannot bind\n");
    return 1;
  }
  std::printf("listening %d\n", bound);
  std::fflush(stdout);
  server.listen_after_bind();
}
