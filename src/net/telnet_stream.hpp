// TelnetStream: separates what a Telnet peer sends into data and commands. IAC IAC becomes one
// 0xFF data byte, NUL and DC1 bytes are dropped, every command is taken out of the data and
// reported, and sub-negotiation bytes are set aside instead of being mixed into the data.
// No socket here, so the parsing can be fuzzed and tested on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavrin {

namespace telnet {
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;
// Reported as the option of two-byte commands, which carry none.
inline constexpr std::uint8_t kNoOption = 0;
inline constexpr std::uint8_t kEcho = 1;
inline constexpr std::uint8_t kTerminalType = 24;
}  // namespace telnet

class TelnetStream {
 public:
  // Called for every command in the order received: (command, option). Two-byte commands
  // (including SB and SE) come with telnet::kNoOption.
  using CommandSink = std::function<void(std::uint8_t command, std::uint8_t option)>;

  // Parses raw bytes (any split across calls is fine) and appends the data part to data.
  void feed(std::string_view raw, std::string& data, const CommandSink& on_command);

  // The last completed sub-negotiation payload. Nothing here acts on it; it is kept only so a
  // caller could look. A payload is cut at kMaxSubNegotiation bytes so an endless one cannot
  // grow without bound.
  const std::string& sub_negotiation() const { return sub_data_; }

  static constexpr std::size_t kMaxSubNegotiation = 4096;

 private:
  void append(char ch, std::string& data);

  enum class State { kData, kIac, kOption };
  State state_ = State::kData;
  std::uint8_t pending_command_ = 0;
  bool in_sub_ = false;
  std::string sub_current_;
  std::string sub_data_;
};

}  // namespace tavrin
