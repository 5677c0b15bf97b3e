// Arrival sound choice and WAV header check.
#include "core/sound_choice.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/logging.hpp"
#include "core/utf8_path.hpp"

namespace tavrin {
namespace {

// The sound used when randomizing is off. It is joined to the directory without checking that it
// exists.
constexpr const char* kDefaultSound = "woof.wav";

bool ends_with_wav(const std::string& name) {
  // At least one character must come before the suffix, so a file named just .wav is not picked.
  // The match is case-sensitive, so .WAV is not matched.
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0;
}

// Little-endian: the bytes 01 02 00 00 give 0x0201, which is 513.
std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

std::optional<std::string> pick_sound(const std::filesystem::path& sounds_dir, bool randomize,
                                      std::mt19937& rng) {
  if (!randomize) return utf8_of(sounds_dir / kDefaultSound);

  std::vector<std::filesystem::path> candidates;
  std::error_code ec;
  // The walk stops at the first error and keeps the candidates found so far; a missing directory
  // yields none.
  for (std::filesystem::directory_iterator it(sounds_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_regular_file(ec) && ends_with_wav(utf8_of(it->path().filename())))
      candidates.push_back(it->path());
  }
  if (candidates.empty()) {
    log::channel("Tavrin_Frame")
        ->warn("No .wav file to pick an arrival sound from in {}", utf8_of(sounds_dir));
    return std::nullopt;
  }
  // Directory order differs between file systems; sorting keeps a seeded pick repeatable.
  std::sort(candidates.begin(), candidates.end());
  // Each sorted candidate is equally likely, and the draw advances the caller's generator.
  std::uniform_int_distribution<std::size_t> pick(0, candidates.size() - 1);
  return utf8_of(candidates[pick(rng)]);
}

bool check_wav_file(const std::filesystem::path& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(error, "cannot open " + utf8_of(path));

  std::array<unsigned char, 12> riff{};
  // 12 bytes: RIFF, a four-byte size that is not checked, then WAVE.
  if (!in.read(reinterpret_cast<char*>(riff.data()), riff.size()))
    return fail(error, "too short for a RIFF header");
  if (std::string_view(reinterpret_cast<const char*>(riff.data()), 4) != "RIFF" ||
      std::string_view(reinterpret_cast<const char*>(riff.data() + 8), 4) != "WAVE")
    return fail(error, "not a RIFF/WAVE file");

  bool have_fmt = false;
  // A real file has a handful of chunks; the cap keeps a hostile file from spinning us.
  for (int chunk = 0; chunk < 256; ++chunk) {
    std::array<unsigned char, 8> head{};
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) break;
    const std::string_view id(reinterpret_cast<const char*>(head.data()), 4);
    const std::uint32_t size = le32(head.data() + 4);
    if (id == "fmt ") {
      // The first 16 bytes hold the format tag, channels, sample rate, byte rate, block align and
      // bits per sample.
      if (size < 16) return fail(error, "\"fmt \" chunk too short");
      std::array<unsigned char, 16> fmt{};
      if (!in.read(reinterpret_cast<char*>(fmt.data()), fmt.size()))
        return fail(error, "\"fmt \" chunk cut short");
      const std::uint16_t channels = le16(fmt.data() + 2);
      const std::uint32_t rate = le32(fmt.data() + 4);
      const std::uint16_t block_align = le16(fmt.data() + 12);
      const std::uint16_t bits = le16(fmt.data() + 14);
      // Only these five fields must be non-zero; the byte rate at offset 8 is read by nothing.
      if (le16(fmt.data()) == 0 || channels == 0 || rate == 0 || block_align == 0 || bits == 0)
        return fail(error, "\"fmt \" chunk describes no playable audio");
      have_fmt = true;
      // Skips the rest of the chunk plus the pad byte an odd size carries. A size of 18 skips 2
      // bytes, and a size of 17 also skips 2.
      in.seekg(static_cast<std::streamoff>(size - 16 + (size & 1)), std::ios::cur);
    } else if (id == "data") {
      if (!have_fmt) return fail(error, "\"data\" chunk before any \"fmt \" chunk");
      // The data chunk's contents and size are not read; finding it after a valid fmt chunk is
      // enough.
      return true;
    } else {
      // Other chunks are skipped with their pad byte, so a size of 5 skips 6 bytes.
      in.seekg(static_cast<std::streamoff>(size) + (size & 1), std::ios::cur);
    }
    if (!in) break;
  }
  // Reached at end of file, after a failed seek, or once the chunk cap is hit.
  return fail(error, have_fmt ? "no \"data\" chunk" : "no \"fmt \" chunk");
}

}  // namespace tavrin
