// tavrin-cli discover: the engine's discovery, with each arrival printed instead of merged into
// the unit list (set-up failures are printed by the engine's front, CliEngine).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/cli_commands.hpp"
#include "core/signals.hpp"

namespace tavrin::cli {

namespace {

ordered_json arrival(const char* source, const std::string& hostname,
                     const std::string& mac_address, const std::string& ip_address) {
  return ordered_json{{"source", source},
                      {"hostname", hostname},
                      {"mac_address", mac_address},
                      {"ip_address", ip_address}};
}

}  // namespace

int discover_subcommand(const CliOptions& o, CliEngine& engine) {
  SignalBus& bus = engine.bus();
  // Arrivals that come in while the run ends are not printed.
  auto printing = std::make_shared<std::atomic<bool>>(true);
  auto dhcp_sub = bus.subscribe<IncomingDHCP>([printing](const IncomingDHCP& s) {
    if (*printing) print_json_line(arrival("DHCP", s.hostname, s.mac_address, s.ip_address));
  });
  auto disco_sub =
      bus.subscribe<DiscoveredVAvoreziDevice>([printing](const DiscoveredVAvoreziDevice& s) {
        if (*printing) print_json_line(arrival("Disco", s.hostname, s.mac_address, s.ip_address));
      });

  engine.start();
  std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
  *printing = false;
  bus.publish(Shutdown{});

  const int started = (o.no_dhcp ? 0 : 1) + (o.no_vavorezi ? 0 : 1);
  return started > 0 && engine.discovery_failures() >= started ? 1 : 0;
}

}  // namespace tavrin::cli
