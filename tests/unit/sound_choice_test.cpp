// Arrival sound choice and the WAV header check, on real files in a temporary folder.
#include "core/sound_choice.hpp"

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder under the system temp path, named from gtest's random seed and the
// test name.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("tavrin_sound_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything an earlier run left under the same name.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Binary mode keeps bytes such as '\n' untranslated on Windows.
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Little-endian, as RIFF stores integers: u32(0x01020304) gives the bytes 04 03 02 01.
std::string u32(std::uint32_t v) {
  return {char(v & 0xff), char(v >> 8 & 0xff), char(v >> 16 & 0xff), char(v >> 24 & 0xff)};
}
std::string u16(std::uint16_t v) {
  return {char(v & 0xff), char(v >> 8 & 0xff)};
}

// A chunk is a 4-byte id, the unpadded body length and the body, plus one zero byte when the
// length is odd. For example, "LIST" with "abc" records 3 and takes 12 bytes.
std::string chunk(const std::string& id, const std::string& body) {
  std::string c = id + u32(static_cast<std::uint32_t>(body.size())) + body;
  if (body.size() % 2) c += '\0';
  return c;
}

// Produces the 16-byte fmt body, with block align = channels * bits / 8 and byte rate = rate *
// align. The defaults give an align of 2 and a byte rate of 16000.
std::string fmt_body(std::uint16_t format = 1, std::uint16_t channels = 1,
                     std::uint32_t rate = 8000, std::uint16_t bits = 16) {
  const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
  return u16(format) + u16(channels) + u32(rate) + u32(rate * align) + u16(align) + u16(bits);
}

// The RIFF length counts the 4-byte form id plus the chunks.
std::string riff(const std::string& chunks, const std::string& form = "WAVE") {
  return "RIFF" + u32(static_cast<std::uint32_t>(4 + chunks.size())) + form + chunks;
}

// Without random choice, woof.wav in the folder is returned whether or not it exists.
TEST(PickSound, DefaultIsWoofEvenWhenFolderLacksIt) {
  TempDir dir;
  std::mt19937 rng(1);
  EXPECT_EQ(pick_sound(dir.path(), false, rng), (dir.path() / "woof.wav").string());
}

// Only regular files whose name ends exactly in ".wav" may be picked. With 900 seeded picks, each
// of the three must land within 60 of 300.
TEST(PickSound, RandomPicksOnlyWavFilesWithEqualChances) {
  TempDir dir;
  write_file(dir.path() / "a.wav", "x");
  write_file(dir.path() / "b.wav", "x");
  write_file(dir.path() / "c.wav", "x");
  write_file(dir.path() / "loud.WAV", "x");  // the suffix is matched exactly
  write_file(dir.path() / "notes.txt", "x");
  write_file(dir.path() / "wav", "x");
  fs::create_directory(dir.path() / "folder.wav");  // not a file

  std::mt19937 rng(42);
  std::map<std::string, int> counts;
  const int picks = 900;
  for (int i = 0; i < picks; ++i) {
    auto p = pick_sound(dir.path(), true, rng);
    ASSERT_TRUE(p.has_value());
    counts[fs::path(*p).filename().string()]++;
  }
  ASSERT_EQ(counts.size(), 3u) << "only a.wav, b.wav and c.wav may be picked";
  for (const auto& [name, n] : counts) {
    EXPECT_TRUE(name == "a.wav" || name == "b.wav" || name == "c.wav") << name;
    EXPECT_NEAR(n, picks / 3, picks / 15) << name;  // seeded, so this does not flake
  }
}

// A folder with no candidates, or a folder that does not exist, yields nullopt rather than an
// exception.
TEST(PickSound, RandomWithNothingToPickGivesNothing) {
  TempDir dir;
  write_file(dir.path() / "readme.txt", "x");
  std::mt19937 rng(7);
  EXPECT_EQ(pick_sound(dir.path(), true, rng), std::nullopt);
  EXPECT_EQ(pick_sound(dir.path() / "missing", true, rng), std::nullopt);
}

// Every file in the source tree's resources/sounds must pass. seen >= 1 makes an empty folder fail
// instead of passing vacuously.
TEST(CheckWavFile, ShippedSoundsAreValid) {
  const fs::path sounds = fs::path(TAVRIN_SOURCE_DIR) / "resources" / "sounds";
  int seen = 0;
  for (const auto& e : fs::directory_iterator(sounds)) {
    std::string error;
    EXPECT_TRUE(check_wav_file(e.path(), &error)) << e.path() << ": " << error;
    ++seen;
  }
  EXPECT_GE(seen, 1);
}

// The fmt chunk may follow other chunks, including a padded odd one, and may be longer than 16
// bytes. It may not be shorter, have zero channels or a zero rate, or come after data, and a data
// chunk must exist. "cut inside fmt" keeps the 12-byte RIFF header, the 8-byte chunk header and 6
// of fmt's 16 bytes, while the RIFF length still claims the full size.
TEST(CheckWavFile, AcceptsAndRejectsHeaders) {
  const std::string data = chunk("data", std::string(16, '\0'));
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"plain pcm", riff(chunk("fmt ", fmt_body()) + data), true},
      {"odd extra chunk first", riff(chunk("LIST", "abc") + chunk("fmt ", fmt_body()) + data),
       true},
      {"long fmt chunk", riff(chunk("fmt ", fmt_body(0xFFFE) + std::string(24, '\1')) + data),
       true},
      {"empty file", "", false},
      {"text file", "hello, this is not a sound at all", false},
      {"riff but not wave", riff(chunk("fmt ", fmt_body()) + data, "AVI "), false},
      {"short fmt chunk", riff(chunk("fmt ", fmt_body().substr(0, 12)) + data), false},
      {"zero channels", riff(chunk("fmt ", fmt_body(1, 0)) + data), false},
      {"zero rate", riff(chunk("fmt ", fmt_body(1, 1, 0)) + data), false},
      {"no data chunk", riff(chunk("fmt ", fmt_body())), false},
      {"data before fmt", riff(data + chunk("fmt ", fmt_body())), false},
      {"cut inside fmt", riff(chunk("fmt ", fmt_body())).substr(0, 26), false},
  };
  // Each case overwrites the same file.
  TempDir dir;
  for (const auto& c : cases) {
    const fs::path p = dir.path() / "sound.wav";
    write_file(p, c.bytes);
    std::string error;
    EXPECT_EQ(check_wav_file(p, &error), c.valid) << c.name << ": " << error;
    if (!c.valid) {
      EXPECT_FALSE(error.empty()) << c.name;
    }
  }
  std::string error;
  // A missing file is also refused with a message.
  EXPECT_FALSE(check_wav_file(dir.path() / "missing.wav", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace tavrin
