// The headless runner over the application's engine, plus what replaces the windows: debug lines
// on standard error, discovery failures as lines on standard error, and knowing when every
// queued job has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cli/cli_args.hpp"
#include "core/job.hpp"
#include "core/signal_bus.hpp"
#include "engine/engine.hpp"

namespace tavrin::cli {

// Standard error is shared by debug lines, progress and notices; writers hold this lock.
std::mutex& stderr_mutex();
// Writes one debug line as the debug pane shows it: every carriage return (alone or before a
// line feed) breaks the line.
void write_debug_line(const std::string& line);
// One line on standard error (a unit's failure, a notice), under the same lock.
void error_line(const std::string& text);

class CliEngine {
 public:
  explicit CliEngine(const CliOptions& options);
  CliEngine(const CliEngine&) = delete;
  CliEngine& operator=(const CliEngine&) = delete;

  SignalBus& bus() { return engine_->bus(); }
  const std::shared_ptr<SignalBus>& bus_ptr() const { return engine_->bus_ptr(); }
  // Starts discovery when the subcommand uses it (discover); arrivals and failures are
  // published on the bus from then on.
  void start() { engine_->start(); }
  // How many discovery listeners could not set up their socket so far.
  int discovery_failures() const { return discovery_failures_.load(); }
  // A unit at ip, marked as requiring TLS when --tls was given, holding the certificate
  // fingerprint given for it (a different certificate is then refused).
  UnitPtr make_unit(const std::string& ip_address) const;

  // Queues a job on the pool of method ("telnet" or "vavorezi"), as a job of run when given.
  void put(const std::string& method, JobPtr job, const RunPtr& run = nullptr);
  RunPtr begin_run(RunKind kind, std::string title, std::string file_path = {}) {
    return engine_->begin_run(kind, std::move(title), std::move(file_path));
  }
  // Returns when every job put so far has ended on its worker.
  void wait_all();
  // How long the job ran on its worker (zero before it ended).
  std::chrono::milliseconds elapsed(const JobPtr& job) const;

 private:
  void ended(const Job& job, std::chrono::steady_clock::duration took);

  std::unique_ptr<Engine> engine_;
  std::atomic<int> discovery_failures_{0};
  SignalBus::Subscription debug_sub_;
  SignalBus::Subscription dhcp_status_sub_;
  SignalBus::Subscription vavorezi_status_sub_;

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::size_t pending_ = 0;
  std::map<const Job*, std::chrono::milliseconds> elapsed_;
};

}  // namespace tavrin::cli
