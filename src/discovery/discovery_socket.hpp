// DiscoverySocket: the IPv4 UDP socket both discovery threads use. Each set-up step is its own
// call so the caller decides the order and which failure ends its thread; receiving never
// blocks and tells "nothing waiting" apart from a real error.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

// Tells threads that wait for a listener whether its socket set-up has finished, and how.
class SetupGate {
 public:
  void listening(std::uint16_t port);
  void failed();
  // The bound port once set-up succeeded; nullopt when it failed or did not finish in time.
  std::optional<std::uint16_t> wait(std::chrono::milliseconds timeout);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  enum class State { pending, listening, failed } state_ = State::pending;
  std::uint16_t port_ = 0;
};

// The receive loop of both listeners: hands each datagram to `handle` until `stop` is set.
// While nothing is waiting it sleeps at most a second at a time (so a stop is seen promptly),
// but wakes as soon as a datagram arrives, so a burst is read while it comes in instead of
// piling up in the socket's buffer. Receive errors go to `on_error` and the loop goes on.
void receive_until_stopped(DiscoverySocket& sock, std::size_t max_size,
                           const std::atomic<bool>& stop,
                           const std::function<void(const std::string&)>& on_error,
                           const std::function<void(DiscoverySocket::Received&)>& handle);

}  // namespace tavrin
