// Text processing of the Telnet terminal, kept free of the toolkit so it can be tested alone:
// backspaces applied within a received block, and CR LF pairs removed from the reply to Enter.
#pragma once

#include <string>
#include <string_view>

#include "telnet/telnet_text.hpp"

namespace tavrin {

// Walks the UTF-8 characters: a backspace (0x08) removes the last character collected so far
// in this text, or is dropped when there is none; every other character is collected.
std::string process_backspaces(std::string_view text);

// Removes every CR LF pair; lone CR and LF characters stay.
std::string remove_crlf_pairs(std::string_view text);

// One terminal's received-block processing: decode (invalid bytes dropped), apply backspaces,
// and when the block answers an Enter, remove its CR LF pairs. Nothing else is interpreted.
class TerminalTextProcessor {
 public:
  std::string process(std::string_view block, bool after_enter);

 private:
  Utf8StreamDecoder decoder_;
};

}  // namespace tavrin
