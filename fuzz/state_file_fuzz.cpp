// Fuzz target: the state file's decoder. Any bytes either fail cleanly (the loader then keeps
// the file aside) or give preferences whose saved form reads back to the same saved form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "core/json_text.hpp"
#include "core/preferences.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tavrin::ordered_json;
  ordered_json j = ordered_json::parse(data, data + size, nullptr, false);
  if (j.is_discarded()) return 0;
  tavrin::Preferences p;
  try {
    p = tavrin::preferences_from_json(j);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  const std::string saved = tavrin::dump_indented(tavrin::to_json(p));
  tavrin::Preferences again = tavrin::preferences_from_json(ordered_json::parse(saved));
  if (tavrin::dump_indented(tavrin::to_json(again)) != saved) std::abort();
  for (const auto& u : p.main_list) {
    std::string direct;
    tavrin::append_unit_compact(direct, u->snapshot());
    if (direct != tavrin::dump_compact(tavrin::to_json(*u))) std::abort();
    (void)u->text_of("arrival_time");
  }
  return 0;
}
