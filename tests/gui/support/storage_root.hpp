// A storage folder of its own for each GUI test: LOCALAPPDATA points at a fresh, empty folder
// named after the process and the running test, so tests never share or keep a unit list.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace tavrin::test {

inline std::filesystem::path fresh_storage_root(const std::string& prefix) {
  const auto root = std::filesystem::temp_directory_path() /
                    (prefix + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  ::setenv("LOCALAPPDATA", root.c_str(), 1);
  return root;
}

}  // namespace tavrin::test
