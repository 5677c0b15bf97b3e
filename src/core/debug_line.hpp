// Debug lines: "{HH:MM:SS:mmm} {source} {marker} {text}".
#pragma once

#include <string>
#include <string_view>

#include "core/unit.hpp"

namespace tavrin {

namespace marker {
inline constexpr std::string_view kSent = ">>>";
inline constexpr std::string_view kReceived = "<<<";
inline constexpr std::string_view kNote = "===";
inline constexpr std::string_view kFailed = "!!!  !!!";
}  // namespace marker

// source is the unit's IP address or "System". The time stamp is now, or `when` for callers
// that stamp every line of one step with the same time.
std::string debug_line(std::string_view source, std::string_view marker, std::string_view text);
std::string debug_line(TimePoint when, std::string_view source, std::string_view marker,
                       std::string_view text);

}  // namespace tavrin
