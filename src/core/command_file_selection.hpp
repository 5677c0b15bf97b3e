// What the command-file selection dialog knows about a command file, and the rewrite that
// switches a file's "enabled" key while keeping everything else of it as it was.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavrin {

struct CommandFileEntry {
  std::filesystem::path path;
  bool enabled = false;  // true only when the file holds the boolean true
  std::vector<std::string> command_names;
};

// The ".json" entries of a folder (case-sensitive suffix), in directory-listing order; empty
// when the folder does not exist.
std::vector<std::filesystem::path> json_files_in(const std::filesystem::path& folder);

// Reads a command file as UTF-8 JSON and collects the name of every command. Throws
// std::runtime_error (invalid JSON, no "commands", a command without a "name").
CommandFileEntry read_command_file_entry(const std::filesystem::path& path);

// "Commands Available", a rule, a blank line, then every name on its own line.
std::string commands_tooltip(const std::vector<std::string>& names);

// Reads the file again, sets its top-level "enabled" (added after the existing keys when
// missing) and writes it back indented by four spaces, keys in their order, non-ASCII as \u
// escapes. The new content replaces the old in one rename, so a failure leaves the file intact.
// Throws std::runtime_error describing the failure.
void write_command_file_enabled(const std::filesystem::path& path, bool enabled);

}  // namespace tavrin
