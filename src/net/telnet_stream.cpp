// TelnetStream state machine.
#include "net/telnet_stream.hpp"

namespace tavrin {

// While a sub-negotiation is open, the byte goes to sub_current_ instead of data. Once that buffer
// holds kMaxSubNegotiation bytes, further bytes are silently dropped.
void TelnetStream::append(char ch, std::string& data) {
  if (!in_sub_)
    data.push_back(ch);
  else if (sub_current_.size() < kMaxSubNegotiation)
    sub_current_.push_back(ch);
}

void TelnetStream::feed(std::string_view raw, std::string& data, const CommandSink& on_command) {
  for (char ch : raw) {
    const auto c = static_cast<std::uint8_t>(ch);
    switch (state_) {
      case State::kData:
        // NUL and DC1 are discarded only in the data state. Right after IAC they reach the kIac
        // case and are reported as commands.
        if (c == 0x00 || c == 0x11) break;
        if (c == telnet::kIac) {
          state_ = State::kIac;
          break;
        }
        append(ch, data);
        break;
      case State::kIac:
        // DO, DONT, WILL and WONT carry one option byte, so the command waits in pending_command_
        // until the kOption state reports it with that byte.
        if (c == telnet::kDo || c == telnet::kDont || c == telnet::kWill || c == telnet::kWont) {
          pending_command_ = c;
          state_ = State::kOption;
          break;
        }
        state_ = State::kData;
        // IAC IAC is an escaped 0xFF byte, so it goes to data (or to the sub-negotiation) and is
        // not reported as a command.
        if (c == telnet::kIac) {
          append(ch, data);
          break;
        }
        if (c == telnet::kSb) {
          in_sub_ = true;
          sub_current_.clear();
        } else if (c == telnet::kSe) {
          in_sub_ = false;
          // Swapping and then clearing leaves the finished payload in sub_data_ and an empty
          // sub_current_ ready for the next SB.
          sub_data_.swap(sub_current_);
          sub_current_.clear();
        }
        if (on_command) on_command(c, telnet::kNoOption);
        break;
      case State::kOption:
        state_ = State::kData;
        if (on_command) on_command(pending_command_, c);
        break;
    }
  }
}

}  // namespace tavrin
