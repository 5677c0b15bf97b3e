// DiscoverySocket: the IPv4 UDP socket both discovery threads use. Each set-up step is its own
// call so the caller decides the order and which failure ends its thread; receiving never
// blocks and tells "nothing waiting" apart from a real error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tavrin {

class DiscoverySocket {
 public:
  enum class ReceiveStatus { datagram, would_block, error };
  struct Received {
    ReceiveStatus status = ReceiveStatus::would_block;
    std::string data;    // the datagram (status datagram)
    std::string sender;  // "address:port" of the sender (status datagram)
    std::string error;   // what went wrong (status error)
  };

  // Opens an IPv4 UDP socket. Throws std::system_error.
  DiscoverySocket();
  ~DiscoverySocket();
  DiscoverySocket(const DiscoverySocket&) = delete;
  DiscoverySocket& operator=(const DiscoverySocket&) = delete;

  // Each throws std::system_error on failure.
  void set_reuse_address(bool on);
  void set_broadcast(bool on);
  void bind(const std::string& address, std::uint16_t port);  // "" binds every address
  void set_non_blocking(bool on);
  // Asks for a receive buffer of this many bytes (the system may grant less), so a burst that
  // arrives between two reads is queued rather than dropped.
  void set_receive_buffer(int bytes);
  std::uint16_t local_port() const;

  // One datagram if one is waiting. A datagram longer than max_size is consumed and reported as
  // an error: some systems truncate such a datagram silently, so it is read into a buffer large
  // enough for any UDP payload and its real length checked here.
  Received receive(std::size_t max_size);
  // Waits at most timeout until a datagram (or an error) is waiting; false on time-out.
  bool wait_readable(std::chrono::milliseconds timeout);

  // Throws std::system_error.
  void send_to(std::string_view data, const std::string& address, std::uint16_t port);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin
