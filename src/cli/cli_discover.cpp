// tavrin-cli discover: the application's discovery service, with each arrival printed instead
// of merged into the unit list.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/cli_commands.hpp"
#include "core/preferences.hpp"
#include "core/signals.hpp"
#include "discovery/discovery_service.hpp"

namespace tavrin::cli {

namespace {

DiscoveryService::Settings discovery_settings(const CliOptions& o) {
  DiscoveryService::Settings s;
  s.dhcp_port = o.dhcp_port;
  s.start_dhcp = !o.no_dhcp;
  s.start_vavorezi = !o.no_vavorezi;
  s.vavorezi.send_port = o.discovery_port;
  s.vavorezi.listen_port = o.discovery_reply_port.value_or(o.discovery_port);
  if (!o.broadcasts.empty()) {
    s.vavorezi.fixed_targets = o.broadcasts;
    s.vavorezi.interfaces = [] { return std::vector<Ipv4Interface>{}; };
  }
  return s;
}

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

  Preferences prefs;
  prefs.be_nice_to_verodudar_ivuziza = o.share_discovery_port;
  auto failures = std::make_shared<std::atomic<int>>(0);
  DiscoveryService service(
      bus, prefs,
      [failures](const std::string& notice) {
        ++*failures;
        std::lock_guard l(stderr_mutex());
        std::fprintf(stderr, "%s\n", notice.c_str());
        std::fflush(stderr);
      },
      discovery_settings(o));
  service.start();
  std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
  *printing = false;
  bus.publish(Shutdown{});

  const int started = (o.no_dhcp ? 0 : 1) + (o.no_vavorezi ? 0 : 1);
  return started > 0 && failures->load() >= started ? 1 : 0;
}

}  // namespace tavrin::cli
