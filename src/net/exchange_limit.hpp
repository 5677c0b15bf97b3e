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

// Below this size an exchange's buffer doubles as it grows; past it, it goes straight to the
// cap (see append_within_cap).
inline constexpr std::size_t kExchangeDoublingLimit = std::size_t{1} << 20;

// Appends piece to an exchange's buffer, which the caller keeps within kMaxExchangeBytes. The
// storage doubles up to kExchangeDoublingLimit and then takes the whole cap at once: every
// further doubling would hold the old storage and the new one, twice its size, side by side
// (8 + 16 MB at the last step), and the freed steps stay resident with allocators that keep
// large freed blocks. Storage that is reserved but not yet written costs address space only.
// The new storage is reserved in a fresh string, since growing one in place doubles it
// whatever size is asked for.
inline void append_within_cap(std::string& buffer, std::string_view piece) {
  const std::size_t size = buffer.size() + piece.size();
  if (size > buffer.capacity()) {
    const std::size_t step =
        size <= kExchangeDoublingLimit ? std::bit_ceil(size) : kMaxExchangeBytes;
    std::string grown;
    grown.reserve(std::max(step, size));
    grown.append(buffer);
    buffer.swap(grown);
  }
  buffer.append(piece);
}

}  // namespace tavrin
