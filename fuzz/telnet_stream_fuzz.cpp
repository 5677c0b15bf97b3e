// Fuzz target: received Telnet data, cut into pieces at positions the input chooses, through the
// option parser, the strict and the streaming UTF-8 decoders, the terminal processing and the
// escaping of debug lines. Checks what must hold whatever a device sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/telnet_stream.hpp"
#include "telnet/telnet_text.hpp"
#include "telnet/terminal_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece length, so splits inside commands and characters are tried.
  const std::size_t piece = 1 + data[0] % 16;
  const std::string_view raw(reinterpret_cast<const char*>(data + 1), size - 1);

  tavrin::TelnetStream whole_stream, split_stream;
  std::string whole, split;
  whole_stream.feed(raw, whole, [](std::uint8_t, std::uint8_t) {});
  for (std::size_t i = 0; i < raw.size(); i += piece)
    split_stream.feed(raw.substr(i, piece), split, [](std::uint8_t, std::uint8_t) {});
  // Parsing must not depend on how the stream was cut, and data never grows.
  if (whole != split || whole.size() > raw.size()) std::abort();
  if (whole_stream.sub_negotiation().size() > tavrin::TelnetStream::kMaxSubNegotiation)
    std::abort();

  try {
    const std::string checked = tavrin::check_utf8(whole);
    tavrin::escape_control_characters(checked);
  } catch (const tavrin::Utf8Error&) {
  }

  tavrin::TerminalTextProcessor processor;
  std::string shown;
  for (std::size_t i = 0; i < whole.size(); i += piece)
    shown += processor.process(std::string_view(whole).substr(i, piece), (i / piece) % 2 == 1);
  // What the terminal shows is always valid UTF-8.
  try {
    tavrin::check_utf8(shown);
  } catch (const tavrin::Utf8Error&) {
    std::abort();
  }
  return 0;
}
