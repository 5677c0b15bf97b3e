// A storage folder of its own for each GUI test: LOCALAPPDATA points at a fresh, empty folder
// named after the process and the running test, so tests never share or keep a unit list.
#pragma once

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace tavrin::test {

inline int process_id() {
#ifdef _WIN32
  return ::_getpid();
#else
  return ::getpid();
#endif
}

// Sets an environment variable of this process (UTF-8 name and value).
inline void set_environment(const std::string& name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline std::filesystem::path fresh_storage_root(const std::string& prefix) {
  const auto root = std::filesystem::temp_directory_path() /
                    (prefix + std::to_string(process_id()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  const auto text = root.u8string();
  set_environment("LOCALAPPDATA", std::string(text.begin(), text.end()));
  return root;
}

}  // namespace tavrin::test
