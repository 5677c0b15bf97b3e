// IP address and network parsing. Deliberately strict: a filter that silently means something
// other than what was typed would hide arrivals without telling anyone.
#include "core/network_parse.hpp"

#include <vector>

namespace tavrin {

namespace {

bool all_digits(std::string_view s) {
  // An empty string does not count as digits, so an empty octet or prefix is refused.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Always returns at least one part; separators at the ends or side by side give empty parts, e.g.
// "::1" split on ':' gives "", "", "1".
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// Built by appending: GCC 12 at -O3 warns falsely on "'" + std::string(...).
std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('\'');
  out.append(s);
  out.push_back('\'');
  return out;
}

void set_error(std::string* error, std::string text) {
  // A null pointer means the caller wants no message.
  if (error) *error = std::move(text);
}

// Decimal prefix length within [0, max]; nullopt when it is not one.
std::optional<int> parse_prefix(std::string_view s, int max) {
  if (!all_digits(s)) return std::nullopt;
  long value = 0;
  for (char c : s) {
    value = value * 10 + (c - '0');
    // Checked after each digit, so a long digit string fails before value can overflow; leading
    // zeros pass, so "024" is 24.
    if (value > max) return std::nullopt;
  }
  return static_cast<int>(value);
}

// Prefix length of a contiguous netmask (ones then zeros); nullopt otherwise.
std::optional<int> prefix_of_mask(std::uint32_t mask) {
  int ones = 0;
  while (ones < 32 && (mask & (0x80000000u >> ones))) ++ones;
  // Zero is handled apart because shifting a 32-bit value by 32 is undefined.
  std::uint32_t expected = ones == 0 ? 0 : ~std::uint32_t{0} << (32 - ones);
  if (mask != expected) return std::nullopt;
  return ones;
}

std::array<std::uint8_t, 16> mask_bytes(int prefix_length) {
  std::array<std::uint8_t, 16> m{};
  for (int i = 0; i < 16; ++i) {
    int bits = prefix_length - i * 8;
    // The share of the prefix that falls in each byte: prefix 20 gives FF, FF, F0 and then zeros
    // (0xFF << 4 is truncated to 0xF0).
    m[i] = bits >= 8 ? 0xFF : bits <= 0 ? 0 : static_cast<std::uint8_t>(0xFF << (8 - bits));
  }
  return m;
}

}  // namespace

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  auto octets = split(text, '.');
  // Exactly four parts, so "1.2.3" fails and so does "1.2.3.4." with its empty fifth part.
  if (octets.size() != 4) return std::nullopt;
  std::uint32_t value = 0;
  for (auto o : octets) {
    if (!all_digits(o) || o.size() > 3) return std::nullopt;
    if (o.size() > 1 && o[0] == '0') return std::nullopt;
    int v = 0;
    for (char c : o) v = v * 10 + (c - '0');
    if (v > 255) return std::nullopt;
    value = (value << 8) | static_cast<std::uint32_t>(v);
  }
  return value;
}

std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text) {
  // The shortest accepted text, "::", has two characters.
  if (text.size() < 2) return std::nullopt;
  auto parts = split(text, ':');
  std::array<std::uint16_t, 8> groups{};
  std::vector<std::uint16_t> head, tail;

  // An embedded IPv4 address may only end the text and stands for the last two groups.
  std::optional<std::uint32_t> v4_tail;
  if (parts.back().find('.') != std::string_view::npos) {
    v4_tail = parse_ipv4(parts.back());
    if (!v4_tail) return std::nullopt;
    parts.pop_back();
    // The placeholder counts as one explicit group below and the extra one in total adds the
    // second, so a dotted tail fills two of the eight groups.
    parts.push_back("0");  // placeholder, replaced below
  }
  // "::" alone splits into three parts, and eight groups with "::" at one end split into nine.
  if (parts.size() < 3 || parts.size() > 9) return std::nullopt;

  // A leading or trailing ':' is only allowed as half of a "::".
  if (parts.front().empty() && !parts[1].empty()) return std::nullopt;
  if (parts.back().empty() && !parts[parts.size() - 2].empty()) return std::nullopt;

  std::optional<std::size_t> gap;
  // Only inner empty parts mark the gap; with "::" at the start, parts 0 and 1 are empty and gap
  // becomes 1.
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    if (parts[i].empty()) {
      if (gap) return std::nullopt;  // more than one "::"
      gap = i;
    }
  }
  std::size_t explicit_groups = 0;
  std::vector<std::uint16_t> values;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto p = parts[i];
    if (p.empty()) continue;  // the halves of "::" already checked above
    if (p.size() > 4) return std::nullopt;
    std::uint16_t v = 0;
    for (char c : p) {
      int h = hex_value(c);
      if (h < 0) return std::nullopt;
      v = static_cast<std::uint16_t>((v << 4) | h);
    }
    (gap && i > *gap ? tail : head).push_back(v);
    ++explicit_groups;
  }
  std::size_t total = explicit_groups + (v4_tail ? 1 : 0);
  if (gap) {
    if (total >= 8) return std::nullopt;  // "::" must stand for at least one group
  } else if (total != 8) {
    return std::nullopt;
  }
  if (v4_tail) {
    auto& last = tail.empty() ? head : tail;
    last.back() = static_cast<std::uint16_t>(*v4_tail >> 16);
    last.push_back(static_cast<std::uint16_t>(*v4_tail & 0xFFFF));
  }
  for (std::size_t i = 0; i < head.size(); ++i) groups[i] = head[i];
  // The zero groups left between head and tail are what "::" stands for.
  for (std::size_t i = 0; i < tail.size(); ++i) groups[8 - tail.size() + i] = tail[i];

  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
  }
  return bytes;
}

std::string format_ipv4(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
         std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

std::optional<IpNetwork> parse_ip_network(std::string_view text, std::string* error) {
  const std::string quoted = quote(text);
  if (text.empty()) {
    set_error(error, "Address cannot be empty");
    return std::nullopt;
  }
  auto parts = split(text, '/');
  if (parts.size() > 2) {
    set_error(error, "Only one '/' permitted in " + quoted);
    return std::nullopt;
  }
  IpNetwork net;
  std::string_view mask_text = parts.size() == 2 ? parts[1] : std::string_view{};
  if (parts.size() == 2 && mask_text.empty()) {
    set_error(error, "Missing prefix length or netmask in " + quoted);
    return std::nullopt;
  }

  // IPv4 is tried first; any text that is not strict dotted IPv4 goes on to the IPv6 branch.
  if (auto v4 = parse_ipv4(parts[0])) {
    int prefix = 32;
    if (parts.size() == 2) {
      // A decimal prefix length is tried before a dotted mask.
      if (auto p = parse_prefix(mask_text, 32)) {
        prefix = *p;
      } else if (auto m = parse_ipv4(mask_text)) {
        // A netmask first; otherwise the same bits inverted (a host mask such as 0.0.0.255).
        auto p1 = prefix_of_mask(*m);
        if (!p1) p1 = prefix_of_mask(~*m);
        if (!p1) {
          set_error(error, quote(mask_text) + " is not a valid netmask");
          return std::nullopt;
        }
        prefix = *p1;
      } else {
        set_error(error, quote(mask_text) + " is not a valid netmask");
        return std::nullopt;
      }
    }
    // Prefix 24 gives 0xFFFFFF00; prefix 0 is handled apart because a shift by 32 is undefined.
    std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    if (*v4 & ~mask) {
      set_error(error, quoted + " has host bits set");
      return std::nullopt;
    }
    // Most significant byte first in bytes 0 to 3; the other twelve stay zero.
    net.address[0] = static_cast<std::uint8_t>(*v4 >> 24);
    net.address[1] = static_cast<std::uint8_t>(*v4 >> 16);
    net.address[2] = static_cast<std::uint8_t>(*v4 >> 8);
    net.address[3] = static_cast<std::uint8_t>(*v4);
    net.prefix_length = prefix;
    return net;
  }

  if (auto v6 = parse_ipv6(parts[0])) {
    int prefix = 128;
    if (parts.size() == 2) {
      // IPv6 accepts a prefix length only, with no mask form.
      auto p = parse_prefix(mask_text, 128);
      if (!p) {
        set_error(error, quote(mask_text) + " is not a valid netmask");
        return std::nullopt;
      }
      prefix = *p;
    }
    auto m = mask_bytes(prefix);
    for (int i = 0; i < 16; ++i) {
      if ((*v6)[i] & ~m[i]) {
        set_error(error, quoted + " has host bits set");
        return std::nullopt;
      }
    }
    net.v6 = true;
    net.address = *v6;
    net.prefix_length = prefix;
    return net;
  }

  set_error(error, quoted + " does not appear to be an IPv4 or IPv6 network");
  return std::nullopt;
}

bool network_contains_ipv4(const IpNetwork& network, std::string_view ip) {
  if (network.v6) return false;
  auto a = parse_ipv4(ip);
  if (!a) return false;
  std::uint32_t base = (std::uint32_t{network.address[0]} << 24) |
                       (std::uint32_t{network.address[1]} << 16) |
                       (std::uint32_t{network.address[2]} << 8) | network.address[3];
  std::uint32_t mask =
      network.prefix_length == 0 ? 0 : ~std::uint32_t{0} << (32 - network.prefix_length);
  // Host bits of base are zero whenever the network came from parse_ip_network, so masking only
  // the candidate is enough.
  return (*a & mask) == base;
}

}  // namespace tavrin
