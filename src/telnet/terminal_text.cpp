// Terminal text processing.
#include "telnet/terminal_text.hpp"

namespace tavrin {

std::string process_backspaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\b') {
      // Remove one whole character: step back over its continuation bytes.
      while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
        out.pop_back();
      if (!out.empty()) out.pop_back();
      ++i;
      continue;
    }
    const int n = utf8_sequence_length(text, i);
    // A byte starting an invalid or incomplete sequence is copied on its own, one at a time.
    const std::size_t length = n > 0 ? static_cast<std::size_t>(n) : 1;
    out.append(text, i, length);
    i += length;
  }
  return out;
}

std::string remove_crlf_pairs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the pair goes, so "a\r\nb\r" becomes "ab\r".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string TerminalTextProcessor::process(std::string_view block, bool after_enter) {
  // The decoder keeps incomplete characters between calls. Backspaces are applied before CR LF
  // pairs are removed.
  std::string text = process_backspaces(decoder_.decode(block));
  if (after_enter) text = remove_crlf_pairs(text);
  return text;
}

}  // namespace tavrin
