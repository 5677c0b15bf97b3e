// The state file <storage>/Tavrin.json: loading it once at start, and saving it on a background
// thread so that the UI thread only takes a snapshot.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/preferences.hpp"

namespace tavrin {

class StateFile {
 public:
  using ErrorCallback = std::function<void(const std::string& error)>;

  static constexpr const char* kFileName = "Tavrin.json";

  explicit StateFile(std::filesystem::path storage_path);
  // Writes whatever is still requested, then stops the saver thread. At shutdown call flush()
  // before ending the process at once (quick_exit skips destructors).
  ~StateFile();
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The saved preferences, or the defaults when the file is missing, unreadable or cannot be
  // decoded. A file that exists but cannot be decoded is first renamed to
  // Tavrin.json.bad-YYYYMMDD-HHMMSS so that the next save does not replace the user's list.
  Preferences load();

  // Takes a snapshot (the unit pointers and the settings) and returns; the saver thread writes
  // it. Requests made while a write runs are coalesced into one following write of the latest.
  void request_save(const Preferences& prefs);
  // Waits until everything requested so far has been written (or has failed).
  void flush();

  // Called on the saver thread with the reason when a write fails (nothing is thrown to the
  // caller of request_save). Post to the UI thread from it.
  void set_error_callback(ErrorCallback callback);

  // Writes attempted so far (coalesced requests count once).
  std::uint64_t writes() const { return writes_.load(); }

  // The text a save writes for prefs (used by tests and the benchmark; reuses the unit cache).
  std::string serialize(const Preferences& prefs);

 private:
  struct CachedUnit {
    std::weak_ptr<TavrinUnit> owner;
    std::uint64_t version = 0;
    std::uint64_t generation = 0;
    std::string text;
  };

  void serialize_into(std::string& out, const Preferences& prefs);
  void run(std::stop_token stop);
  void write(const Preferences& snapshot);
  void back_up_bad_file(const std::string& reason);

  std::filesystem::path storage_;
  std::filesystem::path path_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::optional<Preferences> pending_;
  std::uint64_t requested_ = 0;
  std::uint64_t completed_ = 0;
  bool stopping_ = false;
  std::atomic<std::uint64_t> writes_ = 0;
  ErrorCallback on_error_;

  // Saver thread only (and serialize's callers, who must not race it).
  std::mutex cache_mutex_;
  std::unordered_map<const TavrinUnit*, CachedUnit> cache_;
  std::uint64_t generation_ = 0;
  // Saver thread only: the text buffer, kept between saves so a multi-megabyte file does not
  // cost a fresh allocation (and the page faults that go with it) every time.
  std::string buffer_;

  std::jthread thread_;  // last: starts after every member above exists
};

}  // namespace tavrin
