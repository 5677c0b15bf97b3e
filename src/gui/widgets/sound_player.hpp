// Asynchronous playback of arrival sounds.
#pragma once

#include <string>

namespace tavrin {

// Starts playing the WAV file at path and returns at once. false (with the reason in *error)
// when the file is not a loadable WAV file, which the caller reports as "Invalid sound file".
// A missing audio device is not an error: playback then fails quietly with a debug log line.
bool play_sound_async(const std::string& path, std::string* error);

}  // namespace tavrin
