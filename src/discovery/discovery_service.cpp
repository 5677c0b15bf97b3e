// Start-up of both discovery threads with the user-facing failure notices.
#include "discovery/discovery_service.hpp"

namespace tavrin {

DiscoveryService::DiscoveryService(SignalBus& bus, const Preferences& prefs, Notice notice)
    : DiscoveryService(bus, prefs, std::move(notice), Settings{}) {}

DiscoveryService::DiscoveryService(SignalBus& bus, const Preferences& prefs, Notice notice,
                                   Settings settings)
    : dhcp_(std::make_unique<DHCPListener>(bus, settings.dhcp_bind_address, settings.dhcp_port)),
      vavorezi_(std::make_unique<VAvoreziDiscovery>(bus, prefs.be_nice_to_verodudar_ivuziza,
                                                    std::move(settings.vavorezi))),
      start_dhcp_(settings.start_dhcp),
      start_vavorezi_(settings.start_vavorezi) {
  if (notice) {
    dhcp_->set_setup_failure_handler(
        [notice](const std::string& e) { notice("DHCP listening unavailable: " + e); });
    vavorezi_->set_setup_failure_handler(
        [notice](const std::string& e) { notice("VAvorezi discovery unavailable: " + e); });
  }
}

void DiscoveryService::start() {
  if (start_dhcp_) dhcp_->start();
  if (start_vavorezi_) vavorezi_->start();
}

}  // namespace tavrin
