// Fuzz target: the Telnet terminal's processing of received blocks. The input is cut into blocks
// at lengths it chooses, some of them answering an Enter. Each step is checked against a plain
// reference: decoding a stream must not depend on where it was cut, a backspace takes back one
// whole character of its own block, and only CR LF pairs go after an Enter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "telnet/telnet_text.hpp"
#include "telnet/terminal_text.hpp"

namespace {

// Backspaces applied to text that is valid UTF-8, one character at a time.
std::string reference_backspaces(std::string_view text) {
  std::vector<std::string> chars;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\b') {
      if (!chars.empty()) chars.pop_back();
      ++i;
      continue;
    }
    const int n = tavrin::utf8_sequence_length(text, i);
    if (n <= 0) std::abort();  // the caller only passes valid text
    chars.emplace_back(text.substr(i, static_cast<std::size_t>(n)));
    i += static_cast<std::size_t>(n);
  }
  std::string out;
  for (const auto& c : chars) out += c;
  return out;
}

std::string reference_crlf(std::string text) {
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at)
    text.erase(at, 2);
  return text;
}

bool valid_utf8(std::string_view text) {
  try {
    tavrin::check_utf8(text);
    return true;
  } catch (const tavrin::Utf8Error&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // First byte: block length; second: which blocks answer an Enter.
  const std::size_t piece = 1 + data[0] % 32;
  const std::uint8_t enters = data[1];
  const std::string_view raw(reinterpret_cast<const char*>(data + 2), size - 2);

  // The stream decoder gives the same text however the stream is cut.
  tavrin::Utf8StreamDecoder whole_decoder, split_decoder, reference_decoder;
  const std::string whole = whole_decoder.decode(raw);
  std::string split;
  for (std::size_t i = 0; i < raw.size(); i += piece)
    split += split_decoder.decode(raw.substr(i, piece));
  if (whole != split || !valid_utf8(whole) || whole.size() > raw.size()) std::abort();

  tavrin::TerminalTextProcessor processor;
  for (std::size_t i = 0, n = 0; i < raw.size(); i += piece, ++n) {
    const std::string_view block = raw.substr(i, piece);
    const bool after_enter = (enters >> (n % 8)) & 1;
    const std::string shown = processor.process(block, after_enter);
    const std::string decoded = reference_decoder.decode(block);
    std::string expected = reference_backspaces(decoded);
    if (after_enter) expected = reference_crlf(expected);
    if (shown != expected || !valid_utf8(shown)) std::abort();
    if (shown.find('\b') != std::string::npos) std::abort();
  }

  // The helpers on their own take any bytes; backspaces never make text grow.
  const std::string raw_text(raw);
  if (tavrin::process_backspaces(raw_text).size() > raw.size()) std::abort();
  if (tavrin::remove_crlf_pairs(raw_text) != reference_crlf(raw_text)) std::abort();
  return 0;
}
