// How much a device may make us buffer for one exchange. Every receive restarts a time-out, so
// a peer that keeps sending without ever finishing a reply would otherwise grow a buffer until
// memory runs out; past this size the exchange ends with kReplyTooLong instead.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

inline constexpr std::size_t kMaxExchangeBytes = std::size_t{16} * 1024 * 1024;
inline constexpr std::string_view kReplyTooLong = "Reply too long";

// Appends piece to an exchange's buffer, which the caller keeps within kMaxExchangeBytes. The
// storage grows in powers of two up to the cap and no further; the string's own growth would
// make a copy up to twice the cap next to the old one. The new storage is reserved in a fresh
// string, since growing one in place doubles it whatever size is asked for.
inline void append_within_cap(std::string& buffer, std::string_view piece) {
  const std::size_t size = buffer.size() + piece.size();
  if (size > buffer.capacity()) {
    std::string grown;
    grown.reserve(std::max(std::min(std::bit_ceil(size), kMaxExchangeBytes), size));
    grown.append(buffer);
    buffer.swap(grown);
  }
  buffer.append(piece);
}

}  // namespace tavrin
