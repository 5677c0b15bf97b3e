// Small text helpers that both job workers and the windows share: white-space trimming as device
// replies and user fields need it, and whole numbers of seconds with the one cap on waits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// Waits longer than this (about 115 days) are taken as this; it keeps time arithmetic in range.
inline constexpr long long kMaxWaitSeconds = 10'000'000;

// Drops leading and trailing white space: blank, tab, line ends, vertical tab, form feed and the
// four separator controls 0x1C-0x1F (what a Python strip() removes from ASCII text).
std::string_view trim_whitespace(std::string_view text);

// ASCII letters made lower case; other bytes kept.
std::string to_lower_ascii(std::string_view text);

// A whole number written as text: surrounding white space and one sign allowed, nothing else.
std::optional<long long> parse_whole_number(std::string_view text);

// A number of seconds held to [-kMaxWaitSeconds, kMaxWaitSeconds].
long long cap_seconds(long long seconds);

}  // namespace tavrin
