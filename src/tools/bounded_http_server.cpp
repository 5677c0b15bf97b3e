// cpp-httplib 0.11 reads a request line or a header line whole into memory before it checks
// its length, takes one thread per connection from whatever task queue it is given, and waits
// for a request as long as bytes keep trickling in. So the library's request parsing is fed
// from a stream of our own that counts the request's head as it is delivered and cuts the
// connection off at the first byte over a limit or past the deadline, and the connections come
// to a fixed set of worker threads of ours. The library's answer to a stream cut off that way
// is dropped; ours (408, 414 or 431, then close) is sent instead.
#include "tools/bounded_http_server.hpp"

#ifndef _WIN32
#include <poll.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/logging.hpp"

namespace tavrin {

namespace {

using Clock = std::chrono::steady_clock;

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

auto server_log() {
  return log::channel("Simple HTTP Server Window");
}

// Waits up to timeout for the socket to become readable (or writable); true when it did, or
// when it was closed or failed, which the next read or write then reports.
bool wait_socket(socket_t sock, bool for_write, std::chrono::milliseconds timeout) {
  const int ms = static_cast<int>(std::clamp<long long>(timeout.count(), 0, 1 << 30));
#ifdef _WIN32
  WSAPOLLFD p{};
  p.fd = sock;
  p.events = for_write ? POLLWRNORM : POLLRDNORM;
  int n;
  do {
    n = WSAPoll(&p, 1, ms);
  } while (n < 0 && WSAGetLastError() == WSAEINTR);
#else
  pollfd p{sock, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  int n;
  do {
    n = ::poll(&p, 1, ms);
  } while (n < 0 && errno == EINTR);
#endif
  return n > 0;
}

void shut_socket(socket_t sock) {
#ifdef _WIN32
  ::shutdown(sock, SD_BOTH);
#else
  ::shutdown(sock, SHUT_RDWR);
#endif
}

void close_socket(socket_t sock) {
#ifdef _WIN32
  ::closesocket(sock);
#else
  ::close(sock);
#endif
}

long recv_some(socket_t sock, char* buf, std::size_t size) {
  long n;
  do {
#ifdef _WIN32
    n = ::recv(sock, buf, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
  } while (n < 0 && WSAGetLastError() == WSAEINTR);
#else
    n = ::recv(sock, buf, size, 0);
  } while (n < 0 && errno == EINTR);
#endif
  return n;
}

long send_some(socket_t sock, const char* buf, std::size_t size) {
  long n;
  do {
#ifdef _WIN32
    n = ::send(sock, buf, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), kSendFlags);
  } while (n < 0 && WSAGetLastError() == WSAEINTR);
#else
    n = ::send(sock, buf, size, kSendFlags);
  } while (n < 0 && errno == EINTR);
#endif
  return n;
}

void address_of(socket_t sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return;
  char host[NI_MAXHOST];
  char serv[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return;
  ip = host;
  port = std::atoi(serv);
}

std::string_view reason_of(int status) {
  switch (status) {
    case 408:
      return "Request Timeout";
    case 414:
      return "URI Too Long";
    default:
      return "Request Header Fields Too Large";
  }
}

// Set on a worker thread from the moment its request is refused until the next one begins.
thread_local bool t_request_refused = false;
// Set while a connection that cannot be served is handed over only to be closed.
thread_local const BoundedHttpServer* t_refusing_server = nullptr;

}  // namespace

// ---- the stream the library reads requests from ----

class BoundedHttpServer::HeadLimitedStream final : public httplib::Stream {
 public:
  HeadLimitedStream(BoundedHttpServer& server, socket_t sock,
                    std::chrono::milliseconds read_timeout, std::chrono::milliseconds write_timeout)
      : server_(server),
        limits_(server.limits_),
        sock_(sock),
        read_timeout_(read_timeout),
        write_timeout_(write_timeout) {}

  // Waits for the first byte of the next request; false when none comes within idle (or the
  // connection was closed).
  bool wait_for_request(std::chrono::milliseconds idle) {
    if (pos_ < len_) return true;
    if (!wait_socket(sock_, false, idle)) return false;
    return fill(read_timeout_) > 0;
  }

  // A new request starts: its head is counted from here, against a fresh deadline.
  void begin_request() {
    in_head_ = true;
    in_request_line_ = true;
    line_ = 0;
    header_bytes_ = 0;
    header_lines_ = 0;
    request_line_.clear();
    refused_ = 0;
    t_request_refused = false;
    deadline_ = Clock::now() + limits_.request_deadline;
  }

  int refused() const { return refused_; }
  bool head_complete() const { return !in_head_; }
  const std::string& request_line() const { return request_line_; }

  // Writes past the library, for our own answer.
  bool write_all(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      if (!wait_socket(sock_, true, write_timeout_)) return false;
      const long n = send_some(sock_, data.data() + done, data.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads and drops what the client still sends, so that closing does not reset the
  // connection before it has read our answer; bounded in time, not in bytes (nothing is kept).
  void drain(std::chrono::milliseconds bound) {
    const auto end = Clock::now() + bound;
    char sink[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0 || !wait_socket(sock_, false, left)) return;
      if (recv_some(sock_, sink, sizeof sink) <= 0) return;
    }
  }

  bool is_readable() const override {
    return pos_ < len_ || wait_socket(sock_, false, read_timeout_);
  }
  bool is_writable() const override {
    return refused_ != 0 || wait_socket(sock_, true, write_timeout_);
  }

  ssize_t read(char* ptr, std::size_t size) override {
    if (refused_) return -1;
    if (pos_ == len_) {
      auto timeout = read_timeout_;
      bool until_deadline = false;
      if (in_head_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) return refuse(408);
        until_deadline = left < timeout;
        timeout = std::min(timeout, left);
      }
      const long n = fill(timeout);
      // A wait cut short by the deadline ends at it (give or take the clock's rounding).
      if (n == -2) return until_deadline ? refuse(408) : -1;
      if (n <= 0) return n;
    }
    std::size_t n = std::min(size, len_ - pos_);
    if (in_head_) {
      // Count what is delivered, one byte at a time, and stop at the head's end: what follows
      // belongs to the body or the next request.
      std::size_t i = 0;
      while (i < n && in_head_) {
        if (!count_head_byte(buf_[pos_ + i])) return refuse(refused_);
        ++i;
      }
      n = i;
      if (!in_head_) server_.set_awaiting(sock_, false);
    }
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    // The library answers the stream it was cut off from; that answer is replaced by ours.
    if (refused_) return static_cast<ssize_t>(size);
    if (!wait_socket(sock_, true, write_timeout_)) return -1;
    return send_some(sock_, ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(sock_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(sock_, false, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  // Bytes read into the buffer; 0 when the peer closed, -1 on an error, -2 on a time-out.
  long fill(std::chrono::milliseconds timeout) {
    pos_ = len_ = 0;
    if (!wait_socket(sock_, false, timeout)) return -2;
    const long n = recv_some(sock_, buf_, sizeof buf_);
    if (n > 0) len_ = static_cast<std::size_t>(n);
    return n < 0 ? -1 : n;
  }

  ssize_t refuse(int status) {
    refused_ = status;
    t_request_refused = true;
    return -1;
  }

  // False (with refused_ set) at the first byte over a limit.
  bool count_head_byte(char c) {
    if (in_request_line_) {
      if (c == '\n') {
        in_request_line_ = false;
        line_ = 0;
        return true;
      }
      // The line with its line end must fit.
      if (++line_ >= limits_.max_request_line) {
        refused_ = 414;
        return false;
      }
      if (c != '\r') request_line_ += c;
      return true;
    }
    if (++header_bytes_ > limits_.max_header_block) {
      refused_ = 431;
      return false;
    }
    if (c == '\n') {
      if (line_ == 0) {
        in_head_ = false;  // the blank line: the head is complete
        return true;
      }
      line_ = 0;
      if (++header_lines_ > limits_.max_header_lines) {
        refused_ = 431;
        return false;
      }
      return true;
    }
    if (c != '\r' && ++line_ + 2 > limits_.max_header_line) {
      refused_ = 431;
      return false;
    }
    return true;
  }

  BoundedHttpServer& server_;
  const HttpServerLimits& limits_;
  const socket_t sock_;
  const std::chrono::milliseconds read_timeout_, write_timeout_;
  char buf_[4096];
  std::size_t pos_ = 0, len_ = 0;

  bool in_head_ = false;
  bool in_request_line_ = false;
  std::size_t line_ = 0;  // bytes of the current line, its line end left out
  std::size_t header_bytes_ = 0;
  std::size_t header_lines_ = 0;
  std::string request_line_;
  int refused_ = 0;  // the status of our refusal, 0 while none
  Clock::time_point deadline_;
};

// ---- the task queue the accept loop hands connections to ----

class BoundedHttpServer::ConnectionQueue final : public httplib::TaskQueue {
 public:
  explicit ConnectionQueue(BoundedHttpServer& server) : server_(server) {}
  void enqueue(std::function<void()> fn) override { server_.enqueue(std::move(fn)); }
  void shutdown() override { server_.end_workers(); }

 private:
  BoundedHttpServer& server_;
};

BoundedHttpServer::BoundedHttpServer(HttpServerLimits limits) : limits_(limits) {
  new_task_queue = [this] { return new ConnectionQueue(*this); };
}

BoundedHttpServer::~BoundedHttpServer() {
  halt();
  end_workers();
}

bool BoundedHttpServer::current_request_refused() {
  return t_request_refused;
}

void BoundedHttpServer::halt() {
  {
    std::lock_guard l(m_);
    halting_ = true;
    for (auto& [sock, c] : live_) shut_socket(sock);
  }
  slot_free_.notify_all();
  stop();
}

void BoundedHttpServer::enqueue(std::function<void()> fn) {
  std::unique_lock l(m_);
  while (!halting_ && busy_ >= limits_.max_connections) {
    // Make room by closing the connection that has waited longest for a request; when every
    // one is being answered, this one waits until one ends.
    if (!evict_one_waiting())
      slot_free_.wait(l);
    else
      slot_free_.wait_for(l, std::chrono::milliseconds(100));
  }
  if (halting_) {
    // Closed unserved: process_and_close_socket sees halting_ and only closes the socket.
    l.unlock();
    fn();
    return;
  }
  ++busy_;
  pending_.push_back(std::move(fn));
  if (idle_workers_ >= pending_.size()) {
    work_.notify_one();
    return;
  }
  try {
    workers_.push_back(start_thread_([this] { work(); }));
    // Idle from now: until it runs, it is the one that takes what is pending.
    ++idle_workers_;
  } catch (const std::system_error& e) {
    server_log()->warn("Unable to start a thread for an HTTP connection: {}", e.what());
    if (!workers_.empty()) return;  // a running worker takes it when its connection ends
    auto unserved = std::move(pending_.back());
    pending_.pop_back();
    --busy_;
    l.unlock();
    t_refusing_server = this;
    unserved();
    t_refusing_server = nullptr;
  }
}

// Counted as idle from its creation (enqueue), and again after each connection.
void BoundedHttpServer::work() {
  std::unique_lock l(m_);
  for (;;) {
    work_.wait(l, [&] { return !pending_.empty() || ending_; });
    --idle_workers_;
    if (pending_.empty()) return;
    auto fn = std::move(pending_.front());
    pending_.pop_front();
    l.unlock();
    try {
      fn();
    } catch (const std::exception& e) {
      server_log()->error("An HTTP connection ended with an error: {}", e.what());
    }
    fn = nullptr;
    l.lock();
    --busy_;
    ++idle_workers_;
    slot_free_.notify_all();
  }
}

void BoundedHttpServer::end_workers() {
  std::vector<std::thread> workers;
  {
    std::lock_guard l(m_);
    halting_ = true;
    ending_ = true;
    for (auto& [sock, c] : live_) shut_socket(sock);
    workers.swap(workers_);
  }
  work_.notify_all();
  slot_free_.notify_all();
  for (auto& t : workers)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

bool BoundedHttpServer::evict_one_waiting() {
  // One at a time: while a connection told to go has not yet gone (a busy machine may take a
  // while to run its thread), its slot is the one coming free, and closing another would
  // only lose a client.
  if (std::any_of(live_.begin(), live_.end(), [](const auto& e) { return e.second.evicted; }))
    return true;
  Connection* oldest = nullptr;
  socket_t victim = INVALID_SOCKET;
  for (auto& [sock, c] : live_) {
    if (!c.awaiting_request) continue;
    if (!oldest || c.since < oldest->since) {
      oldest = &c;
      victim = sock;
    }
  }
  if (!oldest) return false;
  oldest->evicted = true;
  shut_socket(victim);
  return true;
}

void BoundedHttpServer::set_awaiting(socket_t sock, bool awaiting) {
  std::lock_guard l(m_);
  auto it = live_.find(sock);
  if (it == live_.end()) return;
  it->second.awaiting_request = awaiting;
  if (awaiting) it->second.since = Clock::now();
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
  bool serve = false;
  {
    std::lock_guard l(m_);
    if (!halting_ && t_refusing_server != this) {
      live_[sock] = Connection{true, false, Clock::now()};
      serve = true;
    }
  }
  if (serve) {
    serve_connection(sock);
    std::lock_guard l(m_);
    live_.erase(sock);
  }
  shut_socket(sock);
  close_socket(sock);
  return serve;
}

void BoundedHttpServer::serve_connection(socket_t sock) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const auto read_timeout = std::chrono::duration_cast<milliseconds>(
      seconds(read_timeout_sec_) + std::chrono::microseconds(read_timeout_usec_));
  const auto write_timeout = std::chrono::duration_cast<milliseconds>(
      seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_));
  const milliseconds idle = seconds(keep_alive_timeout_sec_);
  HeadLimitedStream strm(*this, sock, read_timeout, write_timeout);
  for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
    set_awaiting(sock, true);
    if (!strm.wait_for_request(idle)) return;
    strm.begin_request();
    bool connection_closed = false;
    const bool ok = process_request(strm, left == 1, connection_closed, nullptr);
    if (strm.refused()) {
      answer_refusal(strm);
      return;
    }
    if (!ok || connection_closed) return;
  }
}

void BoundedHttpServer::answer_refusal(HeadLimitedStream& strm) {
  const int status = strm.refused();
  const std::string reason(reason_of(status));
  std::string client;
  int port = 0;
  strm.get_remote_ip_and_port(client, port);
  if (refusal_log_)
    refusal_log_(client, status, status == 414 ? std::string() : strm.request_line());
  const std::string body =
      "<!DOCTYPE HTML>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Error response</title>\n</head>\n<body>\n<h1>Error response</h1>\n"
      "<p>Error code: " +
      std::to_string(status) + "</p>\n<p>Message: " + reason + ".</p>\n</body>\n</html>\n";
  strm.write_all("HTTP/1.1 " + std::to_string(status) + " " + reason +
                 "\r\nContent-Type: text/html;charset=utf-8\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
#ifdef _WIN32
  ::shutdown(strm.socket(), SD_SEND);
#else
  ::shutdown(strm.socket(), SHUT_WR);
#endif
  strm.drain(std::chrono::milliseconds(1000));
}

}  // namespace tavrin
