// Strict parsing of IP addresses and networks as the user types them: the subnet filter of the
// preferences, the address hints of the IP-range dialog and the range arithmetic.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// Dotted IPv4: exactly four decimal octets 0-255, no sign, no white space, no leading zero
// (so "010.1.1.1" is refused rather than read as octal or decimal by guess).
std::optional<std::uint32_t> parse_ipv4(std::string_view text);
// IPv6 in its text forms: hex groups, one "::", an embedded dotted IPv4 tail. No zone index.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text);

std::string format_ipv4(std::uint32_t address);

struct IpNetwork {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};  // IPv4 in the first four bytes, network order
  int prefix_length = 0;
};

// A network as "address", "address/prefix-length" or, for IPv4, "address/netmask" or
// "address/hostmask". Bits set outside the mask are refused. On failure returns nullopt and,
// when error is given, a description of what is wrong.
std::optional<IpNetwork> parse_ip_network(std::string_view text, std::string* error = nullptr);

// True when ip (dotted IPv4) lies in an IPv4 network; an IPv6 network holds no IPv4 address.
bool network_contains_ipv4(const IpNetwork& network, std::string_view ip);

}  // namespace tavrin
