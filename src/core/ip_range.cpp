// IPv4 range arithmetic for the IP-range dialog.
#include "core/ip_range.hpp"

#include <stdexcept>

#include "core/network_parse.hpp"

namespace tavrin {

namespace {
// Empty input gets its own message; any other text that does not parse as IPv4 is quoted in the
// exception's text.
std::uint32_t require_ipv4(std::string_view text) {
  if (text.empty()) throw std::invalid_argument("Address cannot be empty");
  auto v = parse_ipv4(text);
  if (!v) {
    std::string what = "'";
    what.append(text);
    what += "' is not a valid IPv4 address";
    throw std::invalid_argument(what);
  }
  return *v;
}
}  // namespace

AddressHint address_hint(std::string_view text) {
  // Empty text counts as normal rather than invalid, so an empty box gets no error colour.
  if (text.empty()) return AddressHint::normal;
  if (parse_ipv4(text) || parse_ipv6(text)) return AddressHint::valid;
  return AddressHint::invalid;
}

Ipv4Range::Ipv4Range(std::string_view start, std::string_view end) {
  first_ = require_ipv4(start);
  std::uint32_t last = require_ipv4(end);
  count_ = last < first_ ? 0 : std::uint64_t{last} - first_ + 1;
}

std::vector<std::string> Ipv4Range::generate() const {
  std::vector<std::string> out;
  out.reserve(count_);
  for (std::uint64_t i = 0; i < count_; ++i)
    out.push_back(format_ipv4(static_cast<std::uint32_t>(first_ + i)));
  return out;
}

std::string ip_range_question(std::uint64_t count) {
  return "Are you sure? \n\nThis will create " + std::to_string(count) +
         " IP's\nCreating more than 1000 IP's could slow or even crash the program";
}

std::string ip_range_too_large(std::uint64_t count) {
  return "A range of " + std::to_string(count) + " addresses is too large (at most " +
         std::to_string(kIpRangeLimit) + ")";
}

}  // namespace tavrin
