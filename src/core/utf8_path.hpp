// Text and file-system paths: the program keeps every path it shows, stores or passes on as
// UTF-8 text, and turns it into a std::filesystem::path only through these two calls. A plain
// std::filesystem::path(std::string) reads the bytes in the system's narrow encoding, which on
// Windows is the ANSI code page, not UTF-8: a folder such as "Müller" would not be found.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin {

// The path named by UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view text);
// A path as UTF-8 text.
std::string utf8_of(const std::filesystem::path& path);

}  // namespace tavrin
