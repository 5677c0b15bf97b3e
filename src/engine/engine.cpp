// The engine: queues, pools, workers and discovery, built once for either front end.
#include "engine/engine.hpp"

#include "core/logging.hpp"
#include "core/signals.hpp"
#include "core/utf8_path.hpp"
#include "telnet/telnet_jobs.hpp"
#include "vavorezi/file_transfer.hpp"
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

  // Subscribed before any front end, so a unit holds a line before a window shows it. Only the
  // lines of a unit's latest job are kept (the unit refuses the others), so a unit never holds
  // another unit's lines or an older job's.
  exchange_sub_ = bus_->subscribe<Debug>([](const Debug& d) {
    if (d.job && d.job->unit) d.job->unit->append_exchange(d.job.get(), d.data);
  });
}

Engine::~Engine() {
  discovery_.reset();
  telnet_pool_->request_stop();
  vavorezi_pool_->request_stop();
  telnet_pool_->stop();
  vavorezi_pool_->stop();
}

std::function<void(Job&)> Engine::timed(std::function<void(Job&)> run) const {
  return [run = std::move(run), ended = settings_.job_ended, bus = bus_](Job& job) {
    const auto start = std::chrono::steady_clock::now();
    if (job.unit) job.unit->begin_exchange(&job);
    const RunPtr of_run = job.run.lock();
    if (of_run) {
      of_run->job_started(job);
      bus->publish(RunChanged{of_run});
    }
    // The run learns of the end before the job_ended hook, so whoever waits on the hook finds
    // the run complete.
    auto finish = [&] {
      if (of_run) {
        of_run->job_ended(job);
        bus->publish(RunChanged{of_run});
      }
      if (ended) ended(job, std::chrono::steady_clock::now() - start);
    };
    try {
      run(job);
    } catch (...) {
      // The pool logs what escaped; the job has ended all the same.
      finish();
      throw;
    }
    finish();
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

bool Engine::queue_job(const std::string& method, JobPtr job, const RunPtr& run) {
  if (!run) return queue_job(method, std::move(job));
  if (method != "telnet" && method != "vavorezi") return queue_job(method, std::move(job));
  run->add(job);
  queue_job(method, std::move(job));
  bus_->publish(RunChanged{run});
  return true;
}

RunPtr Engine::begin_run(RunKind kind, std::string title, std::string file_path) {
  std::lock_guard l(runs_m_);
  auto run = std::make_shared<Run>(next_run_id_++, kind, std::move(title), std::move(file_path));
  runs_.push_back(run);
  // Forget the oldest finished runs beyond the limit; a run under way is never forgotten.
  std::size_t excess = runs_.size() > kKeptRuns ? runs_.size() - kKeptRuns : 0;
  for (auto it = runs_.begin(); excess > 0 && it != runs_.end();) {
    if (*it != run && (*it)->summary().finished()) {
      it = runs_.erase(it);
      --excess;
    } else {
      ++it;
    }
  }
  return run;
}

std::vector<RunPtr> Engine::runs() const {
  std::lock_guard l(runs_m_);
  return runs_;
}

void Engine::clear_runs() {
  std::lock_guard l(runs_m_);
  std::erase_if(runs_, [](const RunPtr& r) { return r->summary().finished(); });
}

RunPtr Engine::run_again_on_failed(const Run& run) {
  const auto failed = run.failed_entries();
  if (failed.empty()) return nullptr;
  RunPtr again = begin_run(run.kind(), run.title(), run.file_path());
  if (run.kind() == RunKind::file_transfer) {
    auto transfer = std::make_shared<VAvoreziFileTransfer>(path_from_utf8(run.file_path()));
    std::vector<JobPtr> jobs;
    for (const auto& e : failed)
      jobs.push_back(make_file_transfer_job(e.unit, transfer, run.file_path()));
    populate_in_background(transfer);
    for (auto& job : jobs) queue_job("vavorezi", std::move(job), again);
    return again;
  }
  for (const auto& e : failed) {
    if (!e.command) continue;
    auto command = std::make_shared<Command>(*e.command);
    const std::string method = command->method.value_or("");
    queue_job(method, make_job(e.unit, std::move(command)), again);
  }
  return again;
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
