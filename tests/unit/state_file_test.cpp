// The state file: round trip of every field, older and broken files, the background saver.
#include <gtest/gtest.h>

#include <atomic>

#include "core/atomic_file.hpp"
#include "core/json_text.hpp"
#include "core/state_file.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Builds preferences in which nearly every saved field differs from its default. The first unit
// carries null values inside arrays and objects, JSON escapes including a surrogate pair, and
// attributes of mixed types. The second unit sets only an address and a whole-second time, so a
// sparse record must round-trip too.
Preferences sample_preferences() {
  Preferences p;
  UnitFields a;
  a.hostname = "ctrl-1";
  a.mac_address = "00:60:9f:10:00:01";
  a.ip_address = "10.1.1.1";
  a.status = "Success";
  a.tls_required = true;
  // The time carries microseconds, so a save that dropped or rounded the fraction would fail the
  // comparisons below.
  a.arrival_time = TimePoint(std::chrono::microseconds(1715951109123456));
  a.vavorezi_config = ordered_json::parse(R"({"objects": [{"name": "dev", "value": null,
      "items": [null, {"x": null}], "text": "\u00e9\ud83d\ude00"}]})");
  a.loading_config = true;
  a.tls_fingerprint = "AB:CD";
  // Text, a number and an empty string together check that each attribute keeps its JSON type and
  // that an empty value is not dropped.
  a.attributes = {{"serial_number", "CT-1"}, {"channel", 7}, {"firmware", ""}};
  UnitFields b;
  b.ip_address = "10.1.1.2";
  b.arrival_time = TimePoint(std::chrono::seconds(1715951109));  // no fraction
  p.main_list = {make_unit(a), make_unit(b)};
  p.show_debug = true;
  p.last_csv_export_path = "/home/tech/exports";
  p.last_http_server_path = "C:\\share";
  p.dhcp_listen_enable = false;
  p.subnet_filter = "192.168.71.0/24";
  p.subnet_filter_enable = true;
  p.number_of_threads = 4;
  // The pair is an integer and a request body; the load must return both parts unchanged.
  p.last_single_command = {2, R"({"path": "/x"})"};
  p.single_command_history = {"get {\"path\": \"/a\"}", "exec {}"};
  return p;
}

// Comparing one indented dump covers every field at once. Because ordered_json keeps insertion
// order, a reordered key shows as a difference too.
std::string saved_text(const Preferences& p) {
  return dump_indented(to_json(p));
}

TEST(StateFile, RoundTripsEveryField) {
  TempDir dir;
  Preferences p = sample_preferences();
  {
    // The first StateFile lives in its own block, so it is destroyed before the second one opens
    // the same folder.
    StateFile state(dir.path());
    EXPECT_EQ(state.path(), dir.path() / "Tavrin.json");
    state.request_save(p);
    // request_save only hands the record to the background saver; flush waits until that write has
    // reached the disk.
    state.flush();
  }
  // The write goes through a temporary sibling file. After the save, that temporary must be gone,
  // not left beside Tavrin.json.
  EXPECT_FALSE(fs::exists(atomic_temp_path(dir.path() / "Tavrin.json")));
  StateFile state(dir.path());
  Preferences loaded = state.load();
  EXPECT_EQ(saved_text(loaded), saved_text(p));
  ASSERT_EQ(loaded.main_list.size(), 2u);
  EXPECT_EQ(loaded.main_list[0]->arrival_time(), p.main_list[0]->arrival_time());
  EXPECT_EQ(loaded.main_list[0]->vavorezi_config(), p.main_list[0]->vavorezi_config());
  EXPECT_EQ(loaded.main_list[0]->attribute("channel"), 7);
  EXPECT_EQ(loaded.main_list[0]->tls_fingerprint(), "AB:CD");
  EXPECT_EQ(loaded.last_single_command, p.last_single_command);
  // The sample never sets this path, so it must still test false after the load.
  EXPECT_FALSE(loaded.last_descriptor_path);
  // The file is plain JSON that any reader takes, and the writer's text equals the record's.
  EXPECT_EQ(ordered_json::parse(read_text(state.path())), to_json(p));
}

// A folder without Tavrin.json must load the built-in defaults.
TEST(StateFile, MissingFileGivesDefaults) {
  TempDir dir;
  Preferences p = StateFile(dir.path()).load();
  EXPECT_TRUE(p.main_list.empty());
  EXPECT_FALSE(p.show_debug);
  EXPECT_TRUE(p.dhcp_listen_enable);
  EXPECT_TRUE(p.vavorezi_discovery_enabled);
  EXPECT_EQ(p.number_of_threads, 10);
  EXPECT_TRUE(p.play_sounds);
  EXPECT_EQ(p.last_single_command.first, 0);
  EXPECT_EQ(p.last_single_command.second,
            R"({"format": "string", "path": "/configuration/device/serialnumber"})");
  // Loading from a missing file creates nothing: no state file and no backup, so the folder stays
  // empty.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

// The null element in main_list is skipped, which leaves one unit. The unit's unknown key
// serial_number is read as an attribute. The null path value is accepted.
TEST(StateFile, OlderFileLoadsWithDefaultsForWhatItLacks) {
  TempDir dir;
  write_text(dir.path() / "Tavrin.json", R"({
      "main_list": [{"hostname": "old", "ip_address": "10.0.0.9", "serial_number": "S1"}, null],
      "show_debug": true, "last_config_file_path": null, "number_of_threads": 3})");
  Preferences p = StateFile(dir.path()).load();
  ASSERT_EQ(p.main_list.size(), 1u);
  EXPECT_EQ(p.main_list[0]->hostname(), "old");
  EXPECT_EQ(p.main_list[0]->attribute("serial_number"), "S1");
  EXPECT_FALSE(p.main_list[0]->tls_required());
  EXPECT_TRUE(p.single_command_history.empty());
  EXPECT_TRUE(p.show_debug);
  EXPECT_EQ(p.number_of_threads, 3);
  EXPECT_TRUE(p.open_webpage_enable);
}

// One preference of the wrong type (a hand edit, a file from another version) costs that
// preference only: it takes its default, and the unit list and every other setting load as saved.
TEST(StateFile, AWrongTypedPreferenceFallsBackToItsDefaultAndKeepsTheRest) {
  struct Case {
    const char* field;
    const char* value;
  };
  // Wrong array lengths, wrong element types, an integer out of range, non-integer numbers and
  // wrong container types must each reset only the named field.
  const Case cases[] = {
      {"last_single_command", "[0]"},
      {"last_single_command", "[\"1\", \"body\"]"},
      {"last_single_command", "[99999999999, \"body\"]"},
      {"last_single_command", "\"get\""},
      {"single_command_history", "[\"get {}\", 3]"},
      {"single_command_history", "\"get {}\""},
      {"show_debug", "\"yes\""},
      {"play_sounds", "1"},
      {"number_of_threads", "\"4\""},
      {"number_of_threads", "4.5"},
      {"number_of_threads", "1e12"},
      {"subnet_filter", "[]"},
      {"last_http_server_path", "{}"},
      {"last_config_file_path", "false"},
  };
  const Preferences defaults;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + ": " + c.value);
    TempDir dir;
    // Every other field holds a value unlike its default, so a reset of any of them shows.
    ordered_json saved = to_json(sample_preferences());
    // The sample leaves these two at their defaults, so they are changed here; otherwise a
    // wrongful reset of them would go unnoticed.
    saved["play_sounds"] = false;
    saved["last_config_file_path"] = "/home/tech/configs";
    // Only the field under test is replaced, with the parsed bad value.
    saved[c.field] = ordered_json::parse(c.value);
    write_text(dir.path() / "Tavrin.json", saved.dump());
    Preferences p = StateFile(dir.path()).load();

    ASSERT_EQ(p.main_list.size(), 2u);
    EXPECT_EQ(p.main_list[0]->hostname(), "ctrl-1");
    ordered_json loaded = to_json(p);
    const ordered_json fallback = to_json(defaults);
    // The bad key must match the defaults' serialization, including being absent where the
    // defaults leave it out. Every other key must read back exactly as saved.
    for (const auto& [key, value] : saved.items()) {
      SCOPED_TRACE(key);
      if (key == c.field) {
        EXPECT_EQ(loaded.contains(key), fallback.contains(key));
        if (fallback.contains(key)) {
          EXPECT_EQ(loaded[key], fallback[key]);
        }
      } else {
        EXPECT_EQ(loaded[key], value);
      }
    }
    // Nothing was moved aside: the file is the user's and the next save keeps their list.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// Unlike a single wrong-typed preference, these contents make the whole file unreadable. The load
// then returns empty defaults and copies the file aside.
TEST(StateFile, UndecodableFileIsKeptAsideAndNotOverwritten) {
  struct Case {
    const char* name;
    std::string content;
  };
  // The cases are a truncated document, main_list as an object instead of an array, a unit field
  // of the wrong type, and an empty file.
  const Case cases[] = {
      {"truncated", R"({"main_list": [{"hostname": "precious")"},
      {"wrong shape", R"({"main_list": {"hostname": "precious"}})"},
      {"bad unit field", R"({"main_list": [{"hostname": "precious", "tls_required": "no"}]})"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir.path() / "Tavrin.json", c.content);
    StateFile state(dir.path());
    Preferences p = state.load();
    EXPECT_TRUE(p.main_list.empty());
    std::vector<fs::path> backups;
    // Backups are found by their name prefix, whatever time stamp follows it.
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind("Tavrin.json.bad-", 0) == 0)
        backups.push_back(e.path());
    ASSERT_EQ(backups.size(), 1u);
    // Tavrin.json.bad-YYYYMMDD-HHMMSS
    EXPECT_EQ(backups[0].filename().string().size(), std::string("Tavrin.json.bad-").size() + 15);
    EXPECT_EQ(read_text(backups[0]), c.content);
    // Saving the empty result writes a new Tavrin.json, but the backup must keep the bad content
    // byte for byte.
    state.request_save(p);
    state.flush();
    EXPECT_EQ(read_text(backups[0]), c.content);
    EXPECT_EQ(StateFile(dir.path()).load().main_list.size(), 0u);
  }
}

// A hundred save requests are sent back to back, while a few large units slow each write. Only the
// latest request has to reach the disk.
TEST(StateFile, SaverCoalescesRequestsAndFlushWaitsForTheLast) {
  TempDir dir;
  Preferences p;
  for (int i = 0; i < 100; ++i) {
    UnitFields f;
    f.ip_address = "10.0.1." + std::to_string(i);
    if (i % 20 == 0) {  // a few descriptors make each write take a while
      f.vavorezi_config = ordered_json::array();
      for (int k = 0; k < 300; ++k)
        f.vavorezi_config.push_back({{"path", "/p/" + std::to_string(k)}});
    }
    p.main_list.push_back(make_unit(std::move(f)));
  }
  StateFile state(dir.path());
  const int requests = 100;
  for (int i = 0; i < requests; ++i) {
    p.main_list[5]->set_status("step " + std::to_string(i));
    state.request_save(p);
  }
  state.flush();
  Preferences loaded = StateFile(dir.path()).load();
  ASSERT_EQ(loaded.main_list.size(), 100u);
  EXPECT_EQ(loaded.main_list[5]->status(), "step 99");
  // Fewer writes than requests shows that requests were merged. At least one write shows the saver
  // ran.
  EXPECT_LT(state.writes(), static_cast<std::uint64_t>(requests));
  EXPECT_GE(state.writes(), 1u);

  // Changes after a save reach the next one (the per-unit cache follows the unit's changes),
  // removed units disappear and new ones appear.
  p.main_list[0]->set_attribute("serial_number", "NEW");
  p.main_list.erase(p.main_list.begin() + 1);
  p.main_list.push_back(make_unit());
  p.main_list.back()->set_hostname("late");
  state.request_save(p);
  state.flush();
  // serialize must give exactly the text the saver wrote, so the file can be compared against it.
  EXPECT_EQ(read_text(state.path()), state.serialize(p));
  loaded = StateFile(dir.path()).load();
  ASSERT_EQ(loaded.main_list.size(), 100u);
  EXPECT_EQ(loaded.main_list[0]->attribute("serial_number"), "NEW");
  EXPECT_EQ(loaded.main_list[1]->ip_address(), "10.0.1.2");
  EXPECT_EQ(loaded.main_list.back()->hostname(), "late");
  EXPECT_EQ(saved_text(loaded), saved_text(p));
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename(), "Tavrin.json");  // no temp file left
}

// Saving must never throw; each failed write is reported once through the callback.
TEST(StateFile, FailedWriteReportsThroughTheCallbackAndNeverThrows) {
  TempDir dir;
  fs::path storage = dir.path() / "storage";
  // A regular file sits where the storage folder should be, so the folder cannot be created and
  // the write fails.
  write_text(storage, "a file where the folder should be");
  StateFile state(storage);
  std::atomic<int> calls = 0;
  std::string error;
  state.set_error_callback([&](const std::string& e) {
    error = e;
    ++calls;
  });
  // The failure must surface only through the callback, not as an exception from request_save.
  EXPECT_NO_THROW(state.request_save(sample_preferences()));
  state.flush();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(error.empty());

  // A storage folder removed while running is created again.
  fs::remove(storage);
  state.request_save(sample_preferences());
  state.flush();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(StateFile(storage).load().main_list.size(), 2u);
}

}  // namespace
}  // namespace tavrin
