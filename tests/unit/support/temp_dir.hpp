// A fresh folder under the system temp folder, removed with everything in it at scope end.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace tavrin::testing {

class TempDir {
 public:
  TempDir() {
    // Two random numbers in the name make clashes between tests running in parallel unlikely.
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("tavrin-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Copying is disabled, so only one object ever removes the folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Creates missing parent folders first. Binary mode writes the bytes without newline translation,
// and trunc replaces any earlier content.
inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A missing or unreadable file gives an empty string, because the stream fails and the iterator
// range is empty.
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tavrin::testing
