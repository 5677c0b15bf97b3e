// Storage folder, resource base and example files.
#include "core/storage.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "core/logging.hpp"
#include "core/utf8_path.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tavrin {
namespace fs = std::filesystem;

namespace {

// A folder named by an environment variable; empty when the variable is unset or empty. Windows
// hands getenv the value in the ANSI code page, which cannot hold every user's name: there it is
// read as UTF-16.
fs::path folder_from_env(const char* name) {
#ifdef _WIN32
  // Variable names are ASCII, so widening each char gives the UTF-16 name.
  const std::wstring wide(name, name + std::char_traits<char>::length(name));
  if (const wchar_t* v = _wgetenv(wide.c_str()); v && *v) return fs::path(v);
#else
  if (const char* v = std::getenv(name); v && *v) return fs::path(v);
#endif
  return {};
}

fs::path home_folder() {
#ifdef _WIN32
  // Each platform tries its usual variable first; when both are unset or empty, the current folder
  // is used.
  const char* names[] = {"USERPROFILE", "HOME"};
#else
  const char* names[] = {"HOME", "USERPROFILE"};
#endif
  for (const char* n : names)
    if (fs::path v = folder_from_env(n); !v.empty()) return v;
  return fs::current_path();
}

fs::path executable_folder() {
  std::error_code ec;
#ifdef _WIN32
  // GetModuleFileNameW returns the buffer size when it has to cut the path short, so only n < size
  // means the path fit. Example: a 300-character path in the 260-character buffer returns 260, and
  // the buffer grows to 520.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // An empty result makes find_resource_base skip the two candidates based on the executable.
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  return fs::path(buf).parent_path();
#else
  // /proc/self/exe is the Linux link to the running program; reading it can fail elsewhere, which
  // gives the empty path.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
#endif
}

fs::path find_resource_base() {
  std::error_code ec;
  std::vector<fs::path> candidates;
  fs::path exe_dir = executable_folder();
  if (!exe_dir.empty()) {
    candidates.push_back(exe_dir);
    candidates.push_back((exe_dir / ".." / "share" / "tavrin").lexically_normal());
  }
  fs::path cwd = fs::absolute(fs::current_path(ec), ec);
  candidates.push_back(cwd);
  for (const auto& c : candidates)
    if (fs::is_directory(c / "default_configs", ec)) return c;
  return cwd;
}

}  // namespace

fs::path get_user_appdata_folder(const std::string& app_name) {
  fs::path base = folder_from_env("LOCALAPPDATA");
  if (base.empty()) base = home_folder() / "AppData" / "Local";
  fs::path folder = base / app_name;
  // An existing folder is not an error; any other failure throws.
  fs::create_directories(folder);
  return folder;
}

fs::path verify_application_appdata_folder(const std::string& app_name) {
  return get_user_appdata_folder(app_name);
}

fs::path resource_base() {
  // A function-local static, so the folders are searched once, on the first call; C++ makes that
  // first initialisation thread-safe.
  static const fs::path base = find_resource_base();
  return base;
}

fs::path resource_path(const fs::path& relative) {
  return resource_base() / relative;
}

bool restore_example_commands(const fs::path& storage_path) {
  return restore_example_commands(storage_path, resource_path("default_configs"));
}

bool restore_example_commands(const fs::path& storage_path, const fs::path& default_configs) {
  try {
    fs::path target = storage_path / "example_commands";
    fs::create_directories(target);
    for (const auto& entry : fs::directory_iterator(default_configs)) {
      fs::path destination = target / entry.path().filename();
      // This check comes before the type check and uses symlink_status, so anything already at the
      // destination, even a dangling link, is left alone.
      if (fs::exists(fs::symlink_status(destination))) continue;
      if (!entry.is_regular_file()) continue;
      // copy_file also carries the permission bits over.
      fs::copy_file(entry.path(), destination, fs::copy_options::none);
    }
    return true;
  } catch (const std::exception& e) {
    log::channel("Utilities")->warn("Unable to copy example configs: {}", e.what());
    return false;
  }
}

std::vector<fs::path> get_all_json_files(const fs::path& directory) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = utf8_of(entry.path().filename());
    // Example: "a.JSON" is skipped, while a file named just ".json" is kept.
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    std::error_code ec;
    // If the type cannot be read, is_directory gives false and the entry is kept.
    if (entry.is_directory(ec)) continue;
    files.push_back(entry.path());
  }
  return files;
}

}  // namespace tavrin
