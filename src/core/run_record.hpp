// A run: one dispatch of one command (or one file transfer) to a set of units, and what became
// of each unit's job — when it started and ended, its final status, the columns it captured and
// the exchange it had with the device. The workers fill it in as jobs start and end; the window
// and tavrin-cli read summaries of it, rerun its failed units and export it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_records.hpp"
#include "core/job.hpp"
#include "core/unit.hpp"

namespace tavrin {

enum class RunKind { command, file_transfer };

// One unit's job in a run.
struct RunEntry {
  UnitPtr unit;
  // As the unit was when the job ended (when it was queued, until then).
  std::string ip_address;
  std::string mac_address;
  std::string hostname;
  // The job's own copy of the command, holding the values typed for this unit.
  std::shared_ptr<const Command> command;
  std::optional<TimePoint> started;
  std::optional<TimePoint> ended;
  std::chrono::milliseconds duration{0};
  std::string status;                             // the final status, once ended
  ordered_json columns = ordered_json::object();  // attribute -> captured value, once ended
  std::string exchange;                           // the unit's debug lines of this job, once ended
};

struct RunSummary {
  std::size_t total = 0;
  std::size_t done = 0;
  // Final statuses of the jobs that ended, each with its count: the success status first, then
  // the failures in the order they first ended.
  std::vector<std::pair<std::string, std::size_t>> by_status;
  double seconds = 0;  // from the dispatch to the last end (to now while jobs are left)
  // Indexes of the entries that ended without success, in dispatch order.
  std::vector<std::size_t> failed;
  bool finished() const { return done == total; }
};

class Run : public std::enable_shared_from_this<Run> {
 public:
  Run(std::uint64_t id, RunKind kind, std::string title, std::string file_path = {});

  std::uint64_t id() const { return id_; }
  RunKind kind() const { return kind_; }
  // The command's name, or the file's name for a transfer.
  const std::string& title() const { return title_; }
  // The file sent, for a transfer.
  const std::string& file_path() const { return file_path_; }
  TimePoint dispatched_at() const { return dispatched_at_; }

  // Records the job's unit and command and ties the job to this run; call it before the job is
  // queued. Returns the entry's index.
  std::size_t add(const JobPtr& job);
  // On the worker's thread, as the job starts and once it has ended, however it ended.
  void job_started(const Job& job);
  void job_ended(const Job& job);

  // The status a job of this run ends with when it went well.
  bool is_success(const std::string& status) const;

  std::size_t size() const;
  std::vector<RunEntry> entries() const;
  RunEntry entry(std::size_t index) const;
  RunSummary summary() const;
  // The units whose job ended without success, with each one's own command copy.
  std::vector<RunEntry> failed_entries() const;

 private:
  RunSummary summary_locked() const;

  const std::uint64_t id_;
  const RunKind kind_;
  const std::string title_;
  const std::string file_path_;
  const TimePoint dispatched_at_;
  const std::chrono::steady_clock::time_point steady_start_;
  mutable std::mutex m_;
  std::vector<RunEntry> entries_;
  std::vector<std::chrono::steady_clock::time_point> steady_started_;
  std::optional<std::chrono::steady_clock::time_point> last_end_;
};

using RunPtr = std::shared_ptr<Run>;

// Export of a run, one row or object per unit: IP address, MAC address, host name, final status,
// duration, every captured column and the exchange.
// CSV: a header row, then one row per unit; quoted fields, CR LF (the columns are the union of
// the entries' columns, in order of first appearance).
std::string run_csv(const Run& run);
// JSON: {"run": {...what was run...}, "units": [{...}, ...]}.
ordered_json run_json(const Run& run);

// The name of a unit's transcript file: its IP address plus ".txt", only for an address in
// canonical dotted IPv4 form (anything else a device reported could name a path elsewhere).
std::optional<std::string> transcript_file_name(const std::string& ip_address);

}  // namespace tavrin
