// DiscoveryService: starts the DHCP listener and VAvorezi discovery the way the application
// does at start-up. A socket that cannot be set up is reported on the bus ("DHCPListener",
// "VAvoreziDiscovery"); notice() turns such a report into the one line the user reads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "discovery/dhcp_listener.hpp"
#include "discovery/vavorezi_discovery.hpp"

namespace tavrin {

class DiscoveryService {
 public:
  struct Settings {
    std::string dhcp_bind_address;  // "" = every local address
    std::uint16_t dhcp_port = DHCPListener::kDefaultPort;
    VAvoreziDiscovery::Settings vavorezi;
    // Lets another program share the discovery port; read once, when the service is built.
    bool be_nice_to_verodudar_ivuziza = true;
    // start() leaves a listener alone when its flag is off (the headless runner's --no-dhcp
    // and --no-vavorezi); the application always starts both.
    bool start_dhcp = true;
    bool start_vavorezi = true;
  };

  DiscoveryService(SignalBus& bus, Settings settings);

  // The DHCP listener first, then VAvorezi discovery (each unless its flag is off).
  void start();

  DHCPListener& dhcp_listener() { return *dhcp_; }
  VAvoreziDiscovery& vavorezi_discovery() { return *vavorezi_; }

  // "DHCP listening unavailable: {reason}" for a failed set-up; nothing for other reports.
  static std::optional<std::string> notice(const DHCPListenerStatus& status);
  // "VAvorezi discovery unavailable: {reason}" for a failed set-up; nothing for "Running".
  static std::optional<std::string> notice(const VAvoreziDiscoveryStatus& status);

 private:
  std::unique_ptr<DHCPListener> dhcp_;
  std::unique_ptr<VAvoreziDiscovery> vavorezi_;
  bool start_dhcp_ = true;
  bool start_vavorezi_ = true;
};

}  // namespace tavrin
