// The per-user storage folder, the read-only resource folders shipped beside the program, and
// the copying of the example command files into storage.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavrin {

// <LOCALAPPDATA>/<app_name>, or <home>/AppData/Local/<app_name> when LOCALAPPDATA is unset or
// empty; created with its parents. Throws std::filesystem::filesystem_error when it cannot be.
std::filesystem::path get_user_appdata_folder(const std::string& app_name);
std::filesystem::path verify_application_appdata_folder(const std::string& app_name);

// The folder resources are read from: the first of the executable's folder, ../share/tavrin
// beside it and the current folder that holds default_configs; the current folder when none
// does. Computed once.
std::filesystem::path resource_base();
// relative joined to the resource base unchanged (existence is not checked).
std::filesystem::path resource_path(const std::filesystem::path& relative);

// Copies every shipped example missing from <storage>/example_commands (an edited copy is never
// replaced). A failure stops the copying with the warning "Unable to copy example configs:
// {error}" and returns false; start-up goes on.
bool restore_example_commands(const std::filesystem::path& storage_path);
// Same, from an explicit examples folder (tests and packaging checks).
bool restore_example_commands(const std::filesystem::path& storage_path,
                              const std::filesystem::path& default_configs);

// Full paths of the entries of directory whose names end in ".json" (case matters), in listing
// order; sub-folders are left out. Throws std::filesystem::filesystem_error when the folder
// cannot be listed.
std::vector<std::filesystem::path> get_all_json_files(const std::filesystem::path& directory);

}  // namespace tavrin
