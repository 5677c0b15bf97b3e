// VAvoreziDiscovery: broadcasts the VAvorezi discovery request every period on every IPv4
// network of the computer and publishes each complete answer as "Discovered VAvorezi Device".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "discovery/discovery_socket.hpp"
#include "net/platform.hpp"

namespace tavrin {

class VAvoreziDiscovery {
 public:
  static constexpr std::uint16_t kDefaultPort = 4197;
  static constexpr std::size_t kMaxDatagram = 1024;

  struct Settings {
    std::string bind_address;  // "" listens on every local address
    std::uint16_t listen_port = kDefaultPort;
    std::uint16_t send_port = kDefaultPort;
    std::chrono::milliseconds period{5000};
    // Sent to first in every cycle, before the directed broadcasts.
    std::vector<std::string> fixed_targets{"255.255.255.255"};
    // Enumerated afresh every cycle; the directed broadcasts are computed from it.
    std::function<std::vector<Ipv4Interface>()> interfaces = [] { return ipv4_interfaces(); };
    // Sends one request; throws on failure. Unset: the sending socket (broadcast allowed).
    std::function<void(const std::string& request, const std::string& address, std::uint16_t port)>
        send;
  };

  // The request asks devices to answer to reply_port (the listening port).
  static std::string discovery_request(std::uint16_t reply_port = kDefaultPort);
  // A complete answer ("@disco " and an object with "name", "mac" and "ip"), or nullopt.
  static std::optional<DiscoveredVAvoreziDevice> parse_answer(std::string_view datagram);
  // Directed broadcast of every entry that has a netmask, in the given order, duplicates kept.
  // A netmask of 0.0.0.0 counts as none: it is what an interface without one reports, and its
  // "broadcast" would only repeat 255.255.255.255.
  static std::vector<std::string> broadcast_addresses(const std::vector<Ipv4Interface>& table);
  // The same over the computer's interfaces. Throws what the enumeration throws.
  static std::vector<std::string> get_broadcast_addresses();

  VAvoreziDiscovery(SignalBus& bus, bool be_nice_to_verodudar_ivuziza);
  VAvoreziDiscovery(SignalBus& bus, bool be_nice_to_verodudar_ivuziza, Settings settings);
  // Stops both loops and waits for them (at most about a second).
  ~VAvoreziDiscovery();
  VAvoreziDiscovery(const VAvoreziDiscovery&) = delete;
  VAvoreziDiscovery& operator=(const VAvoreziDiscovery&) = delete;

  // Starts the sending loop and the listener.
  void start();
  // Receiver of "Shutdown".
  void shutdown_signal();

  // Waits until the listening socket's set-up finished: the bound port, or nullopt.
  std::optional<std::uint16_t> wait_until_listening(std::chrono::milliseconds timeout);
  // Completed sending cycles (each one request to every target), for diagnostics and tests.
  std::uint64_t cycles_sent() const { return cycles_.load(); }

 private:
  void listen();
  void discover();
  void pause(std::chrono::milliseconds d);

  SignalBus& bus_;
  const bool be_nice_to_verodudar_ivuziza_;
  Settings settings_;
  std::atomic<bool> shutdown_now_{false};
  std::atomic<std::uint64_t> cycles_{0};
  std::mutex m_;
  std::condition_variable cv_;
  SetupGate setup_;
  SignalBus::Subscription shutdown_sub_;
  std::thread sender_;
  std::thread listener_;
};

}  // namespace tavrin
