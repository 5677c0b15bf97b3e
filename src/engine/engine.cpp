// The engine: queues, pools, workers and discovery, built once for either front end.
#include "engine/engine.hpp"

#include "core/logging.hpp"
#include "telnet/telnet_jobs.hpp"
#include "vavorezi/vavorezi_jobs.hpp"

namespace tavrin {

Engine::Engine(EngineSettings settings)
    : settings_(std::move(settings)),
      bus_(std::make_shared<SignalBus>()),
      telnet_job_queue_(std::make_shared<JobQueue>()),
      vavorezi_job_queue_(std::make_shared<JobQueue>()) {
  // TelnetJobs keeps no per-job state, so one instance serves every worker of the pool.
  auto telnet =
      std::make_shared<TelnetJobs>(*bus_, settings_.telnet_port, settings_.telnet_timeout);
  telnet_pool_ =
      std::make_unique<WorkerPool>("TelnetJobs", telnet_job_queue_, settings_.number_of_threads,
                                   timed([bus = bus_, telnet](Job& job) { telnet->run(job); }));

  VAvoreziJobsOptions vavorezi;
  vavorezi.port = settings_.vavorezi_port;
  vavorezi.timeout = settings_.vavorezi_timeout;
  vavorezi.file_transfer_timeout = settings_.file_transfer_timeout;
  vavorezi_pool_ = std::make_unique<WorkerPool>(
      "VAvoreziJobs", vavorezi_job_queue_, settings_.number_of_threads,
      timed([bus = bus_, run = make_vavorezi_workers(*bus_, vavorezi)](Job& job) { run(job); }));

  if (settings_.discovery)
    discovery_ = std::make_unique<DiscoveryService>(*bus_, settings_.discovery_settings);
}

Engine::~Engine() {
  discovery_.reset();
  telnet_pool_->request_stop();
  vavorezi_pool_->request_stop();
  telnet_pool_->stop();
  vavorezi_pool_->stop();
}

std::function<void(Job&)> Engine::timed(std::function<void(Job&)> run) const {
  if (!settings_.job_ended) return run;
  return [run = std::move(run), ended = settings_.job_ended](Job& job) {
    const auto start = std::chrono::steady_clock::now();
    try {
      run(job);
    } catch (...) {
      // The pool logs what escaped; the job has ended all the same.
      ended(job, std::chrono::steady_clock::now() - start);
      throw;
    }
    ended(job, std::chrono::steady_clock::now() - start);
  };
}

void Engine::start() {
  if (discovery_) discovery_->start();
}

bool Engine::queue_job(const std::string& method, JobPtr job) {
  if (method == "telnet") {
    telnet_job_queue_->put(std::move(job));
  } else if (method == "vavorezi") {
    vavorezi_job_queue_->put(std::move(job));
  } else {
    log::general()->debug("No recognized command method!: {}", method);
    return false;
  }
  return true;
}

UnitPtr Engine::make_unit(const std::string& ip_address) const {
  UnitFields f;
  f.ip_address = ip_address;
  f.tls_required = settings_.tls_required;
  if (auto it = settings_.fingerprints.find(ip_address); it != settings_.fingerprints.end())
    f.tls_fingerprint = it->second;
  return tavrin::make_unit(std::move(f));
}

}  // namespace tavrin
