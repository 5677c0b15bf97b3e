// Loading and background saving of the state file.
#include "core/state_file.hpp"

#include <ctime>
#include <fstream>
#include <iterator>

#include "core/atomic_file.hpp"
#include "core/json_text.hpp"
#include "core/logging.hpp"
#include "core/unit.hpp"
#include "core/utf8_path.hpp"

namespace tavrin {
namespace fs = std::filesystem;

namespace {

auto frame_log() {
  return log::channel("Tavrin_Frame");
}

// Local time to the second, for example "20240315-093005". Two bad files within the same second
// would get the same name, which is why back_up_bad_file adds a counter.
std::string timestamp_for_file_name() {
  std::time_t now = std::time(nullptr);
  const std::tm tm = local_tm(now);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

StateFile::StateFile(fs::path storage_path)
    : storage_(std::move(storage_path)),
      path_(storage_ / kFileName),
      thread_([this](std::stop_token st) { run(st); }) {}

// stopping_ is set under the mutex so that run's wait predicate sees it. run stops only once
// pending_ is empty, so a snapshot still queued is written before the jthread joins. The stop
// request the jthread sends is not what ends the loop.
StateFile::~StateFile() {
  {
    std::lock_guard l(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // jthread joins here; the saver writes what is pending first.
}

Preferences StateFile::load() {
  std::error_code ec;
  // A missing file just gives the defaults and is not backed up; only a file that exists but
  // cannot be opened, read or decoded is moved aside.
  if (!fs::exists(path_, ec)) {
    frame_log()->debug("Unable to load config {}: {}", utf8_of(path_),
                       ec ? ec.message() : "no such file");
    return Preferences{};
  }
  std::string text;
  {
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
      frame_log()->debug("Unable to load config {}: cannot open the file", utf8_of(path_));
      back_up_bad_file("cannot open the file");
      return Preferences{};
    }
    // The whole file is read in binary mode, so the parser sees the bytes unchanged.
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
      frame_log()->debug("Unable to load config {}: read error", utf8_of(path_));
      back_up_bad_file("read error");
      return Preferences{};
    }
  }
  try {
    // Both JSON syntax errors and exceptions thrown while decoding the preferences end up in the
    // catch below, so every kind of bad content is moved aside in the same way.
    return preferences_from_json(ordered_json::parse(text));
  } catch (const std::exception& e) {
    frame_log()->debug("Unable to load config {}: {}", utf8_of(path_), e.what());
    back_up_bad_file(e.what());
    return Preferences{};
  }
}

void StateFile::back_up_bad_file(const std::string& reason) {
  fs::path backup = path_;
  backup += ".bad-" + timestamp_for_file_name();
  std::error_code ec;
  // symlink_status makes even a dangling link count as taken. If the plain name exists, the suffix
  // goes -2, -3 and so on until a free name is found. The timestamp is taken again on each pass.
  for (int n = 2; fs::exists(fs::symlink_status(backup, ec)); ++n) {
    backup = path_;
    backup += ".bad-" + timestamp_for_file_name() + "-" + std::to_string(n);
  }
  // When the rename fails, this is only logged; load still returns the defaults and the file stays
  // where it is.
  fs::rename(path_, backup, ec);
  if (ec) {
    frame_log()->error("The state file {} cannot be read ({}) and cannot be moved aside: {}",
                       utf8_of(path_), reason, ec.message());
    return;
  }
  frame_log()->warn(
      "The state file {} cannot be read ({}); it was kept as {} and the unit list starts empty",
      utf8_of(path_), reason, utf8_of(backup));
}

void StateFile::request_save(const Preferences& prefs) {
  frame_log()->debug("Saving config...");
  // The copy is made before the lock is taken, so the copying never holds up the saver thread.
  Preferences snapshot = prefs;  // pointers and settings only: cheap
  {
    std::lock_guard l(mutex_);
    // Each request replaces pending_ instead of queueing, so three requests made during one write
    // lead to a single write of the last one. requested_ still counts all three.
    pending_ = std::move(snapshot);
    ++requested_;
  }
  wake_.notify_one();
}

void StateFile::flush() {
  std::unique_lock l(mutex_);
  // completed_ becomes the requested_ value the saver saw when it took its snapshot. Example:
  // requested_ is 5 and the running write took its snapshot at 3, so completed_ becomes 3; flush
  // keeps waiting for the next pass, which sets it to 5. A failed write also advances completed_,
  // so flush always returns.
  const std::uint64_t target = requested_;
  done_.wait(l, [&] { return completed_ >= target; });
}

void StateFile::set_error_callback(ErrorCallback callback) {
  std::lock_guard l(mutex_);
  on_error_ = std::move(callback);
}

void StateFile::run(std::stop_token) {
  std::unique_lock l(mutex_);
  for (;;) {
    wake_.wait(l, [&] { return pending_.has_value() || stopping_; });
    if (!pending_) break;  // stopping with nothing left to write
    Preferences snapshot = std::move(*pending_);
    pending_.reset();
    // seq is read under the same lock as pending_. The snapshot holds the latest request, so it
    // covers every request up to seq.
    const std::uint64_t seq = requested_;
    l.unlock();
    // The write runs with the mutex released, so request_save never waits on disk I/O.
    write(snapshot);
    // This is counted whether or not the write succeeded, because write catches its own failures.
    ++writes_;
    snapshot = Preferences{};  // drop the unit references outside the lock
    l.lock();
    completed_ = seq;
    // Wake flush() without the lock held, so a waiter never wakes into a held mutex.
    l.unlock();
    done_.notify_all();
    l.lock();
  }
}

void StateFile::write(const Preferences& snapshot) {
  try {
    // serialize_into takes cache_mutex_ itself; buffer_ is touched only by this thread.
    serialize_into(buffer_, snapshot);
    // The user may have removed the folder while we run.
    fs::create_directories(storage_);
    write_file_atomically(path_, buffer_);
  } catch (const std::exception& e) {
    frame_log()->error("Unable to save config {}: {}", utf8_of(path_), e.what());
    ErrorCallback cb;
    {
      std::lock_guard l(mutex_);
      // The callback is copied under the lock and called outside it. A handler that calls
      // request_save or set_error_callback, both of which lock mutex_, therefore cannot deadlock.
      cb = on_error_;
    }
    if (cb) {
      // A throwing handler is logged here so that the saver thread keeps running.
      try {
        cb(e.what());
      } catch (const std::exception& cb_error) {
        frame_log()->error("State save error handler failed: {}", cb_error.what());
      }
    }
  }
}

std::string StateFile::serialize(const Preferences& prefs) {
  std::string out;
  serialize_into(out, prefs);
  return out;
}

void StateFile::serialize_into(std::string& out, const Preferences& prefs) {
  std::lock_guard cache_lock(cache_mutex_);
  // Every cache entry touched in this pass is stamped with the new generation; untouched entries
  // are removed at the end.
  ++generation_;
  out.clear();
  out.append("{\n    \"main_list\": [");
  bool first = true;
  for (const auto& unit : prefs.main_list) {
    if (!unit) continue;
    // operator[] creates an entry with an empty owner, whose lock() is null and so never equals
    // unit. That forces the first render.
    CachedUnit& entry = cache_[unit.get()];
    // While the cache holds a weak reference the unit's memory is not reused, so a live owner
    // equal to this pointer means the entry really is this unit's.
    if (entry.owner.lock() != unit || entry.version != unit->version()) {
      // read_locked hands over the fields and their version together, so the cached text always
      // matches the version stored with it.
      unit->read_locked([&](const UnitFields& f, std::uint64_t version) {
        entry.text.clear();
        append_unit_compact(entry.text, f);
        entry.version = version;
      });
      entry.owner = unit;
    }
    entry.generation = generation_;
    out.append(first ? "\n        " : ",\n        ");
    first = false;
    out.append(entry.text);
  }
  // An empty list closes on the same line ("[]"); a non-empty one closes on its own indented line.
  out.append(first ? "]" : "\n    ]");

  // The settings in the usual indented form; main_list is their first member, written above.
  Preferences settings = prefs;
  settings.main_list.clear();
  const std::string rest = dump_indented(to_json(settings));
  const std::string empty_list = "\"main_list\": []";
  // Skips past the empty list in the dump and keeps everything after it. Example: for
  // {"main_list": [], "x": 1} this is the text from the comma before "x" up to the closing brace.
  // The result depends on main_list being dumped first.
  out.append(rest, rest.find(empty_list) + empty_list.size());

  // Drops the entries of units no longer in the list, so the cache never outgrows the current
  // list.
  std::erase_if(cache_, [&](const auto& kv) { return kv.second.generation != generation_; });
}

}  // namespace tavrin
