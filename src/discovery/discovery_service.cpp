// Start-up of both discovery threads, and the user-facing text of their set-up failures.
#include "discovery/discovery_service.hpp"

namespace tavrin {

// Both listeners are built here, even when start() will skip one. The DHCP listener takes the bind
// address and port, and VAvorezi discovery takes the sharing flag and the moved settings.
DiscoveryService::DiscoveryService(SignalBus& bus, Settings settings)
    : dhcp_(std::make_unique<DHCPListener>(bus, settings.dhcp_bind_address, settings.dhcp_port)),
      vavorezi_(std::make_unique<VAvoreziDiscovery>(bus, settings.be_nice_to_verodudar_ivuziza,
                                                    std::move(settings.vavorezi))),
      start_dhcp_(settings.start_dhcp),
      start_vavorezi_(settings.start_vavorezi) {}

void DiscoveryService::start() {
  if (start_dhcp_) dhcp_->start();
  if (start_vavorezi_) vavorezi_->start();
}

std::optional<std::string> DiscoveryService::notice(const DHCPListenerStatus& status) {
  // A notice comes only from a report whose data is an object holding "Error". Data that is not an
  // object, or that holds only "Status", gives nullopt.
  if (!status.data.is_object() || !status.data.contains("Error")) return std::nullopt;
  return "DHCP listening unavailable: " + status.reason;
}

std::optional<std::string> DiscoveryService::notice(const VAvoreziDiscoveryStatus& status) {
  if (!status.data.is_object() || !status.data.contains("Error")) return std::nullopt;
  return "VAvorezi discovery unavailable: " + status.reason;
}

}  // namespace tavrin
