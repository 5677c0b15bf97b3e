// The multi-ping model and its targets. Every target receives every result (the bus has no
// per-sender routing), so the receiver first checks that its own pinger sent it; the statistics
// are changed on
// the pinger's thread and read on the window's, hence the target's lock.
#include "tools/multi_ping_model.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

#include "core/csv_writer.hpp"
#include "core/network_parse.hpp"
#include "core/signals.hpp"
#include "tools/win_ping.hpp"

namespace tavrin {

namespace {

// Gives the unit's "serial" attribute as text: empty when it is missing or null, the string itself
// when it is a string, and otherwise its dump() text, so a number 42 becomes "42".
std::string serial_of(const TavrinUnit& unit) {
  auto v = unit.attribute("serial");
  if (!v || v->is_null()) return {};
  return v->is_string() ? v->get<std::string>() : v->dump();
}

}  // namespace

// The file name uses the address rebuilt from its parsed form, not the caller's text, so only the
// formatted dotted address reaches the path. An unparsable address gives "", which save_log treats
// as "keep no log".
std::string ping_log_name(const std::string& ip_address, TimePoint created) {
  const auto address = parse_ipv4(ip_address);
  if (!address) return {};
  const LocalParts p = local_parts(created);
  char hms[16];
  // Example: a target created at 09:04:07 local time gets "09_04_07".
  std::snprintf(hms, sizeof hms, "%02d_%02d_%02d", p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
  return "device_" + format_ipv4(*address) + "_time_" + hms + ".csv";
}

std::string ping_log_row(const Ping_Data_Unit& r) {
  return csv_row({format_csv_time(r.ping_time), r.ms_delay, r.success});
}

// tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900; %06ld pads the microseconds,
// so 45 µs prints as ".000045".
std::string format_ping_detail_time(TimePoint t) {
  const LocalParts p = local_parts(t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d %02d:%02d:%02d.%06ld", p.tm.tm_mday,
                p.tm.tm_mon + 1, p.tm.tm_year + 1900, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec,
                p.micros);
  return buf;
}

std::string format_ping_time(TimePoint t) {
  const LocalParts p = local_parts(t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06ld", p.tm.tm_year + 1900,
                p.tm.tm_mon + 1, p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec, p.micros);
  return buf;
}

// ---- PingUnit ----

PingUnit::PingUnit(std::shared_ptr<SignalBus> bus, UnitPtr unit, std::filesystem::path path,
                   bool logging, PingProgram program)
    : obj(unit),
      ip_address(unit->ip_address()),
      mac_address(unit->mac_address()),
      hostname(unit->hostname()),
      serial(serial_of(*unit)),
      path(std::move(path)),
      log(ping_log_name(ip_address, now_local())),
      logging_(logging),
      thread_(std::make_shared<WinPing>(std::move(bus), unit, program)) {}

// The constructor is private, so this uses new rather than make_shared. The subscription is stored
// in the target and lives exactly as long as it does. The pinger starts only after subscribing, so
// results published from its first line already have a receiver.
std::shared_ptr<PingUnit> PingUnit::create(std::shared_ptr<SignalBus> bus, UnitPtr unit,
                                           std::filesystem::path path, bool logging,
                                           PingProgram program) {
  std::shared_ptr<PingUnit> target(
      new PingUnit(bus, std::move(unit), std::move(path), logging, program));
  // Held weakly: a pinger may be publishing to this receiver while the last owner drops it.
  std::weak_ptr<PingUnit> weak = target;
  target->incoming_sub_ = bus->subscribe<IncomingPing>([weak](const IncomingPing& s) {
    if (auto self = weak.lock()) self->on_incoming_ping(s);
  });
  target->thread_->start();
  return target;
}

// Only signals the pinger; a caller that must wait for the thread to end uses stop_thread.
PingUnit::~PingUnit() {
  thread_->shutdown_signal();
}

std::vector<Ping_Data_Unit> PingUnit::ping_data() const {
  std::lock_guard l(m_);
  return ping_data_;
}

std::size_t PingUnit::success() const {
  std::lock_guard l(m_);
  return success_;
}

std::size_t PingUnit::failed() const {
  std::lock_guard l(m_);
  return failed_;
}

PingUnit::Counts PingUnit::counts() const {
  std::lock_guard l(m_);
  return {success_, failed_};
}

void PingUnit::reset() {
  std::lock_guard l(m_);
  ping_data_.clear();
  success_ = 0;
  failed_ = 0;
}

// Blocks until the pinger's thread has ended, which is why delete_target calls it off the caller's
// thread.
void PingUnit::stop_thread() {
  thread_->shutdown_signal();
  thread_->wait();
}

void PingUnit::on_incoming_ping(const IncomingPing& s) {
  // A unit pinged again after this target was stopped or deleted has a newer pinger; its
  // results belong to the newer target, not to this one's history or log.
  if (s.unit != obj || s.sender != thread_.get()) return;
  Ping_Data_Unit result{s.time, s.ms_delay, s.success};
  {
    std::lock_guard l(m_);
    ping_data_.push_back(result);
    // Any text other than "Yes" counts as a failure.
    if (result.success == "Yes")
      ++success_;
    else
      ++failed_;
  }
  // The log is written after the lock is released, so file I/O never delays readers of the
  // statistics.
  if (logging_) save_log(result);
}

// The folder is created and the file reopened in append mode for every result, so a folder removed
// mid-run is made again. Any failure, thrown or reported by the stream, prints one line to stdout;
// the result stays in the history either way.
void PingUnit::save_log(const Ping_Data_Unit& result) {
  if (log.empty()) return;  // no valid address to name the file by
  bool written = false;
  try {
    const auto folder = path / "ping_logs";
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / log, std::ios::binary | std::ios::app);
    if (out) {
      out << ping_log_row(result);
      out.close();
      written = !out.fail();
    }
  } catch (const std::exception&) {
    written = false;
  }
  if (!written) {
    std::fputs("Unable to access file\n", stdout);
    std::fflush(stdout);
  }
}

// ---- MultiPing_Model ----

MultiPing_Model::MultiPing_Model(std::shared_ptr<SignalBus> bus, std::filesystem::path path,
                                 PingProgram program)
    : bus_(std::move(bus)), path_(std::move(path)), program_(program) {}

// Null units are skipped. The list is copied under the lock and published after it is released.
void MultiPing_Model::add(const std::vector<UnitPtr>& units) {
  std::vector<PingUnitPtr> all;
  {
    std::lock_guard l(m_);
    std::vector<std::string> pinged;
    for (const auto& t : ping_objects_) pinged.push_back(t->ip_address);
    for (const auto& unit : units) {
      if (!unit) continue;
      const std::string ip = unit->ip_address();
      if (std::find(pinged.begin(), pinged.end(), ip) != pinged.end()) continue;
      ping_objects_.push_back(PingUnit::create(bus_, unit, path_, logging_, program_));
    }
    all = ping_objects_;
  }
  bus_->publish(PingModelUpdate{std::move(all)});
}

// Targets are removed by pointer identity. The detached thread's copy of target keeps the target
// alive until stop_thread returns, even after the model and the window have dropped it.
void MultiPing_Model::delete_target(const PingUnitPtr& target) {
  {
    std::lock_guard l(m_);
    std::erase(ping_objects_, target);
  }
  if (target) std::thread([target] { target->stop_thread(); }).detach();
}

void MultiPing_Model::reset(const PingUnitPtr& target) {
  if (target) target->reset();
}

// Runs under the model's lock, so a concurrent add creates its targets with either the old flag or
// the new one, never a mix.
void MultiPing_Model::toggle_logging() {
  std::lock_guard l(m_);
  logging_ = !logging_;
  for (const auto& t : ping_objects_) t->set_logging(logging_);
}

// Clearing the list drops the model's references; each target's destructor runs once its last
// owner lets go, and it signals that target's pinger.
void MultiPing_Model::shutdown() {
  {
    std::lock_guard l(m_);
    ping_objects_.clear();
  }
  bus_->publish(PingShutdown{});
}

// Returns a copy, so callers can iterate it without holding the model's lock.
std::vector<PingUnitPtr> MultiPing_Model::ping_objects() const {
  std::lock_guard l(m_);
  return ping_objects_;
}

bool MultiPing_Model::logging() const {
  std::lock_guard l(m_);
  return logging_;
}

}  // namespace tavrin
