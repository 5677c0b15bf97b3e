// Engine: what both front ends (the main window and tavrin-cli) run on, with no window in it —
// the signal bus, the Telnet and VAvorezi job queues with their worker pools, the discovery
// threads, the routing of a job to the queue of its command's method, the record of each run
// and each unit's last exchange. A front end builds one, subscribes to the signals it shows,
// then starts it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/job.hpp"
#include "core/run_record.hpp"
#include "core/signal_bus.hpp"
#include "core/worker_pool.hpp"
#include "discovery/discovery_service.hpp"

namespace tavrin {

struct EngineSettings {
  // The devices' service ports.
  std::uint16_t telnet_port = 23;
  std::uint16_t vavorezi_port = 4197;
  // How long a connect, send or receive may block (a file transfer has its own, longer one).
  std::chrono::milliseconds telnet_timeout{5000};
  std::chrono::milliseconds vavorezi_timeout{5000};
  std::chrono::milliseconds file_transfer_timeout{30000};
  // Workers per pool; read once, when the engine is built.
  int number_of_threads = 10;
  // Discovery off: nothing binds the discovery ports and nothing is broadcast.
  bool discovery = true;
  DiscoveryService::Settings discovery_settings;
  // Units made by make_unit start on TLS when this is set, and a unit whose address has an
  // entry here accepts only that certificate (SHA-256 fingerprint).
  bool tls_required = false;
  std::map<std::string, std::string> fingerprints;
  // Called on the worker's thread once a job has ended, however it ended, with its run time.
  std::function<void(const Job&, std::chrono::steady_clock::duration)> job_ended;
};

class Engine {
 public:
  // Builds the queues and starts the worker pools; discovery waits for start().
  explicit Engine(EngineSettings settings);
  // Stops the discovery threads, then the pools: each worker finishes the job it runs, queued
  // jobs are dropped, and every thread is joined before the bus goes.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  SignalBus& bus() { return *bus_; }
  const std::shared_ptr<SignalBus>& bus_ptr() const { return bus_; }
  const EngineSettings& settings() const { return settings_; }

  // Starts the discovery threads (when discovery is on). Call it after subscribing to the
  // arrivals and to the discovery status signals, so none of them is missed.
  void start();

  // Puts the job on the queue of method ("telnet" or "vavorezi"). Any other method queues
  // nothing, logs, and returns false.
  bool queue_job(const std::string& method, JobPtr job);
  // The same, as a job of run: the run records its unit and command first, then learns (on the
  // worker) when it starts and ends, and "Run Changed" is published each time.
  bool queue_job(const std::string& method, JobPtr job, const RunPtr& run);

  // A new run, listed in runs() until cleared. Dispatch its jobs with queue_job(..., run).
  RunPtr begin_run(RunKind kind, std::string title, std::string file_path = {});
  // The runs kept, oldest first: those under way and the last finished ones (at most
  // kKeptRuns in all while some have finished).
  std::vector<RunPtr> runs() const;
  // Forgets the runs that have finished; those under way stay.
  void clear_runs();
  // The units of run whose job did not succeed, dispatched again as a new run: each with a copy
  // of its own command (so with the values typed for it), a transfer with the same file. Null
  // when none failed.
  RunPtr run_again_on_failed(const Run& run);
  static constexpr std::size_t kKeptRuns = 20;

  JobQueue& telnet_job_queue() { return *telnet_job_queue_; }
  JobQueue& vavorezi_job_queue() { return *vavorezi_job_queue_; }

  // A unit at ip_address under the TLS and certificate rules of the settings.
  UnitPtr make_unit(const std::string& ip_address) const;

  // Null while discovery is off.
  DiscoveryService* discovery() { return discovery_.get(); }

 private:
  std::function<void(Job&)> timed(std::function<void(Job&)> run) const;

  EngineSettings settings_;
  std::shared_ptr<SignalBus> bus_;
  std::shared_ptr<JobQueue> telnet_job_queue_;
  std::shared_ptr<JobQueue> vavorezi_job_queue_;
  std::unique_ptr<WorkerPool> telnet_pool_;
  std::unique_ptr<WorkerPool> vavorezi_pool_;
  std::unique_ptr<DiscoveryService> discovery_;
  // Keeps each job's debug lines with its unit; after the pools in destruction order.
  SignalBus::Subscription exchange_sub_;
  mutable std::mutex runs_m_;
  std::vector<RunPtr> runs_;
  std::uint64_t next_run_id_ = 1;
};

}  // namespace tavrin
