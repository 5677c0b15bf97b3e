// Text helpers for device exchanges: the escaped form shown in debug lines, and UTF-8 decoding,
// strict for job responses and incremental (dropping invalid bytes) for the terminal.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tavrin {

// Received bytes that are not UTF-8; what() names the byte, its position and the reason.
class Utf8Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Backslash doubled; CR, LF and tab as \r, \n and \t; every other control character (C0, DEL
// and C1) as \x and two lower-case hex digits. Input is UTF-8; everything else is kept.
std::string escape_control_characters(std::string_view text);

// Returns bytes unchanged when they are valid UTF-8, else throws Utf8Error.
std::string check_utf8(std::string_view bytes);

// Length of the valid UTF-8 sequence starting at bytes[i]; 0 when the bytes there are invalid,
// and -1 when they are a valid but incomplete beginning cut off by the end of bytes.
int utf8_sequence_length(std::string_view bytes, std::size_t i);

// Decodes blocks of a stream: invalid bytes are dropped, but a character split across two
// blocks is kept whole by holding its first bytes back until the next block.
class Utf8StreamDecoder {
 public:
  std::string decode(std::string_view block);

 private:
  std::string carry_;
};

}  // namespace tavrin
