// DHCPListener: listens passively for DHCPREQUEST broadcasts and publishes the client's MAC
// address, requested address and host name as "Incoming DHCP". It never sends anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "core/signal_bus.hpp"
#include "discovery/discovery_socket.hpp"

namespace tavrin {

// What one datagram tells; every member empty when absent.
struct DHCPData {
  std::string hostname;     // option 12, one character per byte (ISO-8859-1), as UTF-8
  std::string mac_address;  // first six bytes of chaddr, "00:60:9f:12:ab:cd"
  std::string ip_address;   // option 50, each byte in decimal joined by "."
  bool operator==(const DHCPData&) const = default;
};

class DHCPParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DHCPListener {
 public:
  static constexpr std::uint16_t kDefaultPort = 67;
  static constexpr std::size_t kMaxDatagram = 1024;

  struct OptionData {
    std::string_view data;  // the option's data bytes (fewer when the datagram ends first)
    std::string_view rest;  // what follows the option
  };
  // options starts at an option's code byte. Throws DHCPParseError when no length byte follows.
  static OptionData get_data(std::string_view options);
  // Decodes a BOOTP message. Anything but a DHCPREQUEST whose first option is the message type
  // gives three empty strings, and so does a malformed option area; in that case parse_error,
  // when given, receives the description.
  static DHCPData decode(std::string_view msg, std::string* parse_error = nullptr);

  // bind_address "" listens on every local address.
  explicit DHCPListener(SignalBus& bus, std::string bind_address = "",
                        std::uint16_t port = kDefaultPort);
  // Stops the thread and waits for it (at most about a second).
  ~DHCPListener();
  DHCPListener(const DHCPListener&) = delete;
  DHCPListener& operator=(const DHCPListener&) = delete;

  void start();
  // Receiver of "Shutdown": the loop stops at its next turn and publishes nothing more.
  void shutdown_signal();

  // Waits until the socket set-up finished. Returns the bound port, or nullopt when set-up
  // failed or did not finish in time.
  std::optional<std::uint16_t> wait_until_listening(std::chrono::milliseconds timeout);
  // True once the thread has left its loop (or never got a socket).
  bool finished() const { return finished_.load(); }

 private:
  void run();

  SignalBus& bus_;
  std::string bind_address_;
  std::uint16_t port_;
  std::atomic<bool> shutdown_{false};
  std::atomic<bool> finished_{false};
  SetupGate setup_;
  SignalBus::Subscription shutdown_sub_;
  std::thread thread_;
};

}  // namespace tavrin
