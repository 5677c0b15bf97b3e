// Arrival sounds without the toolkit: which file to play, and whether a file is a WAV file a
// player can load.
#pragma once

#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace tavrin {

// The default arrival sound, or, when randomize is set, one of the ".wav" files in sounds_dir
// picked with equal chances, as UTF-8 text (see core/utf8_path.hpp). nullopt (and a warning in the
// log) when there is none to pick.
std::optional<std::string> pick_sound(const std::filesystem::path& sounds_dir, bool randomize,
                                      std::mt19937& rng);

// Reads the RIFF header, the "fmt " chunk and the presence of a "data" chunk. On failure the
// reason goes to *error (when given).
bool check_wav_file(const std::filesystem::path& path, std::string* error);

}  // namespace tavrin
