// DHCPREQUEST datagrams as a device sends them when it asks for its address.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tavrin::sim {

struct DhcpRequest {
  std::array<std::uint8_t, 6> mac{};
  std::array<std::uint8_t, 4> requested_ip{};
  std::string hostname;
  bool with_hostname = true;
  std::uint8_t message_type = 3;  // 3 = DHCPREQUEST
};

// The BOOTP message: option 53 first, then 50 (requested address), then 12 (host name), end.
std::string build_dhcp_datagram(const DhcpRequest& request);

// Parses "00:60:9f:12:ab:cd"; throws std::invalid_argument.
std::array<std::uint8_t, 6> parse_mac(const std::string& text);

// Sends one datagram from an ephemeral (or the given) source to `to`:`port`, with broadcast
// permission so 255.255.255.255 works too. Throws std::system_error.
void send_dhcp_datagram(const std::string& datagram, const std::string& to, int port,
                        const std::string& from, int from_port);

}  // namespace tavrin::sim
