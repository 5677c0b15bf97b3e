// Fuzz target: command-definition files. Any bytes either fail to parse, fail as a RecordError,
// or give records that can be written and read back. An explicit null in a plain field is left
// out when written and reads back as the default, so the written form settles after one pass:
// from then on reading and writing must give the same text. The same bytes are also loaded as a
// file of the storage folder, which must give exactly the commands the record holds, or none.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/command_loader.hpp"
#include "core/command_records.hpp"
#include "core/json_text.hpp"
#include "core/logging.hpp"

namespace {

namespace fs = std::filesystem;

struct Storage {
  fs::path root;
  Storage() {
    root = fs::temp_directory_path() / ("tavrin-command-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(root);
    // Broken files are logged on every run.
    tavrin::log::channel("Tavrin_Frame")->set_level(spdlog::level::off);
  }
  ~Storage() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Loads the bytes as the only command file; `record` is what from_json made of them, if anything.
void check_loading(std::string_view bytes, const tavrin::ConfigurationFile* record,
                   bool from_json_failed) {
  static Storage storage;
  std::ofstream(storage.root / "fuzz.json", std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  int errors = 0;
  tavrin::LoaderCallbacks callbacks;
  callbacks.show_error = [&](const std::string& caption, const std::string& text) {
    if (caption != "Warning command read error" || text.empty()) std::abort();
    ++errors;
  };
  const tavrin::CommandMap map = tavrin::load_commands(storage.root, callbacks);
  // A byte-order mark is refused before parsing; the parser itself would skip it.
  const bool bom = bytes.substr(0, 3) == "\xEF\xBB\xBF";
  if (errors != (from_json_failed && !bom ? 1 : 0)) std::abort();
  const bool loaded = record && !bom && record->is_enabled();
  if (map.groups.size() != (loaded ? 1u : 0u)) std::abort();
  if (loaded && (map.groups[0].first != record->configuration_name ||
                 map.groups[0].second.size() != record->commands.size()))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tavrin::ordered_json;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ordered_json j = ordered_json::parse(data, data + size, nullptr, false);
  // Loading touches the disk; bytes that are not JSON at all load nothing and are not worth it.
  if (j.is_discarded()) return 0;
  tavrin::ConfigurationFile f;
  try {
    f.from_json(j);
  } catch (const tavrin::RecordError&) {
    check_loading(bytes, nullptr, true);
    return 0;
  }
  check_loading(bytes, &f, false);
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
