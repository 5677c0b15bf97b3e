// DiscoverySocket over standalone Asio (Winsock and BSD sockets alike).
#include "discovery/discovery_socket.hpp"

#include <system_error>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

namespace tavrin {

using asio::ip::udp;

namespace {
// Larger than any UDP payload over IPv4, so the length the receive reports is the real one.
constexpr std::size_t kReceiveBuffer = 65536;

// Turns an Asio error code into std::system_error, with what as its context, so each set-up step
// throws the type the header promises. A clear code returns without effect.
void check(const asio::error_code& ec, const char* what) {
  if (ec) throw std::system_error(ec, what);
}
}  // namespace

// Only wait_readable's async_wait uses the io_context; receive and send are synchronous calls on
// the same socket. The buffer is allocated once and reused by every receive.
struct DiscoverySocket::Impl {
  asio::io_context io;
  udp::socket socket{io};
  std::vector<char> buffer = std::vector<char>(kReceiveBuffer);
};

DiscoverySocket::DiscoverySocket() : impl_(std::make_unique<Impl>()) {
  asio::error_code ec;
  impl_->socket.open(udp::v4(), ec);
  check(ec, "socket");
}

DiscoverySocket::~DiscoverySocket() {
  asio::error_code ignored;
  impl_->socket.close(ignored);
}

void DiscoverySocket::set_reuse_address(bool on) {
  asio::error_code ec;
  impl_->socket.set_option(udp::socket::reuse_address(on), ec);
  check(ec, "SO_REUSEADDR");
}

void DiscoverySocket::set_broadcast(bool on) {
  asio::error_code ec;
  impl_->socket.set_option(asio::socket_base::broadcast(on), ec);
  check(ec, "SO_BROADCAST");
}

void DiscoverySocket::bind(const std::string& address, std::uint16_t port) {
  asio::error_code ec;
  // An empty address binds 0.0.0.0. A malformed one sets ec, so "address" is thrown before any
  // bind is tried.
  auto addr =
      address.empty() ? asio::ip::address_v4::any() : asio::ip::make_address_v4(address, ec);
  check(ec, "address");
  impl_->socket.bind(udp::endpoint(addr, port), ec);
  check(ec, "bind");
}

void DiscoverySocket::set_non_blocking(bool on) {
  asio::error_code ec;
  impl_->socket.non_blocking(on, ec);
  check(ec, "non-blocking");
}

void DiscoverySocket::set_receive_buffer(int bytes) {
  asio::error_code ec;
  impl_->socket.set_option(asio::socket_base::receive_buffer_size(bytes), ec);
  check(ec, "SO_RCVBUF");
}

bool DiscoverySocket::wait_readable(std::chrono::milliseconds timeout) {
  bool ready = false;
  // The handler writes ready by reference, so a wait still pending must be cancelled and its
  // handler run before this frame returns.
  impl_->socket.async_wait(udp::socket::wait_read, [&](const asio::error_code& ec) {
    if (!ec) ready = true;
  });
  // The previous call's run_for left the context stopped. Without restart() this run_for would
  // return at once and the wait would never complete.
  impl_->io.restart();
  impl_->io.run_for(timeout);
  if (!ready) {
    // Cancel the pending wait and let its handler run before the locals go away.
    asio::error_code ignored;
    impl_->socket.cancel(ignored);
    impl_->io.restart();
    impl_->io.run();
  }
  return ready;
}

std::uint16_t DiscoverySocket::local_port() const {
  asio::error_code ec;
  auto ep = impl_->socket.local_endpoint(ec);
  check(ec, "local endpoint");
  return ep.port();
}

DiscoverySocket::Received DiscoverySocket::receive(std::size_t max_size) {
  Received r;
  udp::endpoint from;
  asio::error_code ec;
  std::size_t n = impl_->socket.receive_from(asio::buffer(impl_->buffer), from, 0, ec);
  // On a non-blocking socket both codes mean the queue is empty. They are kept apart from real
  // errors so the caller waits instead of reporting.
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    r.status = ReceiveStatus::would_block;
    return r;
  }
  if (ec) {
    r.status = ReceiveStatus::error;
    r.error = ec.message();
    return r;
  }
  // With max_size 1024, a 1500-byte datagram still fits the 65536-byte buffer, so n is its true
  // length. The datagram is consumed and reported as an error, and none of its bytes are returned.
  if (n > max_size) {
    r.status = ReceiveStatus::error;
    r.error = "Message too long (" + std::to_string(n) + " bytes from " +
              from.address().to_string() + ", at most " + std::to_string(max_size) + " accepted)";
    return r;
  }
  r.status = ReceiveStatus::datagram;
  r.data.assign(impl_->buffer.data(), n);
  r.sender = from.address().to_string() + ":" + std::to_string(from.port());
  return r;
}

void DiscoverySocket::send_to(std::string_view data, const std::string& address,
                              std::uint16_t port) {
  asio::error_code ec;
  auto addr = asio::ip::make_address_v4(address, ec);
  check(ec, "address");
  impl_->socket.send_to(asio::buffer(data.data(), data.size()), udp::endpoint(addr, port), 0, ec);
  check(ec, "send");
}

void SetupGate::listening(std::uint16_t port) {
  {
    std::lock_guard l(m_);
    state_ = State::listening;
    port_ = port;
  }
  cv_.notify_all();
}

void SetupGate::failed() {
  {
    std::lock_guard l(m_);
    state_ = State::failed;
  }
  cv_.notify_all();
}

std::optional<std::uint16_t> SetupGate::wait(std::chrono::milliseconds timeout) {
  std::unique_lock l(m_);
  // The predicate covers spurious wakeups and a state set before the wait began. On time-out the
  // state is still pending, so nullopt results.
  cv_.wait_for(l, timeout, [this] { return state_ != State::pending; });
  if (state_ == State::listening) return port_;
  return std::nullopt;
}

void receive_until_stopped(DiscoverySocket& sock, std::size_t max_size,
                           const std::atomic<bool>& stop,
                           const std::function<void(const std::string&)>& on_error,
                           const std::function<void(DiscoverySocket::Received&)>& handle) {
  // stop is checked only between receives. After would_block, the one-second wait bounds how long
  // a stop goes unseen, while a datagram or an error goes straight back to receive.
  while (!stop) {
    auto r = sock.receive(max_size);
    switch (r.status) {
      case DiscoverySocket::ReceiveStatus::would_block:
        sock.wait_readable(std::chrono::seconds(1));
        break;
      case DiscoverySocket::ReceiveStatus::error:
        on_error(r.error);
        break;
      case DiscoverySocket::ReceiveStatus::datagram:
        handle(r);
        break;
    }
  }
}

}  // namespace tavrin
