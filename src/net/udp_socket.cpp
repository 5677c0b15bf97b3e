// UdpSocket over standalone Asio; waiting uses the same run_for pattern as TcpConnection.
#include "net/udp_socket.hpp"

#include <asio.hpp>

#include "net/tcp_connection.hpp"

namespace tavrin {

using asio::ip::udp;

struct UdpSocket::Impl {
  asio::io_context io;
  udp::socket socket{io};
};

namespace {
[[noreturn]] void throw_net(const asio::error_code& ec) {
  throw NetError(ec.message());
}

// Empty text binds or sends to every interface. Any other text must parse as an IPv4 address, or
// NetError is thrown.
asio::ip::address_v4 parse_v4(const std::string& text) {
  if (text.empty()) return asio::ip::address_v4::any();
  asio::error_code ec;
  auto a = asio::ip::make_address_v4(text, ec);
  if (ec) throw_net(ec);
  return a;
}
}  // namespace

UdpSocket::UdpSocket() : impl_(std::make_unique<Impl>()) {
  asio::error_code ec;
  impl_->socket.open(udp::v4(), ec);
  if (ec) throw_net(ec);
  // Non-blocking mode is what lets receive_from return nullopt at once when nothing is queued.
  impl_->socket.non_blocking(true, ec);
  if (ec) throw_net(ec);
}

UdpSocket::~UdpSocket() {
  close();
}

void UdpSocket::bind(const std::string& address, std::uint16_t port, bool reuse_address) {
  asio::error_code ec;
  if (reuse_address) {
    impl_->socket.set_option(udp::socket::reuse_address(true), ec);
    if (ec) throw_net(ec);
  }
  impl_->socket.bind(udp::endpoint(parse_v4(address), port), ec);
  if (ec) throw_net(ec);
}

void UdpSocket::set_broadcast(bool enabled) {
  asio::error_code ec;
  impl_->socket.set_option(asio::socket_base::broadcast(enabled), ec);
  if (ec) throw_net(ec);
}

std::uint16_t UdpSocket::local_port() const {
  asio::error_code ec;
  auto ep = impl_->socket.local_endpoint(ec);
  if (ec) throw_net(ec);
  return ep.port();
}

std::optional<Datagram> UdpSocket::receive_from(std::size_t max) {
  Datagram d;
  // The buffer is sized to max before the receive and shrunk afterwards to the n bytes actually
  // received.
  d.data.resize(max);
  udp::endpoint from;
  asio::error_code ec;
  std::size_t n = impl_->socket.receive_from(asio::buffer(d.data), from, 0, ec);
  // Both codes mean no datagram is queued right now; every other error is thrown as NetError.
  if (ec == asio::error::would_block || ec == asio::error::try_again) return std::nullopt;
  if (ec) throw_net(ec);
  d.data.resize(n);
  d.sender_address = from.address().to_string();
  d.sender_port = from.port();
  return d;
}

bool UdpSocket::wait_readable(std::chrono::milliseconds timeout) {
  auto& s = impl_->socket;
  bool done = false;
  asio::error_code result;
  // The handler captures done and result by reference, so it must have run before this function
  // returns; on time-out the cancel and run below make sure of that.
  s.async_wait(udp::socket::wait_read, [&](const asio::error_code& ec) {
    result = ec;
    done = true;
  });
  // restart is needed because an earlier run or run_for leaves the io_context stopped, and a
  // stopped context would return at once.
  impl_->io.restart();
  impl_->io.run_for(timeout);
  if (!done) {
    // Cancelling completes the pending wait with an abort error, and run() then executes that
    // handler. This means no queued work still refers to this frame's locals.
    s.cancel();
    impl_->io.restart();
    impl_->io.run();
    return false;
  }
  if (result) throw_net(result);
  return true;
}

void UdpSocket::send_to(std::string_view data, const std::string& address, std::uint16_t port) {
  asio::error_code ec;
  impl_->socket.send_to(asio::buffer(data.data(), data.size()),
                        udp::endpoint(parse_v4(address), port), 0, ec);
  if (ec) throw_net(ec);
}

void UdpSocket::close() {
  if (!impl_) return;
  asio::error_code ignored;
  // Errors are ignored so that the destructor, which calls close, does not throw.
  impl_->socket.close(ignored);
}

}  // namespace tavrin
