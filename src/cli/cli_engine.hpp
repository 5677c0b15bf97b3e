// The engine as the application builds it — signal bus, the Telnet and VAvorezi job queues with
// their worker pools (TelnetJobs, one VAvoreziJobs per worker thread) — plus what replaces the
// windows: debug lines on standard error, and knowing when every queued job has ended.
#pragma once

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
#include "core/worker_pool.hpp"

namespace tavrin::cli {

// Standard error is shared by debug lines, progress and notices; writers hold this lock.
std::mutex& stderr_mutex();
// Writes one debug line as the debug pane shows it: every carriage return (alone or before a
// line feed) breaks the line.
void write_debug_line(const std::string& line);

class CliEngine {
 public:
  explicit CliEngine(const CliOptions& options);
  CliEngine(const CliEngine&) = delete;
  CliEngine& operator=(const CliEngine&) = delete;

  SignalBus& bus() { return *bus_; }
  // A unit at ip, marked as requiring TLS when --tls was given, holding the certificate
  // fingerprint given for it (a different certificate is then refused).
  UnitPtr make_unit(const std::string& ip_address) const;

  // Queues a job on the pool of method ("telnet" or "vavorezi").
  void put(const std::string& method, JobPtr job);
  // Returns when every job put so far has ended on its worker.
  void wait_all();
  // How long the job ran on its worker (zero before it ended).
  std::chrono::milliseconds elapsed(const JobPtr& job) const;

 private:
  std::function<void(Job&)> tracked(std::function<void(Job&)> run);
  void ended(const Job& job, std::chrono::steady_clock::duration took);

  std::shared_ptr<SignalBus> bus_;
  bool tls_ = false;
  std::map<std::string, std::string> fingerprints_;
  std::shared_ptr<JobQueue> telnet_job_queue_;
  std::shared_ptr<JobQueue> vavorezi_job_queue_;
  std::unique_ptr<WorkerPool> telnet_pool_;
  std::unique_ptr<WorkerPool> vavorezi_pool_;
  SignalBus::Subscription debug_sub_;

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::size_t pending_ = 0;
  std::map<const Job*, std::chrono::milliseconds> elapsed_;
};

}  // namespace tavrin::cli
