// The multi-ping model: the targets being pinged (PingUnit), their results (Ping_Data_Unit) and
// the list of targets (MultiPing_Model). A window shows the targets as they are; every decision
// (what is added, how counts change, where logs go and how rows read) is made here.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/signal_bus.hpp"
#include "core/unit.hpp"
#include "tools/ping_output.hpp"

namespace tavrin {

class WinPing;
struct IncomingPing;

struct Ping_Data_Unit {
  TimePoint ping_time;   // local time the output line was read
  std::string ms_delay;  // "12", "0.045", or "N/A" for a failure
  std::string success;   // "Yes" or "No"
};

// "device_{ip_address}_time_{HH_MM_SS}.csv" with the local time of day of `created`; "" when
// ip_address is not a valid dotted IPv4 address (a discovery answer's address is free text and
// must never name a path): such a target keeps no log.
std::string ping_log_name(const std::string& ip_address, TimePoint created);
// One log row: time as YYYY-MM-DD HH:MM:SS.ffffff (no fraction when it is zero), delay and
// success, each quoted, ended by CR LF.
std::string ping_log_row(const Ping_Data_Unit& result);
// A result's time with six digits always: YYYY-MM-DD HH:MM:SS.ffffff.
std::string format_ping_time(TimePoint t);
// The details view's time: DD-MM-YYYY HH:MM:SS.ffffff, always six digits.
std::string format_ping_detail_time(TimePoint t);

class PingUnit {
 public:
  // Copies the unit's fields, names the log file, subscribes to "Incoming Ping" and starts the
  // pinger. path is the storage folder (logs go to its ping_logs folder).
  static std::shared_ptr<PingUnit> create(std::shared_ptr<SignalBus> bus, UnitPtr unit,
                                          std::filesystem::path path, bool logging,
                                          PingProgram program = kSystemPingProgram);
  // Tells the pinger to stop; does not wait for it.
  ~PingUnit();
  PingUnit(const PingUnit&) = delete;
  PingUnit& operator=(const PingUnit&) = delete;

  const UnitPtr obj;
  const std::string ip_address, mac_address, hostname, serial;
  const std::filesystem::path path;
  const std::string log;  // file name inside path / "ping_logs"

  // The statistics, each read under the target's lock (the pinger's thread changes them).
  std::vector<Ping_Data_Unit> ping_data() const;
  std::size_t success() const;
  std::size_t failed() const;
  struct Counts {
    std::size_t success = 0, failed = 0;
  };
  Counts counts() const;  // both counts from one moment

  // Empties the history and sets both counts to 0.
  void reset();

  bool logging() const { return logging_.load(); }
  void set_logging(bool on) { logging_ = on; }
  std::filesystem::path log_path() const { return path / "ping_logs" / log; }

  // Stops the pinger and waits until its thread has ended.
  void stop_thread();
  WinPing& thread() { return *thread_; }

  // Receiver of "Incoming Ping": keeps the result when it is for this target's unit.
  void on_incoming_ping(const IncomingPing& s);

 private:
  PingUnit(std::shared_ptr<SignalBus> bus, UnitPtr unit, std::filesystem::path path, bool logging,
           PingProgram program);
  void save_log(const Ping_Data_Unit& result);

  std::atomic<bool> logging_;
  std::shared_ptr<WinPing> thread_;
  SignalBus::Subscription incoming_sub_;
  mutable std::mutex m_;
  std::vector<Ping_Data_Unit> ping_data_;
  std::size_t success_ = 0, failed_ = 0;
};

using PingUnitPtr = std::shared_ptr<PingUnit>;

class MultiPing_Model {
 public:
  explicit MultiPing_Model(std::shared_ptr<SignalBus> bus, std::filesystem::path path = ".",
                           PingProgram program = kSystemPingProgram);

  // Makes a target of every unit whose address no target had before the call (two new units
  // of one address both become targets) and publishes "Ping Model Update" with all targets,
  // whether or not anything was added.
  void add(const std::vector<UnitPtr>& units);
  // Removes the target and stops its pinger on a short-lived thread of its own; returns at once.
  void delete_target(const PingUnitPtr& target);
  void reset(const PingUnitPtr& target);
  // Flips logging for the model and every current target; later targets take the model's flag.
  void toggle_logging();
  // Drops every target and publishes "Ping Shutdown" (every pinger stops).
  void shutdown();

  std::vector<PingUnitPtr> ping_objects() const;
  bool logging() const;
  const std::filesystem::path& path() const { return path_; }
  // The folder shown to the user: where the log files go.
  std::filesystem::path log_folder() const { return path_ / "ping_logs"; }

 private:
  std::shared_ptr<SignalBus> bus_;
  const std::filesystem::path path_;
  const PingProgram program_;
  mutable std::mutex m_;
  std::vector<PingUnitPtr> ping_objects_;
  bool logging_ = false;
};

}  // namespace tavrin
