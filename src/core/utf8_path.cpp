/*
 * Converts between UTF-8 text and filesystem paths by copying the bytes through std::u8string,
 * never through the system's narrow encoding.
 */
#include "core/utf8_path.hpp"

namespace tavrin {

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace tavrin
