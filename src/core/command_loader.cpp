// Command loading: listing, parsing, building records and merging groups, with each failure
// reported the way the user expects it (a box for a broken file, a debug line for bad JSON).
#include "core/command_loader.hpp"

#include <fstream>
#include <iterator>

#include "core/debug_line.hpp"
#include "core/logging.hpp"
#include "core/storage.hpp"
#include "core/utf8_path.hpp"

namespace tavrin {
namespace fs = std::filesystem;

namespace {

auto frame_log() {
  return log::channel("Tavrin_Frame");
}

}  // namespace

// Reads the file as text; a UTF-8 byte-order mark is refused, as the JSON standard says a
// parser must not expect one in a UTF-8 document.
ordered_json read_command_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open the file");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read the file");
  if (text.rfind("\xEF\xBB\xBF", 0) == 0)
    throw std::runtime_error("unexpected UTF-8 byte-order mark at line 1, column 1");
  return ordered_json::parse(text);
}

std::optional<ConfigurationFile> open_configuration_file(const ordered_json& json_config,
                                                         const fs::path& file_path,
                                                         const LoaderCallbacks& callbacks) {
  ConfigurationFile config;
  try {
    config.from_json(json_config);
  } catch (const std::exception& e) {
    if (callbacks.show_error)
      callbacks.show_error("Warning command read error", "Unable read commands from this file\n" +
                                                             utf8_of(file_path) + "\n" + e.what());
    return std::nullopt;
  }
  return config;
}

CommandMap load_commands(const fs::path& storage_path, const LoaderCallbacks& callbacks) {
  std::vector<fs::path> files;
  for (const auto& folder : {storage_path / "example_commands", storage_path}) {
    try {
      auto found = get_all_json_files(folder);
      files.insert(files.end(), found.begin(), found.end());
    } catch (const std::exception& e) {
      frame_log()->critical("Unable to read json files... {}", e.what());
    }
  }

  CommandMap commands;
  for (const auto& file : files) {
    std::error_code ec;
    if (!fs::exists(file, ec)) {
      frame_log()->debug("Unable to find commands.json");
      continue;
    }
    ordered_json json;
    try {
      json = read_command_file(file);
    } catch (const std::exception& e) {
      std::string text = "Unable to read json file: " + utf8_of(file) + " error: " + e.what();
      frame_log()->debug("{}", text);
      if (callbacks.debug_line) callbacks.debug_line(debug_line("System", marker::kSent, text));
      continue;
    }
    auto config = open_configuration_file(json, file, callbacks);
    if (!config || !config->is_enabled()) continue;
    auto& group = commands.get_or_add(config->configuration_name);
    for (auto& command : config->commands) group.push_back(std::move(command));
  }
  return commands;
}

}  // namespace tavrin
