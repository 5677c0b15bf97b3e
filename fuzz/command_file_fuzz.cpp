// Fuzz target: command-definition files. Any bytes either fail to parse, fail as a RecordError,
// or give records that can be written and read back. An explicit null in a plain field is left
// out when written and reads back as the default, so the written form settles after one pass:
// from then on reading and writing must give the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/command_records.hpp"
#include "core/json_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tavrin::ordered_json;
  ordered_json j = ordered_json::parse(data, data + size, nullptr, false);
  if (j.is_discarded()) return 0;
  tavrin::ConfigurationFile f;
  try {
    f.from_json(j);
  } catch (const tavrin::RecordError&) {
    return 0;
  }
  for (auto& c : f.commands) {
    for (auto& col : c.columns) (void)col.get_attribute();
    for (auto& s : c.steps) (void)s.command_text();
  }
  auto rewrite = [](const std::string& text) {
    tavrin::ConfigurationFile again;
    again.from_json(ordered_json::parse(text));  // must not throw: we wrote it
    return tavrin::dump_indented(tavrin::to_json(again));
  };
  const std::string settled = rewrite(tavrin::dump_indented(tavrin::to_json(f)));
  if (rewrite(settled) != settled) std::abort();
  (void)tavrin::dump_compact(j);
  return 0;
}
