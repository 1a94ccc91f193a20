#include "ctl/mcp/http/mcp_http_server.h"

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "ctl/link/exit_status.h"
#include "ctl/mcp/helper_tools.h"
#include "ctl/mcp/json_rpc.h"
#include "ctl/mcp/protocol_eras.h"
#include "ctl/mcp/server.h"

namespace velmora::ctl::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;
using nlohmann::json;
namespace rpc = jsonrpc;

// The same bound as a stdio line: a type_text of 64 Ki characters fits with room to spare.
constexpr std::size_t maxBodyBytes = 4u << 20;
constexpr std::size_t maxHeaderBytes = 16u << 10;
constexpr std::size_t maxLegacySessions = 64;
constexpr auto stopGrace = std::chrono::seconds(5);
// How long, and how much, a refused request's unread rest is read and dropped before closing.
constexpr auto lingerBound = std::chrono::seconds(5);
constexpr std::size_t maxLingerBytes = 2 * maxBodyBytes;

std::string transportError(int code, const std::string& message) {
  return rpc::serialize(rpc::errorResponse(nullptr, code, message));
}

// What each initialize over HTTP set up, by the Mcp-Session-Id it was given. Bounded: the
// oldest session makes room for a new one (its client initializes again when told so by 404).
class LegacySessions {
 public:
  std::string open(std::shared_ptr<LegacySession> session) {
    if (order_.size() >= maxLegacySessions) {
      byId_.erase(order_.front());
      order_.pop_front();
    }
    std::random_device random;
    std::string id;
    static constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) id += digits[random() % 16];
    byId_[id] = std::move(session);
    order_.push_back(id);
    return id;
  }
  std::shared_ptr<LegacySession> find(const std::string& id) const {
    const auto found = byId_.find(id);
    return found == byId_.end() ? nullptr : found->second;
  }
  bool close(const std::string& id) {
    if (!byId_.erase(id)) return false;
    order_.erase(std::find(order_.begin(), order_.end(), id));
    return true;
  }

 private:
  std::map<std::string, std::shared_ptr<LegacySession>> byId_;
  std::deque<std::string> order_;
};

class Connection;

// What every connection shares; touched only on the I/O thread.
struct Shared {
  net::io_context& io;
  McpServer& mcp;
  const HttpOptions& options;
  LegacySessions sessions;
  std::set<Connection*> connections;
  bool stopping = false;
  std::function<void()> lastConnectionGone;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Shared& shared) : stream_(std::move(socket)), shared_(shared) {
    shared_.connections.insert(this);
  }
  ~Connection() {
    shared_.connections.erase(this);
    if (shared_.stopping && shared_.connections.empty() && shared_.lastConnectionGone) {
      net::post(shared_.io, shared_.lastConnectionGone);
    }
  }
  void start() { read(); }
  // A message for the request running on this connection; the last is its response.
  void deliver(const Exchange* from, std::string line, bool final);
  // The server is stopping: end once what is running here has been answered.
  void stopWhenDone() {
    stopping_ = true;
    if (!exchange_ && !writing_) close();
  }

 private:
  void read();
  void serve(bhttp::request<bhttp::string_body> request);
  void servePost(const bhttp::request<bhttp::string_body>& request);
  void respond(bhttp::status status, std::string body,
               const std::vector<std::pair<std::string, std::string>>& headers = {},
               bool closeAfter = false);
  void startStream();
  void writeNext();
  void watchForHangUp();
  void hangUp();
  void linger();
  void drain();
  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  Shared& shared_;
  unsigned version_ = 11;
  bool keepAlive_ = false;
  bool stopping_ = false;
  // A request refused before its body was read: the client may still be sending it.
  bool unreadRequest_ = false;
  std::vector<char> drainBuffer_;
  std::size_t drained_ = 0;

  // The tool call this connection waits for, while it runs.
  std::shared_ptr<Exchange> exchange_;
  unsigned callNumber_ = 0;  // which call a hang-up watch was set for
  bool modern_ = false;
  bool eventStream_ = false;  // answered as text/event-stream, else as JSON once done
  // The event stream's pieces, written one at a time; the response's is the last.
  std::deque<std::string> outgoing_;
  bool writing_ = false;
  bool finalQueued_ = false;
  bhttp::response<bhttp::empty_body> streamHead_;
  std::optional<bhttp::response_serializer<bhttp::empty_body>> headWriter_;
};

// A tool call's way back to its connection, from the worker's thread to the I/O thread.
class ConnectionExchange : public Exchange,
                           public std::enable_shared_from_this<ConnectionExchange> {
 public:
  ConnectionExchange(net::io_context& io, std::weak_ptr<Connection> connection)
      : io_(io), connection_(std::move(connection)) {}
  void send(const json& message) override {
    const bool final = message.contains("id") && !message.contains("method");
    net::post(io_, [self = shared_from_this(), line = rpc::serialize(message), final]() mutable {
      if (auto connection = self->connection_.lock()) {
        connection->deliver(self.get(), std::move(line), final);
      }
    });
  }

 private:
  net::io_context& io_;
  std::weak_ptr<Connection> connection_;
};

void Connection::read() {
  if (stopping_) return close();
  parser_.emplace();
  parser_->body_limit(maxBodyBytes);
  parser_->header_limit(maxHeaderBytes);
  // The whole request within the bound, so that a client trickling bytes holds nothing long.
  stream_.expires_after(std::chrono::milliseconds(shared_.options.requestTimeoutMs));
  bhttp::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code error, std::size_t) {
        if (error == bhttp::error::body_limit) {
          self->keepAlive_ = false;
          self->unreadRequest_ = true;
          return self->respond(
              bhttp::status::payload_too_large,
              transportError(rpc::invalidRequest, "Request too large: the body is bounded at " +
                                                      std::to_string(maxBodyBytes >> 20) + " MiB"),
              {}, true);
        }
        if (error == bhttp::error::header_limit) {
          self->keepAlive_ = false;
          self->unreadRequest_ = true;
          return self->respond(bhttp::status::request_header_fields_too_large, "", {}, true);
        }
        if (error) return self->close();  // gone, timed out, or not HTTP
        self->serve(self->parser_->release());
      });
}

void Connection::serve(bhttp::request<bhttp::string_body> request) {
  version_ = request.version();
  keepAlive_ = request.keep_alive();
  const std::string target(request.target());
  const std::string path = target.substr(0, target.find('?'));
  if (path == "/health") {
    if (request.method() != bhttp::verb::get && request.method() != bhttp::verb::head) {
      return respond(bhttp::status::method_not_allowed, "", {{"Allow", "GET"}});
    }
    return shared_.stopping
               ? respond(bhttp::status::service_unavailable, R"({"status":"stopping"})")
               : respond(bhttp::status::ok, R"({"status":"ok"})");
  }
  if (path != "/mcp") {
    return respond(bhttp::status::not_found,
                   transportError(rpc::invalidRequest, "Not found: the MCP endpoint is /mcp"));
  }
  const auto header = [&](bhttp::field field) { return std::string(request[field]); };
  const bool loopback = shared_.options.address.loopback;
  if (!hostAllowed(header(bhttp::field::host), loopback)) {
    return respond(bhttp::status::forbidden,
                   transportError(rpc::invalidRequest,
                                  "Forbidden: this endpoint answers only requests for localhost"));
  }
  if (!originAllowed(header(bhttp::field::origin), header(bhttp::field::host), loopback)) {
    return respond(bhttp::status::forbidden,
                   transportError(rpc::invalidRequest,
                                  "Forbidden: a page from another origin may not call this "
                                  "endpoint"));
  }
  if (shared_.options.token) {
    const std::string authorization = header(bhttp::field::authorization);
    if (!bearerMatches(authorization, *shared_.options.token)) {
      return respond(
          bhttp::status::unauthorized,
          transportError(rpc::invalidRequest, "Unauthorized: a bearer token is required"),
          {{"WWW-Authenticate", authorization.empty()
                                    ? R"(Bearer realm="velmora-ctl")"
                                    : R"(Bearer realm="velmora-ctl", error="invalid_token")"}});
    }
  }
  switch (request.method()) {
    case bhttp::verb::post:
      return servePost(request);
    case bhttp::verb::delete_: {
      // A legacy client ending its session; there is nothing else to delete.
      const std::string session(request["Mcp-Session-Id"]);
      if (!session.empty() && shared_.sessions.close(session)) {
        return respond(bhttp::status::ok, "");
      }
      return respond(bhttp::status::method_not_allowed, "", {{"Allow", "POST"}});
    }
    default:
      // No stream of server-initiated messages is offered, so GET has nothing to open.
      return respond(bhttp::status::method_not_allowed, "", {{"Allow", "POST"}});
  }
}

void Connection::servePost(const bhttp::request<bhttp::string_body>& request) {
  const std::string contentType(request[bhttp::field::content_type]);
  if (contentType.find("application/json") == std::string::npos) {
    return respond(bhttp::status::unsupported_media_type,
                   transportError(rpc::invalidRequest,
                                  "Unsupported Media Type: the body must be application/json"));
  }
  const rpc::Message message = rpc::parseMessage(request.body());
  if (message.kind == rpc::Message::Kind::invalid) {
    return respond(
        bhttp::status::bad_request,
        rpc::serialize(rpc::errorResponse(message.id, message.errorCode, message.errorMessage)));
  }
  const auto header = [&](std::string_view name) -> std::optional<std::string> {
    const auto found = request.find(beast::string_view(name.data(), name.size()));
    if (found == request.end()) return std::nullopt;
    return std::string(found->value());
  };
  auto versionHeader = header("MCP-Protocol-Version");
  if (versionHeader) {
    const auto first = versionHeader->find_first_not_of(" \t");
    const auto last = versionHeader->find_last_not_of(" \t");
    *versionHeader =
        first == std::string::npos ? "" : versionHeader->substr(first, last - first + 1);
  }
  const auto named = metaProtocolVersion(message.params);
  const bool modern = (versionHeader && !isLegacyProtocolVersion(*versionHeader)) ||
                      (named && !isLegacyProtocolVersion(*named)) ||
                      message.method == "server/discover";
  Arrival arrival;
  std::vector<std::pair<std::string, std::string>> extra;
  std::string openedSession;
  if (modern) {
    // Mcp-Session-Id and Last-Event-ID mean nothing here: no sessions, no resumed streams.
    if (message.kind == rpc::Message::Kind::request) {
      if (const auto mismatch = headerMismatch(header, message); !mismatch.empty()) {
        return respond(bhttp::status::bad_request, rpc::serialize(rpc::errorResponse(
                                                       message.id, ModernErrorCode::headerMismatch,
                                                       "Header mismatch: " + mismatch)));
      }
    }
    arrival.modern = true;
  } else if (message.kind == rpc::Message::Kind::request && message.method == "initialize") {
    arrival.session = std::make_shared<LegacySession>();
    openedSession = shared_.sessions.open(arrival.session);
    extra.emplace_back("Mcp-Session-Id", openedSession);
  } else if (const auto session = header("Mcp-Session-Id")) {
    arrival.session = shared_.sessions.find(*session);
    if (!arrival.session) {
      return respond(
          bhttp::status::not_found,
          transportError(rpc::invalidRequest, "Session not found: initialize again for a new one"));
    }
  } else {
    return respond(bhttp::status::bad_request,
                   transportError(rpc::invalidRequest,
                                  "Bad Request: no Mcp-Session-Id (initialize first, or name "
                                  "protocol version 2026-07-28 in MCP-Protocol-Version)"));
  }
  if (message.kind != rpc::Message::Kind::request) {
    shared_.mcp.handle(message, arrival, nullptr);
    return respond(bhttp::status::accepted, "");
  }
  auto exchange = std::make_shared<ConnectionExchange>(shared_.io, weak_from_this());
  const auto response = shared_.mcp.handle(message, arrival, exchange);
  if (response) {
    if (!openedSession.empty() && response->contains("error")) {
      shared_.sessions.close(openedSession);
      extra.clear();
    }
    const int status = modern ? modernStatusFor(*response) : 200;
    return respond(static_cast<bhttp::status>(status), rpc::serialize(*response), extra);
  }
  exchange_ = exchange;
  ++callNumber_;
  modern_ = modern;
  const std::string accept(request[bhttp::field::accept]);
  eventStream_ = accept.find("text/event-stream") != std::string::npos;
  if (eventStream_) startStream();
  watchForHangUp();
}

void Connection::respond(bhttp::status status, std::string body,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         bool closeAfter) {
  auto response = std::make_shared<bhttp::response<bhttp::string_body>>(status, version_);
  response->set(bhttp::field::server, "velmora-ctl");
  if (!body.empty()) response->set(bhttp::field::content_type, "application/json");
  for (const auto& [name, value] : headers) response->set(name, value);
  response->body() = std::move(body);
  response->keep_alive(keepAlive_ && !closeAfter && !stopping_);
  response->prepare_payload();
  stream_.expires_after(std::chrono::milliseconds(shared_.options.requestTimeoutMs));
  bhttp::async_write(stream_, *response,
                     [self = shared_from_this(), response](beast::error_code error, std::size_t) {
                       if (!error && self->unreadRequest_) return self->linger();
                       if (error || !response->keep_alive()) return self->close();
                       self->read();
                     });
}

void Connection::linger() {
  // Closing with the client's bytes unread resets the connection, and the reset can destroy the
  // answer before the client has read it: end our side, and drop what still comes for a while.
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  drainBuffer_.resize(16u << 10);
  stream_.expires_after(lingerBound);
  drain();
}

void Connection::drain() {
  stream_.async_read_some(net::buffer(drainBuffer_),
                          [self = shared_from_this()](beast::error_code error, std::size_t n) {
                            self->drained_ += n;
                            if (error || self->drained_ > maxLingerBytes) return self->close();
                            self->drain();
                          });
}

void Connection::startStream() {
  streamHead_ = bhttp::response<bhttp::empty_body>(bhttp::status::ok, version_);
  streamHead_.set(bhttp::field::server, "velmora-ctl");
  streamHead_.set(bhttp::field::content_type, "text/event-stream");
  streamHead_.set(bhttp::field::cache_control, "no-cache");
  // Proxies that buffer would hold the progress back until the end.
  streamHead_.set("X-Accel-Buffering", "no");
  streamHead_.keep_alive(keepAlive_ && !stopping_);
  streamHead_.chunked(true);
  headWriter_.emplace(streamHead_);
  writing_ = true;
  stream_.expires_after(std::chrono::milliseconds(shared_.options.requestTimeoutMs));
  bhttp::async_write_header(stream_, *headWriter_,
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                              self->writing_ = false;
                              if (error) return self->hangUp();
                              self->stream_.expires_never();
                              self->writeNext();
                            });
}

void Connection::deliver(const Exchange* from, std::string line, bool final) {
  if (!exchange_ || from != exchange_.get()) return;  // a call that has been let go
  if (!eventStream_) {
    if (!final) return;  // a client that takes only JSON gets the result alone
    exchange_.reset();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const int status = modern_ ? modernStatusFor(json::parse(line)) : 200;
    return respond(static_cast<bhttp::status>(status), std::move(line));
  }
  if (!line.empty() && line.back() == '\n') line.pop_back();
  outgoing_.push_back("event: message\ndata: " + line + "\n\n");
  if (final) {
    finalQueued_ = true;
    exchange_.reset();
  }
  writeNext();
}

void Connection::writeNext() {
  if (writing_ || !headWriter_) return;
  if (outgoing_.empty()) {
    if (!finalQueued_) return;
    // The response has gone out: end the stream, and the connection serves the next request.
    finalQueued_ = false;
    writing_ = true;
    stream_.expires_after(std::chrono::milliseconds(shared_.options.requestTimeoutMs));
    net::async_write(stream_, bhttp::make_chunk_last(),
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       self->writing_ = false;
                       self->headWriter_.reset();
                       self->eventStream_ = false;
                       if (error || !self->streamHead_.keep_alive() || self->stopping_) {
                         return self->close();
                       }
                       self->read();
                     });
    return;
  }
  writing_ = true;
  // A client that stops reading is let go after the bound, and its call with it.
  stream_.expires_after(std::chrono::milliseconds(shared_.options.requestTimeoutMs));
  net::async_write(stream_, bhttp::make_chunk(net::buffer(outgoing_.front())),
                   [self = shared_from_this()](beast::error_code error, std::size_t) {
                     self->writing_ = false;
                     self->outgoing_.pop_front();
                     if (error) return self->hangUp();
                     if (self->outgoing_.empty() && !self->finalQueued_) {
                       self->stream_.expires_never();
                     }
                     self->writeNext();
                   });
}

void Connection::watchForHangUp() {
  // Nothing more is read while the call runs; the socket turning readable means the client
  // closed it (or sent its next request early, which is read once this answer is out).
  stream_.socket().async_wait(
      tcp::socket::wait_read,
      [self = shared_from_this(), call = callNumber_](beast::error_code error) {
        if (!self->exchange_ || call != self->callNumber_) return;  // answered meanwhile
        if (error) return self->hangUp();
        char byte;
        const ssize_t n =
            ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          return self->hangUp();
        }
        if (n < 0) self->watchForHangUp();
      });
}

void Connection::hangUp() {
  if (exchange_) {
    shared_.mcp.abandon(*exchange_);
    exchange_.reset();
  }
  outgoing_.clear();
  finalQueued_ = false;
  close();
}

}  // namespace

std::string readTokenFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw CtlFailure(exitFile, "cannot read the token file " + path);
  std::string token;
  std::getline(file, token);
  if (!token.empty() && token.back() == '\r') token.pop_back();
  if (token.empty()) throw CtlFailure(exitFile, "the token file " + path + " is empty");
  return token;
}

int runMcpHttpServer(const HttpOptions& options, const std::string& helperPath, int timeoutMs) {
  HelperTools tools(helperPath, timeoutMs);
  McpServer mcp(tools);
  net::io_context io(1);
  Shared shared{io, mcp, options, {}, {}, false, {}};
  tcp::acceptor acceptor(io);
  const std::string shown =
      (options.address.host.find(':') == std::string::npos ? options.address.host
                                                           : "[" + options.address.host + "]") +
      ":" + std::to_string(options.address.port);
  try {
    tcp::resolver resolver(io);
    const auto endpoint = *resolver
                               .resolve(options.address.host, std::to_string(options.address.port),
                                        tcp::resolver::passive | tcp::resolver::numeric_service)
                               .begin();
    acceptor.open(endpoint.endpoint().protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
  } catch (const boost::system::system_error& error) {
    throw CtlFailure(exitUsage, "cannot listen on " + shown + ": " + error.code().message());
  }
  const auto bound = acceptor.local_endpoint();
  std::cerr << "velmora-ctl: serving MCP at http://"
            << (bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                        : bound.address().to_string())
            << ":" << bound.port() << "/mcp" << std::endl;

  std::function<void()> accept = [&] {
    acceptor.async_accept([&](beast::error_code error, tcp::socket socket) {
      if (error) {
        if (acceptor.is_open() && error != net::error::operation_aborted) accept();
        return;
      }
      if (static_cast<int>(shared.connections.size()) >= options.maxConnections) {
        beast::error_code ignored;
        socket.close(ignored);  // bounded: the client may try again
      } else {
        socket.set_option(tcp::no_delay(true));
        std::make_shared<Connection>(std::move(socket), shared)->start();
      }
      accept();
    });
  };
  accept();

  net::steady_timer grace(io);
  net::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](beast::error_code error, int) {
    if (error) return;
    shared.stopping = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    // Running and queued calls are cancelled and answered; the answers are written as the
    // I/O thread goes on, then each connection ends.
    mcp.finish("the server is stopping");
    shared.lastConnectionGone = [&io] { io.stop(); };
    const std::vector<Connection*> open(shared.connections.begin(), shared.connections.end());
    for (auto* connection : open) connection->stopWhenDone();
    if (shared.connections.empty()) return io.stop();
    grace.expires_after(stopGrace);
    grace.async_wait([&io](beast::error_code waited) {
      if (!waited) io.stop();
    });
  });
  io.run();
  mcp.finish();
  return exitOk;
}

}  // namespace velmora::ctl::http
