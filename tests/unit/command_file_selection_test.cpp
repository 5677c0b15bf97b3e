// Listing command files and switching their "enabled" key, on real files in a temp folder.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "core/command_file_selection.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Tests listing command files and rewriting their "enabled" key on real files in a temp folder
// made fresh for each test. SetUp builds the folder, write puts text into it, read returns a
// file's exact bytes and TearDown deletes the folder. The tests check that only "a.json" is listed
// among look-alikes, that entries give command names and a boolean enabled, that malformed files
// throw std::runtime_error, and that a rewrite keeps key order while a failed one leaves the
// folder as it was.
class CommandFileSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name joins the run's random seed and the test name so each test gets its own folder, and
    // remove_all clears what an earlier run with the same seed left behind.
    dir_ =
        fs::temp_directory_path() /
        ("tavrin_selection_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& text) {
    // Binary mode writes the text byte for byte, with no newline translation, so the exact
    // comparisons below hold on every platform.
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
};

TEST_F(CommandFileSelection, ListsJsonFilesOnly) {
  write("a.json", "{}");
  write("b.JSON", "{}");
  write("notes.txt", "");
  fs::create_directories(dir_ / "sub.json.d");
  auto files = json_files_in(dir_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), "a.json");
  // A folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(json_files_in(dir_ / "missing").empty());
}

TEST_F(CommandFileSelection, ReadsNamesAndEnabled) {
  auto p = write("x.json", R"({"configuration_name":"X","enabled":true,
      "commands":[{"name":"Reboot"},{"name":"Get serial"}]})");
  auto e = read_command_file_entry(p);
  EXPECT_TRUE(e.enabled);
  EXPECT_EQ(e.command_names, (std::vector<std::string>{"Reboot", "Get serial"}));
  EXPECT_EQ(commands_tooltip(e.command_names),
            "Commands Available\n==============\n\nReboot\nGet serial\n");

  // The string "true" is not a JSON boolean, so enabled stays false.
  EXPECT_FALSE(
      read_command_file_entry(write("s.json", R"({"enabled":"true","commands":[]})")).enabled);
  EXPECT_THROW(read_command_file_entry(write("bad.json", "{not json")), std::runtime_error);
  EXPECT_THROW(read_command_file_entry(write("nocmd.json", R"({"enabled":true})")),
               std::runtime_error);
  EXPECT_THROW(
      read_command_file_entry(write("noname.json", R"({"commands":[{"method":"telnet"}]})")),
      std::runtime_error);
}

TEST_F(CommandFileSelection, RewriteKeepsOrderIndentAndEscapes) {
  auto p = write(
      "x.json",
      "{\"configuration_name\":\"Caf\xc3\xa9\",\"commands\":[{\"name\":\"n\",\"steps\":[]}]}");
  write_command_file_enabled(p, true);
  EXPECT_EQ(read(p),
            "{\n"
            "    \"configuration_name\": \"Caf\\u00e9\",\n"
            "    \"commands\": [\n"
            "        {\n"
            "            \"name\": \"n\",\n"
            "            \"steps\": []\n"
            "        }\n"
            "    ],\n"
            "    \"enabled\": true\n"
            "}");
  // An existing key keeps its place.
  auto q = write("y.json", R"({"configuration_name":"Y","enabled":true,"commands":[]})");
  write_command_file_enabled(q, false);
  EXPECT_EQ(
      read(q),
      "{\n    \"configuration_name\": \"Y\",\n    \"enabled\": false,\n    \"commands\": []\n}");
}

TEST_F(CommandFileSelection, FailedRewriteLeavesTheFileAndReports) {
  auto p = write("x.json", "{broken");
  EXPECT_THROW(write_command_file_enabled(p, true), std::runtime_error);
  // Unparsable JSON throws before anything is written, so the original text survives.
  EXPECT_EQ(read(p), "{broken");
  EXPECT_THROW(write_command_file_enabled(dir_ / "gone.json", true), std::runtime_error);
  EXPECT_FALSE(fs::exists(dir_ / "gone.json"));
  // One entry means the failed rewrites left no temporary or partial file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tavrin
