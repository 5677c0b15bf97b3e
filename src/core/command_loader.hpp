// Loading every command-definition file of the storage folder into the command map.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/command_records.hpp"

namespace tavrin {

// How the loader reaches the user. The GUI shows show_error as a modal box and publishes
// debug_line on "Debug"; either may be empty.
struct LoaderCallbacks {
  std::function<void(const std::string& caption, const std::string& text)> show_error;
  std::function<void(const std::string& line)> debug_line;
};

// The enabled files of <storage>/example_commands, then of <storage> itself, merged by
// configuration name (groups in order of first appearance, commands in load order). Every file
// is read again on every call.
CommandMap load_commands(const std::filesystem::path& storage_path,
                         const LoaderCallbacks& callbacks);

// The parsed JSON of one command file. Throws with the reason when the file cannot be read, is
// not JSON, or starts with a UTF-8 byte-order mark.
ordered_json read_command_file(const std::filesystem::path& file);

// The record built from a parsed file, or nullopt after showing "Warning command read error".
std::optional<ConfigurationFile> open_configuration_file(const ordered_json& json_config,
                                                         const std::filesystem::path& file_path,
                                                         const LoaderCallbacks& callbacks);

}  // namespace tavrin
