// Contiguous IPv4 ranges typed by the user: the size of a range is known from its two ends, so
// a huge range costs nothing until the user has agreed to it; addresses are made on demand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// Above this many addresses the user is asked before the range is generated.
inline constexpr std::uint64_t kIpRangeQuestionThreshold = 500;

// Ranges above this many addresses are refused: each address becomes a unit in the list and the
// state file, and a whole /8 or more would exhaust memory instead of adding anything.
inline constexpr std::uint64_t kIpRangeLimit = 65536;

// The colour hint of an address box while it is typed.
enum class AddressHint { normal, valid, invalid };
// Empty: normal; an IPv4 or IPv6 address: valid; anything else: invalid.
AddressHint address_hint(std::string_view text);

class Ipv4Range {
 public:
  // Throws std::invalid_argument, whose what() describes the address that does not parse.
  Ipv4Range(std::string_view start, std::string_view end);

  // Number of addresses from start to end inclusive; 0 when end is below start.
  std::uint64_t size() const { return count_; }
  bool needs_confirmation() const { return count_ > kIpRangeQuestionThreshold; }
  bool too_large() const { return count_ > kIpRangeLimit; }
  // Every address in ascending order, dotted.
  std::vector<std::string> generate() const;

 private:
  std::uint32_t first_ = 0;
  std::uint64_t count_ = 0;
};

// The question asked before a large range is generated.
std::string ip_range_question(std::uint64_t count);
// Why a range above the limit is refused.
std::string ip_range_too_large(std::uint64_t count);

}  // namespace tavrin
