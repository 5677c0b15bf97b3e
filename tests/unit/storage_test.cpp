// Storage folder, resources and restoring the example files, on real folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>

#include "core/storage.hpp"
#include "support/env_var.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Sets or removes an environment variable for one scope. On destruction it restores the earlier
// value, or removes the variable if it was unset before. A null value means "remove".
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before the change, because a later set may overwrite
    // the text that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      testing::set_env(name, value);
    else
      testing::unset_env(name);
  }
  ~EnvVar() {
    if (old_)
      testing::set_env(name_, old_->c_str());
    else
      testing::unset_env(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Storage, AppDataFolderFromLocalAppDataElseHome) {
  TempDir dir;
  {
    // None of this path exists yet, so the call must create every level of it.
    EnvVar local("LOCALAPPDATA", (dir.path() / "local" / "deep").string().c_str());
    fs::path p = verify_application_appdata_folder("Tavrin");
    EXPECT_EQ(p, dir.path() / "local" / "deep" / "Tavrin");
    EXPECT_TRUE(fs::is_directory(p));
  }
  // An unset LOCALAPPDATA and an empty one must both fall back to the home folder.
  for (const char* unset_value : {static_cast<const char*>(nullptr), ""}) {
    EnvVar local("LOCALAPPDATA", unset_value);
#ifdef _WIN32
    const char* home_variable = "USERPROFILE";  // Windows' home folder, looked at first there
#else
    const char* home_variable = "HOME";
#endif
    EnvVar home(home_variable, dir.path().string().c_str());
    fs::path p = get_user_appdata_folder("Tavrin");
    // The fallback appends AppData/Local under the home folder on every platform.
    EXPECT_EQ(p, dir.path() / "AppData" / "Local" / "Tavrin");
    EXPECT_TRUE(fs::is_directory(p));
  }
}

TEST(Storage, ResourcesAreFoundFromTheBuildTree) {
  // Tests run in the build folder, which holds a copy of the resources.
  EXPECT_TRUE(fs::is_regular_file(resource_path("default_configs/VAvorezi.json")));
  EXPECT_TRUE(resource_base().is_absolute());
}

// Only regular files whose names end in lowercase ".json" count, including a file named just
// ".json". Upper case, longer suffixes and a folder named sub.json are left out, and subfolders
// are not searched.
TEST(Storage, JsonFilesByCaseSensitiveSuffix) {
  TempDir dir;
  for (const char* name : {"a.json", "b.JSON", "c.json.bak", "d.jsonx", ".json", "e.json"})
    write_text(dir.path() / name, "{}");
  fs::create_directories(dir.path() / "sub.json");
  std::set<std::string> found;
  for (const auto& p : get_all_json_files(dir.path())) {
    EXPECT_EQ(p.parent_path(), dir.path());
    found.insert(p.filename().string());
  }
  EXPECT_EQ(found, (std::set<std::string>{"a.json", ".json", "e.json"}));
  // A missing folder is reported by throwing, not by returning an empty list.
  EXPECT_THROW(get_all_json_files(dir.path() / "none"), fs::filesystem_error);
}

TEST(Storage, RestoringExamplesBringsBackDeletedAndKeepsEditedFiles) {
  TempDir dir;
  const fs::path shipped = dir.path() / "shipped";
  write_text(shipped / "VAvorezi.json", R"({"configuration_name": "VAvorezi"})");
  write_text(shipped / "ZIRedaro.json", R"({"configuration_name": "ZIRedaro"})");
  fs::create_directories(shipped / "nested");
  // These unusual permission bits let the test check that the copy keeps the source file's mode.
  fs::permissions(shipped / "ZIRedaro.json",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::path storage = dir.path() / "storage";
  fs::create_directories(storage);

  // The first restore creates example_commands and copies the shipped files, but not the nested
  // folder.
  ASSERT_TRUE(restore_example_commands(storage, shipped));
  const fs::path examples = storage / "example_commands";
  EXPECT_EQ(read_text(examples / "VAvorezi.json"), R"({"configuration_name": "VAvorezi"})");
  EXPECT_FALSE(fs::exists(examples / "nested"));
  EXPECT_EQ(fs::status(examples / "ZIRedaro.json").permissions(),
            fs::status(shipped / "ZIRedaro.json").permissions());

  // Deleting one example and editing the other checks that a second restore brings back only the
  // missing file and leaves the user's edit alone.
  fs::remove(examples / "VAvorezi.json");
  write_text(examples / "ZIRedaro.json", R"({"enabled": true})");
  ASSERT_TRUE(restore_example_commands(storage, shipped));
  EXPECT_EQ(read_text(examples / "VAvorezi.json"), R"({"configuration_name": "VAvorezi"})");
  EXPECT_EQ(read_text(examples / "ZIRedaro.json"), R"({"enabled": true})");
}

TEST(Storage, MissingResourceFolderIsAWarningOnly) {
  TempDir dir;
  LogCapture log("Utilities");
  // With no resource folder, the restore returns false and logs exactly one warning. It still
  // creates the example_commands folder.
  EXPECT_FALSE(restore_example_commands(dir.path(), dir.path() / "no-such-folder"));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("warning|Unable to copy example configs: ", 0), 0u) << lines[0];
  EXPECT_TRUE(fs::is_directory(dir.path() / "example_commands"));
}

}  // namespace
}  // namespace tavrin
