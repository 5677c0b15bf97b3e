// UdpSocket: an IPv4 UDP socket for discovery (bind with address reuse, broadcast,
// non-blocking receive, send to an address).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

struct Datagram {
  std::string data;
  std::string sender_address;  // dotted IPv4
  std::uint16_t sender_port = 0;
};

class UdpSocket {
 public:
  // Opens an unbound IPv4 socket. Throws NetError.
  UdpSocket();
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Binds to address ("" or "0.0.0.0" for every interface) and port. With reuse_address the
  // port can be shared with another program listening on it. Throws NetError ("Address already
  // in use", ...).
  void bind(const std::string& address, std::uint16_t port, bool reuse_address);
  void set_broadcast(bool enabled);
  // The bound port (useful after binding port 0).
  std::uint16_t local_port() const;

  // Returns a waiting datagram at once, or nullopt when none is there.
  std::optional<Datagram> receive_from(std::size_t max = 65536);
  // Waits at most timeout until a datagram can be read; false on time-out.
  bool wait_readable(std::chrono::milliseconds timeout);
  void send_to(std::string_view data, const std::string& address, std::uint16_t port);
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin
