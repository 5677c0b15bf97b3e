// Crafted DHCPREQUEST datagrams for the listener tests and benchmark: a BOOTP message with the
// given chaddr, then option 53 (request) first, option 50 and option 12.
#pragma once

#include <cstdint>
#include <string>

namespace tavrin::test {

inline std::string dhcp_option(int code, const std::string& data) {
  return std::string(1, static_cast<char>(code)) + std::string(1, static_cast<char>(data.size())) +
         data;
}

inline std::string mac_bytes(std::uint32_t serial) {
  return std::string("\x02\x00", 2) + static_cast<char>(serial >> 24) +
         static_cast<char>(serial >> 16) + static_cast<char>(serial >> 8) +
         static_cast<char>(serial);
}

// options are appended after the magic cookie verbatim.
inline std::string bootp_message(const std::string& chaddr, const std::string& options) {
  std::string m(236, '\0');
  m[0] = 1;
  m[1] = 1;
  m[2] = 6;
  m.replace(28, chaddr.size(), chaddr);
  return m + std::string("\x63\x82\x53\x63", 4) + options;
}

inline std::string dhcp_request(const std::string& chaddr, std::uint32_t requested_ip,
                                const std::string& hostname) {
  std::string ip;
  for (int shift = 24; shift >= 0; shift -= 8) ip += static_cast<char>(requested_ip >> shift);
  std::string opts = std::string("\x35\x01\x03", 3) + dhcp_option(50, ip);
  if (!hostname.empty()) opts += dhcp_option(12, hostname);
  return bootp_message(chaddr, opts + "\xff");
}

}  // namespace tavrin::test
