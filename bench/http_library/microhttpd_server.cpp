// POST /mcp and POST /sse on libmicrohttpd: its own epoll thread; the SSE connection is suspended
// while the call runs and resumed by the worker.
#include <microhttpd.h>
#include <netinet/in.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "delayed_worker.h"
#include "server_log.h"

namespace {

constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;
constexpr unsigned kConnectionTimeoutSeconds = 5;  // inactivity, reset by every byte received

// What the worker and MHD's thread share for one SSE answer.
struct EventStream {
  std::mutex mutex;
  MHD_Connection* connection = nullptr;
  bool suspended = false;
  bool ready = false;
  bool sent = false;
  bool done = false;  // MHD has freed the response: the connection may be gone
  std::string event;
};

struct Request {
  std::string body;
  bool tooLarge = false;
  std::shared_ptr<EventStream> events;
};

struct Server {
  DelayedWorker worker;
};

MHD_Result answer(MHD_Connection* connection, unsigned status, const char* body, bool close) {
  auto* response = MHD_create_response_from_buffer(std::strlen(body), const_cast<char*>(body),
                                                   MHD_RESPMEM_PERSISTENT);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/json");
  if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  auto result = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return result;
}

ssize_t readEvents(void* cls, uint64_t, char* buf, size_t max) {
  auto& stream = *static_cast<std::shared_ptr<EventStream>*>(cls);
  std::lock_guard lock(stream->mutex);
  if (stream->sent) return MHD_CONTENT_READER_END_OF_STREAM;
  if (!stream->ready) {
    // Nothing yet: park the connection until the worker resumes it, rather than be asked again.
    stream->suspended = true;
    MHD_suspend_connection(stream->connection);
    return 0;
  }
  auto n = std::min(max, stream->event.size());
  std::memcpy(buf, stream->event.data(), n);
  stream->sent = true;
  return static_cast<ssize_t>(n);
}

void freeEvents(void* cls) {
  auto* stream = static_cast<std::shared_ptr<EventStream>*>(cls);
  {
    std::lock_guard lock((*stream)->mutex);
    (*stream)->done = true;
  }
  delete stream;  // MHD's callback interface holds a raw pointer; this is its one owner
}

MHD_Result startEvents(Server& server, MHD_Connection* connection, Request& request) {
  request.events = std::make_shared<EventStream>();
  request.events->connection = connection;
  auto* response = MHD_create_response_from_callback(
      MHD_SIZE_UNKNOWN, 1024, &readEvents, new std::shared_ptr<EventStream>(request.events),
      &freeEvents);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
  auto result = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  server.worker.after(std::chrono::milliseconds(200), [weak = std::weak_ptr(request.events)] {
    auto stream = weak.lock();
    if (!stream) return;
    std::lock_guard lock(stream->mutex);
    stream->event = "event: message\ndata: {\"ok\":true}\n\n";
    stream->ready = true;
    if (stream->done || !stream->suspended) return;
    stream->suspended = false;
    MHD_resume_connection(stream->connection);
  });
  return result;
}

MHD_Result handle(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char* uploadData, size_t* uploadDataSize, void** state) {
  auto& server = *static_cast<Server*>(cls);
  if (*state == nullptr) {
    auto request = std::make_unique<Request>();
    if (std::strcmp(method, "POST") != 0) {
      return answer(connection, MHD_HTTP_METHOD_NOT_ALLOWED, R"({"ok":false})", false);
    }
    // A declared length over the bound is refused before any of the body is read.
    if (auto* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                   MHD_HTTP_HEADER_CONTENT_LENGTH);
        length != nullptr && std::strtoull(length, nullptr, 10) > kBodyLimit) {
      return answer(connection, MHD_HTTP_CONTENT_TOO_LARGE, R"({"ok":false})", true);
    }
    *state = request.release();  // freed in completed()
    return MHD_YES;
  }
  auto& request = *static_cast<Request*>(*state);
  if (*uploadDataSize != 0) {
    // A chunked body has no declared length: past the bound it is dropped as it comes.
    if (!request.tooLarge && request.body.size() + *uploadDataSize <= kBodyLimit) {
      request.body.append(uploadData, *uploadDataSize);
    } else {
      request.tooLarge = true;
      request.body.clear();
    }
    *uploadDataSize = 0;
    return MHD_YES;
  }
  if (request.events) return MHD_YES;  // already answered
  if (request.tooLarge) {
    return answer(connection, MHD_HTTP_CONTENT_TOO_LARGE, R"({"ok":false})", true);
  }
  if (std::strcmp(url, "/sse") == 0) return startEvents(server, connection, request);
  if (std::strcmp(url, "/mcp") != 0) {
    return answer(connection, MHD_HTTP_NOT_FOUND, R"({"ok":false})", false);
  }
  return answer(connection, MHD_HTTP_OK, R"({"ok":true})", false);
}

void completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode code) {
  std::unique_ptr<Request> request(static_cast<Request*>(*state));
  *state = nullptr;
  if (code == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED) logEvent("timeout");
  if (!request || !request->events) return;
  if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK) {
    logEvent("sse-sent");
  } else {
    logEvent("disconnect", code == MHD_REQUEST_TERMINATED_CLIENT_ABORT ? "code=client-abort"
                           : code == MHD_REQUEST_TERMINATED_READ_ERROR ? "code=read-error"
                                                                       : "code=other");
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto port = static_cast<uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0);
  std::signal(SIGPIPE, SIG_IGN);
  // Blocked before any thread starts, so that they all inherit it and main alone takes SIGTERM.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  Server server;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::unique_ptr<MHD_Daemon, decltype(&MHD_stop_daemon)> daemon(
      MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG,
                       port, nullptr, nullptr, &handle, &server, MHD_OPTION_SOCK_ADDR, &address,
                       MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
                       MHD_OPTION_NOTIFY_COMPLETED, &completed, nullptr, MHD_OPTION_END),
      &MHD_stop_daemon);
  if (!daemon) {
    std::fprintf(stderr, "microhttpd: cannot start\n");
    return 1;
  }
  std::printf("listening %u\n", MHD_get_daemon_info(daemon.get(), MHD_DAEMON_INFO_BIND_PORT)->port);
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
}
