// Fuzz target: IPv4 and IPv6 addresses, networks in CIDR, netmask and host-mask form, and address
// ranges, as the user types them. The input is two lines: a network or range start, and an
// address or range end. Addresses are compared with the C library's reading of the same text,
// and a parsed network must hold exactly the addresses under its mask.
#include <arpa/inet.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/ip_range.hpp"
#include "core/network_parse.hpp"

namespace {

using tavrin::format_ipv4;

std::uint32_t mask_of(int prefix) {
  return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
}

// Both readers must agree on every IPv4 and IPv6 text, and on the value.
void compare_with_libc(const std::string& text) {
  const auto v4 = tavrin::parse_ipv4(text);
  in_addr a4{};
  const bool libc4 =
      text.find('\0') == std::string::npos && ::inet_pton(AF_INET, text.c_str(), &a4) == 1;
  if (v4.has_value() != libc4) std::abort();
  if (v4) {
    if (*v4 != ntohl(a4.s_addr)) std::abort();
    if (format_ipv4(*v4) != text) std::abort();  // only the canonical form is accepted
  }
  const auto v6 = tavrin::parse_ipv6(text);
  in6_addr a6{};
  const bool libc6 =
      text.find('\0') == std::string::npos && ::inet_pton(AF_INET6, text.c_str(), &a6) == 1;
  if (v6.has_value() != libc6) std::abort();
  if (v6 && std::memcmp(v6->data(), a6.s6_addr, 16) != 0) std::abort();
}

void check_network(const std::string& text, const std::string& other) {
  std::string error;
  const auto net = tavrin::parse_ip_network(text, &error);
  if (!net) {
    if (error.empty()) std::abort();
    if (tavrin::network_contains_ipv4(tavrin::IpNetwork{}, other) !=
        tavrin::parse_ipv4(other).has_value())
      std::abort();  // the default network is 0.0.0.0/0
    return;
  }
  if (net->prefix_length < 0 || net->prefix_length > (net->v6 ? 128 : 32)) std::abort();
  if (net->v6) {
    if (tavrin::network_contains_ipv4(*net, other)) std::abort();
    return;
  }
  const std::uint32_t base = (std::uint32_t{net->address[0]} << 24) |
                             (std::uint32_t{net->address[1]} << 16) |
                             (std::uint32_t{net->address[2]} << 8) | net->address[3];
  const std::uint32_t mask = mask_of(net->prefix_length);
  if (base & ~mask) std::abort();  // host bits are refused, never dropped
  for (int i = 4; i < 16; ++i)
    if (net->address[i] != 0) std::abort();
  // Without a '/' the text is one host.
  if (text.find('/') == std::string::npos && net->prefix_length != 32) std::abort();
  // The first and last addresses are inside, the neighbours outside.
  const std::uint32_t last = base | ~mask;
  if (!tavrin::network_contains_ipv4(*net, format_ipv4(base))) std::abort();
  if (!tavrin::network_contains_ipv4(*net, format_ipv4(last))) std::abort();
  if (base != 0 && tavrin::network_contains_ipv4(*net, format_ipv4(base - 1))) std::abort();
  if (last != 0xFFFFFFFFu && tavrin::network_contains_ipv4(*net, format_ipv4(last + 1)))
    std::abort();
  // Any other address: inside exactly when its masked bits equal the network's.
  if (const auto a = tavrin::parse_ipv4(other)) {
    if (tavrin::network_contains_ipv4(*net, other) != ((*a & mask) == base)) std::abort();
  } else if (tavrin::network_contains_ipv4(*net, other)) {
    std::abort();
  }
}

void check_range(const std::string& start, const std::string& end) {
  const auto a = tavrin::parse_ipv4(start), b = tavrin::parse_ipv4(end);
  try {
    const tavrin::Ipv4Range range(start, end);
    if (!a || !b) std::abort();
    const std::uint64_t expected = *b < *a ? 0 : std::uint64_t{*b} - *a + 1;
    if (range.size() != expected) std::abort();
    if (range.too_large() != (expected > tavrin::kIpRangeLimit)) std::abort();
    if (expected > 512) return;  // generating is linear; small ranges show the same faults
    const auto all = range.generate();
    if (all.size() != expected) std::abort();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (tavrin::parse_ipv4(all[i]) != *a + static_cast<std::uint32_t>(i)) std::abort();
  } catch (const std::invalid_argument& e) {
    if (a && b) std::abort();
    if (std::strlen(e.what()) == 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto nl = input.find('\n');
  const std::string first = input.substr(0, nl);
  const std::string second = nl == std::string::npos ? std::string() : input.substr(nl + 1);

  compare_with_libc(first);
  compare_with_libc(second);
  check_network(first, second);
  check_range(first, second);
  const auto hint = tavrin::address_hint(first);
  const bool address = tavrin::parse_ipv4(first) || tavrin::parse_ipv6(first);
  if (hint != (first.empty() ? tavrin::AddressHint::normal
               : address     ? tavrin::AddressHint::valid
                             : tavrin::AddressHint::invalid))
    std::abort();
  return 0;
}
