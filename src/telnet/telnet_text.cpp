// Escaping and UTF-8 decoding of device text.
#include "telnet/telnet_text.hpp"

#include <cstdint>
#include <cstdio>

namespace tavrin {

namespace {

void append_hex_escape(std::string& out, unsigned value) {
  char buffer[8];
  // Masking to 0xFF keeps the output at "\x" plus two digits, which fits the 8-byte buffer with
  // its terminator.
  std::snprintf(buffer, sizeof buffer, "\\x%02x", value & 0xFF);
  out += buffer;
}

}  // namespace

std::string escape_control_characters(std::string_view text) {
  std::string out;
  // The extra 8 bytes leave room for a few escapes; the string still grows as needed.
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      append_hex_escape(out, c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F: the C1 control characters, two bytes in UTF-8.
      append_hex_escape(out, static_cast<unsigned char>(text[i + 1]));
      // Skips the second byte, already written as the escape; for example, C2 85 becomes \x85.
      ++i;
    } else {
      // Bytes from 0x80 up that are not a C2 80..9F pair are copied unchanged, including bytes
      // that are not valid UTF-8.
      out += static_cast<char>(c);
    }
  }
  return out;
}

int utf8_sequence_length(std::string_view bytes, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  const std::uint8_t c = at(i);
  if (c < 0x80) return 1;
  int length;
  // Only the second byte has a narrowed range. E0 80 80 is rejected as overlong because 0x80 is
  // below 0xA0, while E0 A0 80 is accepted.
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;   // no overlong forms
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;   // no overlong forms
    if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    // C0, C1, F5..FF and lone continuation bytes 80..BF never start a sequence.
    return 0;
  }
  for (int k = 1; k < length; ++k) {
    // An invalid byte before the end returns 0 first; -1 comes only when every byte up to the end
    // is a valid prefix. For example, E2 82 at the end gives -1, while E2 41 gives 0.
    if (i + k >= bytes.size()) return -1;
    const std::uint8_t b = at(i + k);
    const std::uint8_t lo = (k == 1) ? low : 0x80, hi = (k == 1) ? high : 0xBF;
    if (b < lo || b > hi) return 0;
  }
  return length;
}

std::string check_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = utf8_sequence_length(bytes, i);
    if (n > 0) {
      i += static_cast<std::size_t>(n);
      continue;
    }
    const auto c = static_cast<std::uint8_t>(bytes[i]);
    // The reason comes from the byte at i and n. C1 is an invalid start byte, E2 41 gives an
    // invalid continuation byte, and position is the byte offset.
    const char* reason = n < 0                                 ? "unexpected end of data"
                         : (c >= 0x80 && c < 0xC2) || c > 0xF4 ? "invalid start byte"
                                                               : "invalid continuation byte";
    char buffer[128];
    std::snprintf(buffer, sizeof buffer,
                  "'utf-8' codec can't decode byte 0x%02x in position %zu: %s", c, i, reason);
    throw Utf8Error(buffer);
  }
  return std::string(bytes);
}

std::string Utf8StreamDecoder::decode(std::string_view block) {
  // Bytes held back from the previous block come first, so a character split across blocks is
  // decoded whole.
  std::string bytes = std::move(carry_);
  carry_.clear();
  bytes.append(block);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = utf8_sequence_length(bytes, i);
    if (n > 0) {
      out.append(bytes, i, static_cast<std::size_t>(n));
      i += static_cast<std::size_t>(n);
    } else if (n < 0) {
      // Only a valid but incomplete start reaching the end is carried, so carry_ holds at most
      // three bytes.
      carry_.assign(bytes, i, std::string::npos);
      break;
    } else {
      ++i;  // an invalid byte is dropped
    }
  }
  return out;
}

}  // namespace tavrin
