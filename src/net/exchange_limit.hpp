// How much a device may make us buffer for one exchange. Every receive restarts a time-out, so
// a peer that keeps sending without ever finishing a reply would otherwise grow a buffer until
// memory runs out; past this size the exchange ends with kReplyTooLong instead.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavrin {

inline constexpr std::size_t kMaxExchangeBytes = std::size_t{16} * 1024 * 1024;
inline constexpr std::string_view kReplyTooLong = "Reply too long";

}  // namespace tavrin
