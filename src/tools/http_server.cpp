// The HTTP file server. cpp-httplib parses the requests; every GET and HEAD goes through our
// own handler (the library's mount points neither list folders nor redirect them, and follow
// symbolic links out of the folder). The connections themselves are held to the limits of
// BoundedHttpServer. TCP_NODELAY and a keep-alive time-out of one second keep small requests
// quick and stop() prompt; the same second ends a connection that never sends anything.
#include "tools/http_server.hpp"

#include <httplib.h>
#include <asio.hpp>

#include <algorithm>
#include <fstream>

#include "core/logging.hpp"
#include "core/signals.hpp"
#include "core/utf8_path.hpp"
#include "net/platform.hpp"
#include "tools/bounded_http_server.hpp"
#include "tools/http_path.hpp"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

void publish_status(SignalBus& bus, ServerStatus::Kind kind, std::string text,
                    std::string message = {}) {
  bus.publish(ServerStatus{kind, std::move(text), std::move(message)});
}

void publish_log(SignalBus& bus, std::string text) {
  publish_status(bus, ServerStatus::Kind::log, std::move(text));
}

// The reason logged before an error answer.
std::string error_reason(int status, const httplib::Request& req) {
  switch (status) {
    case 400:
      return "Bad request syntax";
    case 404:
      return "File not found";
    case 408:
      return "Request Timeout";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "URI Too Long";
    case 416:
      return "Requested Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Unsupported method ('" + req.method + "')";
    case 503:
      return "Service Unavailable";
    default:
      return status >= 500 ? "Internal Server Error" : "Error";
  }
}

std::string error_page(int status, const std::string& reason) {
  return "<!DOCTYPE HTML>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<title>Error response</title>\n</head>\n<body>\n<h1>Error response</h1>\n"
         "<p>Error code: " +
         std::to_string(status) + "</p>\n<p>Message: " + html_escape(reason) +
         ".</p>\n</body>\n</html>\n";
}

void answer_error(httplib::Response& res, int status, const httplib::Request& req) {
  res.status = status;
  res.set_content(error_page(status, error_reason(status, req)), "text/html;charset=utf-8");
}

void serve(const fs::path& root, const httplib::Request& req, httplib::Response& res) {
  const ResolvedPath r = resolve_request_path(root, req.path);
  switch (r.kind) {
    case ResolvedPath::Kind::redirect:
      res.status = 301;
      res.set_header("Location", redirect_location(req.target));
      return;
    case ResolvedPath::Kind::listing:
      res.status = 200;
      res.set_content(listing_page(r.path, req.path), "text/html; charset=utf-8");
      return;
    case ResolvedPath::Kind::not_found:
      answer_error(res, 404, req);
      return;
    case ResolvedPath::Kind::file:
      break;
  }
  auto file = std::make_shared<std::ifstream>(r.path, std::ios::binary);
  std::error_code ec;
  const auto size = fs::file_size(r.path, ec);
  if (!*file || ec) {
    answer_error(res, 404, req);
    return;
  }
  res.set_content_provider(static_cast<std::size_t>(size), content_type_for(r.path),
                           [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             static constexpr std::size_t kChunk = 256 * 1024;
                             std::vector<char> buffer(std::min(length, kChunk));
                             file->clear();
                             file->seekg(static_cast<std::streamoff>(offset));
                             file->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                             const auto got = static_cast<std::size_t>(file->gcount());
                             // The file shrank under us: end the answer rather than send made-up
                             // bytes.
                             if (got == 0) return false;
                             return sink.write(buffer.data(), got);
                           });
}

// What the system says about binding port: asked again with a socket of our own, since the
// library reports only that binding failed.
std::string bind_error_text(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  std::error_code ec;
  acceptor.open(asio::ip::tcp::v4(), ec);
  if (!ec) acceptor.bind({asio::ip::address_v4::any(), port}, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return ec.message();
  return "unable to listen on port " + std::to_string(port);
}

void exclusive_address_use(socket_t sock) {
  int yes = 1;
#ifdef _WIN32
  // Windows' SO_REUSEADDR would let us take a port another program listens on.
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof yes);
#else
  // Address reuse, so a restart does not wait out TIME_WAIT; not SO_REUSEPORT, which would let
  // two servers share the port without either noticing.
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const void*>(&yes), sizeof yes);
#endif
}

}  // namespace

std::optional<std::uint16_t> parse_http_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::vector<std::string> server_urls(const std::string& port) {
  std::vector<std::string> urls;
  try {
    for (const auto& i : ipv4_interfaces()) urls.push_back("http://" + i.address + ":" + port);
  } catch (const std::exception& e) {
    log::general()->warn("Unable to list the network interfaces: {}", e.what());
  }
  if (urls.empty()) urls.push_back("http://localhost:" + port);
  return urls;
}

fs::path initial_serving_directory(const std::optional<std::string>& saved) {
  std::error_code ec;
  if (saved && !saved->empty() && fs::is_directory(path_from_utf8(*saved), ec))
    return path_from_utf8(*saved);
  return fs::current_path(ec);
}

std::string port_unavailable_text(const std::string& message) {
  return "Sorry that port is in use, or you don't have permission to use it.\r"
         "You can try port 0 for auto port selection.\r\r" +
         message;
}

// ---- MyHTTPThread ----

MyHTTPThread::MyHTTPThread(std::shared_ptr<SignalBus> bus, std::uint16_t port, fs::path directory,
                           HttpServerLimits limits)
    : port(port), directory(std::move(directory)), bus_(std::move(bus)), limits_(limits) {}

MyHTTPThread::~MyHTTPThread() {
  shutdown_sub_.reset();
  std::lock_guard jl(join_m_);
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
    return;
  }
  request_stop_and_wait();
  thread_.join();
}

void MyHTTPThread::start() {
  {
    std::lock_guard jl(join_m_);
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
  }
  std::weak_ptr<MyHTTPThread> weak = weak_from_this();
  shutdown_sub_ = bus_->subscribe<Shutdown>([weak](const Shutdown&) {
    if (auto self = weak.lock()) self->shutdown();
  });
}

std::uint16_t MyHTTPThread::bound_port() const {
  std::lock_guard l(m_);
  return bound_port_;
}

void MyHTTPThread::request_stop_and_wait() {
  std::unique_lock l(m_);
  stop_requested_ = true;
  // stop() does nothing before the loop runs, so it is repeated until the loop has ended.
  while (!ended_) {
    if (auto s = server_) {
      l.unlock();
      s->halt();
      l.lock();
    }
    cv_.wait_for(l, std::chrono::milliseconds(20));
  }
}

void MyHTTPThread::shutdown() {
  std::lock_guard jl(join_m_);
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // From a receiver on the server's own thread: the loop sees the request when it returns.
    std::lock_guard l(m_);
    stop_requested_ = true;
    if (server_) server_->halt();
    return;
  }
  request_stop_and_wait();
  thread_.join();
}

void MyHTTPThread::run() {
  SignalBus& bus = *bus_;
  auto finish = [this] {
    std::lock_guard l(m_);
    ended_ = true;
    cv_.notify_all();
  };

  std::error_code ec;
  if (!fs::is_directory(directory, ec)) {
    const std::string why = ec ? ec.message() : "No such file or directory";
    publish_status(bus, ServerStatus::Kind::error, "port unavailable",
                   why + ": '" + utf8_of(directory) + "'");
    publish_status(bus, ServerStatus::Kind::stopped, "stopped");
    finish();
    return;
  }

  auto server = std::make_shared<BoundedHttpServer>(limits_);
  server->set_tcp_nodelay(true);
  server->set_keep_alive_timeout(1);
  // The library closes a connection after 5 requests by default; each closing costs the client
  // a new connection and us a new thread.
  server->set_keep_alive_max_count(1000);
  // The library listens with a queue of 5 connections not yet accepted. A client that opens
  // many connections at once (or a busy machine that accepts slowly) then has its attempts
  // dropped, and each one is retried only a second later; listening again on the bound socket
  // gives the queue the system's usual size.
  auto listening_socket = std::make_shared<socket_t>(INVALID_SOCKET);
  server->set_socket_options([listening_socket](socket_t sock) {
    exclusive_address_use(sock);
    *listening_socket = sock;
  });
  const fs::path root = directory;
  std::shared_ptr<SignalBus> bus_ptr = bus_;
  server->set_pre_routing_handler([root](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET" || req.method == "HEAD")
      serve(root, req, res);
    else
      answer_error(res, 501, req);
    return httplib::Server::HandlerResponse::Handled;
  });
  server->set_logger([bus_ptr](const httplib::Request& req, const httplib::Response& res) {
    // Our own refusal of a request cut off at a limit is logged below, not the library's
    // answer to what it was left with.
    if (BoundedHttpServer::current_request_refused()) return;
    const TimePoint now = now_local();
    if (res.status >= 400)
      publish_log(*bus_ptr, request_log_line(req.remote_addr, now,
                                             "code " + std::to_string(res.status) + ", message " +
                                                 error_reason(res.status, req)));
    const std::string request_line = req.method + " " + req.target + " " + req.version;
    publish_log(*bus_ptr,
                request_log_line(req.remote_addr, now,
                                 "\"" + request_line + "\" " + std::to_string(res.status) + " -"));
  });
  server->set_refusal_log([bus_ptr](const std::string& client, int status,
                                    const std::string& request_line) {
    const TimePoint now = now_local();
    httplib::Request none;
    publish_log(*bus_ptr, request_log_line(client, now,
                                           "code " + std::to_string(status) + ", message " +
                                               error_reason(status, none)));
    publish_log(
        *bus_ptr,
        request_log_line(client, now, "\"" + request_line + "\" " + std::to_string(status) + " -"));
  });

  int bound = -1;
  if (port == 0) {
    bound = server->bind_to_any_port("0.0.0.0");
  } else if (server->bind_to_port("0.0.0.0", port)) {
    bound = port;
  }
  if (bound <= 0) {
    publish_status(bus, ServerStatus::Kind::error, "port unavailable", bind_error_text(port));
    publish_status(bus, ServerStatus::Kind::stopped, "stopped");
    finish();
    return;
  }
  if (*listening_socket != INVALID_SOCKET) ::listen(*listening_socket, SOMAXCONN);
  bool stop_early = false;
  {
    std::lock_guard l(m_);
    bound_port_ = static_cast<std::uint16_t>(bound);
    server_ = server;
    stop_early = stop_requested_;
  }
  publish_log(bus, "Server started on port " + std::to_string(bound) + " ....");
  publish_status(bus, ServerStatus::Kind::port, std::to_string(bound));
  if (!stop_early) server->listen_after_bind();
  publish_log(bus, "Server stopping....");
  server->halt();
  publish_log(bus, "Server stopped, no new requests will be served.");
  publish_status(bus, ServerStatus::Kind::stopped, "stopped");
  {
    std::lock_guard l(m_);
    server_.reset();
  }
  finish();
}

// ---- MyHTTPServer ----

std::shared_ptr<MyHTTPServer> MyHTTPServer::create(std::shared_ptr<SignalBus> bus) {
  std::shared_ptr<MyHTTPServer> c(new MyHTTPServer(bus));
  std::weak_ptr<MyHTTPServer> weak = c;
  c->control_sub_ = bus->subscribe<ServerControl>([weak](const ServerControl& s) {
    if (auto self = weak.lock()) self->control(s);
  });
  c->http_shutdown_sub_ = bus->subscribe<HTTPShutdown>([weak](const HTTPShutdown&) {
    if (auto self = weak.lock()) self->shutdown_signal();
  });
  c->shutdown_sub_ = bus->subscribe<Shutdown>([weak](const Shutdown&) {
    if (auto self = weak.lock()) self->shutdown_signal();
  });
  return c;
}

MyHTTPServer::~MyHTTPServer() {
  control_sub_.reset();
  http_shutdown_sub_.reset();
  shutdown_sub_.reset();
  stop_server();
}

void MyHTTPServer::control(const ServerControl& s) {
  if (s.server == ServerControl::Server::stop) {
    stop_server();
    return;
  }
  stop_server();
  auto server = std::make_shared<MyHTTPThread>(bus_, s.port, path_from_utf8(s.directory));
  {
    std::lock_guard l(m_);
    myserver_ = server;
  }
  server->start();
}

void MyHTTPServer::shutdown_signal() {
  {
    std::lock_guard l(m_);
    shutdown_now_ = true;
  }
  stop_server();
}

void MyHTTPServer::stop_server() {
  std::shared_ptr<MyHTTPThread> server;
  {
    std::lock_guard l(m_);
    server.swap(myserver_);
  }
  if (server) server->shutdown();
}

bool MyHTTPServer::shutdown_now() const {
  std::lock_guard l(m_);
  return shutdown_now_;
}

std::shared_ptr<MyHTTPThread> MyHTTPServer::myserver() const {
  std::lock_guard l(m_);
  return myserver_;
}

}  // namespace tavrin
