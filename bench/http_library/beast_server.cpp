// POST /mcp and POST /sse on Boost.Beast: one Asio thread for every connection, the SSE event
// handed back to it from the worker by a post.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "delayed_worker.h"
#include "server_log.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;
// A whole request, headers and body, must arrive within this; it is what stops a trickling client.
constexpr auto kRequestDeadline = std::chrono::seconds(5);

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, DelayedWorker& worker)
      : stream_(std::move(socket)), worker_(worker) {}

  void start() { readRequest(); }

 private:
  void readRequest() {
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(kRequestDeadline);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRequest(ec); });
  }

  void onRequest(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuse(http::status::payload_too_large);
    if (ec == http::error::header_limit) {
      return refuse(http::status::request_header_fields_too_large);
    }
    if (ec == beast::error::timeout) {
      logEvent("timeout");
      return;  // the stream has closed the socket
    }
    if (ec) return;  // end of stream or a broken request: the connection ends
    auto& request = parser_->get();
    if (request.method() == http::verb::post && request.target() == "/sse") return startEvents();
    auto status = request.method() != http::verb::post ? http::status::method_not_allowed
                  : request.target() == "/mcp"         ? http::status::ok
                                                       : http::status::not_found;
    auto response = std::make_shared<http::response<http::string_body>>(status, 11);
    response->set(http::field::content_type, "application/json");
    response->body() = status == http::status::ok ? R"({"ok":true})" : R"({"ok":false})";
    response->keep_alive(request.keep_alive());
    response->prepare_payload();
    stream_.expires_after(kRequestDeadline);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                        if (!ec && response->keep_alive()) self->readRequest();
                      });
  }

  void refuse(http::status status) {
    auto response = std::make_shared<http::response<http::string_body>>(status, 11);
    response->set(http::field::connection, "close");
    response->prepare_payload();
    stream_.expires_after(kRequestDeadline);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code, std::size_t) {
                        beast::error_code ignored;
                        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                      });
  }

  void startEvents() {
    header_.emplace(http::status::ok, 11);
    header_->set(http::field::content_type, "text/event-stream");
    header_->set(http::field::cache_control, "no-cache");
    header_->chunked(true);
    serializer_.emplace(*header_);
    stream_.expires_never();  // a tool call may run for long; the client's end is watched instead
    http::async_write_header(stream_, *serializer_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) {
                               if (ec) return;
                               self->watchPeer();
                               self->callOnWorker();
                             });
  }

  // The worker hands its result back to the Asio thread, which alone touches the session; the
  // session may have gone by then.
  void callOnWorker() {
    worker_.after(std::chrono::milliseconds(200),
                  [executor = stream_.get_executor(), weak = weak_from_this()] {
                    net::post(executor, [weak] {
                      if (auto self = weak.lock()) self->sendEvent();
                    });
                  });
  }

  // The client's closing shows as a readable socket whose read ends at once.
  void watchPeer() {
    stream_.socket().async_wait(
        tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
          if (ec || self->eventSent_) return;
          char byte;
          beast::error_code readError;
          self->stream_.socket().read_some(net::buffer(&byte, 1), readError);
          if (readError) {
            logEvent("disconnect", "while=pending");
            self->stream_.socket().close(readError);
            return;
          }
          self->watchPeer();  // a pipelined byte; a client that talks on is still there
        });
  }

  void sendEvent() {
    if (!stream_.socket().is_open()) return;  // the client left while the call ran
    eventSent_ = true;
    beast::error_code ignored;
    stream_.socket().cancel(ignored);
    event_ = "event: message\ndata: {\"ok\":true}\n\n";
    stream_.expires_after(kRequestDeadline);
    writeChunks();
  }

  void writeChunks() {
    auto chunk = http::make_chunk(net::buffer(event_));
    net::async_write(
        stream_, chunk, [self = shared_from_this()](beast::error_code ec, std::size_t) {
          if (ec) return logEvent("disconnect", "while=writing");
          net::async_write(self->stream_, http::make_chunk_last(),
                           [self](beast::error_code ec, std::size_t) {
                             logEvent(ec ? "disconnect" : "sse-sent", ec ? "while=writing" : "");
                             beast::error_code ignored;
                             self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                           });
        });
  }

  beast::tcp_stream stream_;
  DelayedWorker& worker_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::empty_body>> header_;
  std::optional<http::response_serializer<http::empty_body>> serializer_;
  std::string event_;
  bool eventSent_ = false;
};

void accept(tcp::acceptor& acceptor, DelayedWorker& worker) {
  acceptor.async_accept([&acceptor, &worker](beast::error_code ec, tcp::socket socket) {
    if (!ec) std::make_shared<Session>(std::move(socket), worker)->start();
    accept(acceptor, worker);
  });
}

}  // namespace

int main(int argc, char** argv) {
  unsigned short port = argc > 1 ? static_cast<unsigned short>(std::atoi(argv[1])) : 0;
  DelayedWorker worker;
  net::io_context io{1};
  tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), port});
  std::printf("listening %u\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  accept(acceptor, worker);
  io.run();
}
