// Loading command files from a real storage folder: order, merging, enabling and every failure.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/command_loader.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;
using testing::write_text;

// Gathers what the loader reports through its two callbacks, so a test can count and read the
// warning boxes and debug lines after a load.
struct Reports {
  std::vector<std::pair<std::string, std::string>> errors;
  std::vector<std::string> debug_lines;
  // The lambdas capture this, so the Reports object must outlive every use of the returned
  // callbacks; in each test here it stays in scope across the loads it serves.
  LoaderCallbacks callbacks() {
    LoaderCallbacks cb;
    cb.show_error = [this](const std::string& caption, const std::string& text) {
      errors.emplace_back(caption, text);
    };
    cb.debug_line = [this](const std::string& line) { debug_lines.push_back(line); };
    return cb;
  }
};

// Turns a group into its command names, with "?" for a command that has no name, so a whole group
// compares as one vector.
std::vector<std::string> names(const std::vector<Command>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.push_back(c.name.value_or("?"));
  return out;
}

// Of the nine entries written, only ex1, c1, c2, h1 and u1 load: a missing flag, false, the text
// "true", an upper-case extension, a .txt file and a directory are all skipped without any report.
TEST(CommandLoader, MergesGroupsExamplesFirstAndOnlyEnabledJsonFiles) {
  TempDir dir;
  const fs::path s = dir.path();
  write_text(s / "example_commands" / "a.json",
             R"({"configuration_name": "G", "enabled": true, "commands": [{"name": "ex1"}]})");
  write_text(s / "a.json", R"({"configuration_name": "G", "enabled": true,
                               "commands": [{"name": "c1"}, {"name": "c2"}]})");
  write_text(s / "other.json",
             R"({"configuration_name": "H", "enabled": true, "commands": [{"name": "h1"}]})");
  write_text(s / "noflag.json", R"({"configuration_name": "G", "commands": [{"name": "x1"}]})");
  write_text(s / "off.json",
             R"({"configuration_name": "G", "enabled": false, "commands": [{"name": "x2"}]})");
  write_text(s / "text.json",
             R"({"configuration_name": "G", "enabled": "true", "commands": [{"name": "x3"}]})");
  write_text(s / "caps.JSON",
             R"({"configuration_name": "G", "enabled": true, "commands": [{"name": "x4"}]})");
  write_text(s / "unnamed.json", R"({"enabled": true, "commands": [{"name": "u1"}]})");
  write_text(s / "notes.txt", "not a command file");
  // A directory whose name ends in .json must be passed over silently, since errors and debug
  // lines are both expected to stay empty.
  fs::create_directories(s / "folder.json");

  Reports r;
  CommandMap map = load_commands(s, r.callbacks());
  EXPECT_TRUE(r.errors.empty());
  EXPECT_TRUE(r.debug_lines.empty());
  // Three groups: G, H and the unnamed one; only G's position is checked, and its example command
  // comes before the two from a.json because the example folder is read first.
  ASSERT_EQ(map.groups.size(), 3u);
  EXPECT_EQ(map.groups[0].first, "G");
  EXPECT_EQ(names(map.groups[0].second), (std::vector<std::string>{"ex1", "c1", "c2"}));
  ASSERT_NE(map.find("H"), nullptr);
  EXPECT_EQ(names(*map.find("H")), std::vector<std::string>{"h1"});
  // A file without configuration_name is grouped under the empty optional, not under an empty
  // string.
  ASSERT_NE(map.find(std::nullopt), nullptr);
  EXPECT_EQ(names(*map.find(std::nullopt)), std::vector<std::string>{"u1"});

  // Enabling a file that had no flag makes it load; nothing is cached between loads.
  write_text(s / "noflag.json",
             R"({"configuration_name": "G", "enabled": true, "commands": [{"name": "x1"}]})");
  // G now holds ex1, c1, c2 and x1, which is 4; this only holds if the second load reads the
  // rewritten file.
  EXPECT_EQ(load_commands(s, r.callbacks()).find("G")->size(), 4u);
}

TEST(CommandLoader, EachFailureIsReportedItsOwnWayAndOtherFilesStillLoad) {
  TempDir dir;
  const fs::path s = dir.path();
  // An existing but empty example folder keeps this test off the critical log path that the third
  // test exercises.
  fs::create_directories(s / "example_commands");
  write_text(s / "good.json",
             R"({"configuration_name": "G", "enabled": true, "commands": [{"name": "ok"}]})");
  write_text(s / "bom.json", "\xEF\xBB\xBF{\"enabled\": true, \"commands\": []}");
  write_text(s / "broken.json", R"({"enabled": true, "commands": [)");
  write_text(s / "object.json", R"({"enabled": true, "commands": {"name": "x"}})");
  write_text(s / "nullinput.json",
             R"({"enabled": true, "commands": [{"name": "x", "user_input": null}]})");
  // A link whose target is gone; Windows lets only privileged users make links (and Wine none),
  // and the rest of the test holds without it.
  std::error_code link_error;
  // The error_code overload keeps a failed link from throwing; link_error gates the only check
  // that needs the link.
  fs::create_symlink(s / "missing-target", s / "vanished.json", link_error);

  Reports r;
  // Captured lines are checked as "level|text", as the later contains and starts-with tests show.
  LogCapture log("Tavrin_Frame");
  CommandMap map = load_commands(s, r.callbacks());
  // All five bad files are dropped, leaving only good.json's group.
  ASSERT_EQ(map.groups.size(), 1u);
  EXPECT_EQ(names(map.groups[0].second), std::vector<std::string>{"ok"});

  // Bad JSON (a byte-order mark included): a debug line each, no box.
  ASSERT_EQ(r.debug_lines.size(), 2u);
  // Group 1 captures the path printed after the timestamp prefix; only its file name is compared,
  // so the temporary folder does not matter.
  const std::regex line(
      R"(\d\d:\d\d:\d\d:\d\d\d System >>> Unable to read json file: (.*) error: .+)");
  std::set<std::string> unreadable;
  for (const auto& l : r.debug_lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    unreadable.insert(fs::path(m[1].str()).filename().string());
    // The window line and the log line must carry the same text from "Unable" on, the log having
    // no timestamp prefix.
    EXPECT_TRUE(log.contains("debug|" + l.substr(l.find("Unable")))) << l;
  }
  EXPECT_EQ(unreadable, (std::set<std::string>{"bom.json", "broken.json"}));

  // Valid JSON that cannot become records: the warning box, naming file and problem.
  ASSERT_EQ(r.errors.size(), 2u);
  std::set<std::string> texts;
  for (const auto& [caption, text] : r.errors) {
    EXPECT_EQ(caption, "Warning command read error");
    texts.insert(text);
  }
  // The box text is a fixed first line, the full path, then the record error with its JSON place,
  // each on its own line.
  EXPECT_TRUE(texts.count("Unable read commands from this file\n" + (s / "object.json").string() +
                          "\ncommands: expected an array, found object"));
  EXPECT_TRUE(texts.count("Unable read commands from this file\n" +
                          (s / "nullinput.json").string() +
                          "\ncommands[0].user_input: expected an object, found null"));

  // A file gone between listing and reading: a log line only.
  if (!link_error) {
    EXPECT_TRUE(log.contains("debug|Unable to find commands.json"));
  }
}

// With no example_commands folder the loader logs a critical line yet still loads the storage
// folder's own file.
TEST(CommandLoader, UnlistableExampleFolderIsLoggedAndStorageStillLoads) {
  TempDir dir;
  write_text(dir.path() / "good.json",
             R"({"configuration_name": "G", "enabled": true, "commands": [{"name": "ok"}]})");
  Reports r;
  LogCapture log("Tavrin_Frame");
  CommandMap map = load_commands(dir.path(), r.callbacks());
  EXPECT_EQ(map.groups.size(), 1u);
  bool logged = false;
  for (const auto& l : log.lines())
    logged |= l.rfind("critical|Unable to read json files... ", 0) == 0;
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace tavrin
