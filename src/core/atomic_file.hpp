// Replacing a file so that a crash or power loss leaves either the old or the new content.
#pragma once

#include <filesystem>
#include <string_view>

namespace tavrin {

// Writes data to a temporary file in target's folder, flushes it to disk and renames it over
// target. Throws std::runtime_error (with the system's reason) on failure; the temporary file is
// removed then.
void write_file_atomically(const std::filesystem::path& target, std::string_view data);

// The temporary name used by write_file_atomically (tests check none is left behind).
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

}  // namespace tavrin
