// DiscoveryService: starts the DHCP listener and VAvorezi discovery the way the application
// does at start-up, and turns a socket that cannot be set up into one line for the user.
// Shared by the main window and the headless runner.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/preferences.hpp"
#include "core/signal_bus.hpp"
#include "discovery/dhcp_listener.hpp"
#include "discovery/vavorezi_discovery.hpp"

namespace tavrin {

class DiscoveryService {
 public:
  struct Settings {
    std::string dhcp_bind_address;  // "" = every local address
    std::uint16_t dhcp_port = DHCPListener::kDefaultPort;
    VAvoreziDiscovery::Settings vavorezi;
    // start() leaves a listener alone when its flag is off (the headless runner's --no-dhcp
    // and --no-vavorezi); the application always starts both.
    bool start_dhcp = true;
    bool start_vavorezi = true;
  };
  // Receives "DHCP listening unavailable: {error}" or "VAvorezi discovery unavailable: {error}".
  // Called on the discovery threads: a receiver that touches windows must post to its UI thread.
  using Notice = std::function<void(const std::string&)>;

  // Reads be_nice_to_verodudar_ivuziza once, here.
  DiscoveryService(SignalBus& bus, const Preferences& prefs, Notice notice);
  DiscoveryService(SignalBus& bus, const Preferences& prefs, Notice notice, Settings settings);

  // The DHCP listener first, then VAvorezi discovery (each unless its flag is off).
  void start();

  DHCPListener& dhcp_listener() { return *dhcp_; }
  VAvoreziDiscovery& vavorezi_discovery() { return *vavorezi_; }

 private:
  std::unique_ptr<DHCPListener> dhcp_;
  std::unique_ptr<VAvoreziDiscovery> vavorezi_;
  bool start_dhcp_ = true;
  bool start_vavorezi_ = true;
};

}  // namespace tavrin
