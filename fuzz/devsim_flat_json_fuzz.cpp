// The simulator's quick reader of flat JSON objects against the general parser: whatever the
// quick reader accepts must be accepted by the general parser with the very same value, member
// order and number types, so the simulator refuses exactly what it refused before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string_view>

// The simulator is its own executable; its one source file is compiled into this target.
#include "../sim/flat_json.cpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto quick = tavrin::sim::parse_flat_object(text);
  if (!quick) return 0;
  const auto general = tavrin::sim::Json::parse(text, nullptr, false);
  if (general.is_discarded() || general != *quick || general.dump() != quick->dump()) {
    std::cerr << "quick and general parsers disagree on: " << text << "\n";
    std::abort();
  }
  return 0;
}
