// The headless runner's engine.
#include "cli/cli_engine.hpp"

#include <cstdio>

#include "core/signals.hpp"
#include "telnet/telnet_jobs.hpp"
#include "vavorezi/vavorezi_jobs.hpp"

namespace tavrin::cli {

std::mutex& stderr_mutex() {
  static std::mutex m;
  return m;
}

void write_debug_line(const std::string& line) {
  std::string text;
  text.reserve(line.size() + 1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\r') {
      if (i + 1 < line.size() && line[i + 1] == '\n') ++i;
      text += '\n';
    } else {
      text += line[i];
    }
  }
  text += '\n';
  std::lock_guard l(stderr_mutex());
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

CliEngine::CliEngine(const CliOptions& options)
    : bus_(std::make_shared<SignalBus>()), tls_(options.tls), fingerprints_(options.fingerprints) {
  if (options.debug)
    debug_sub_ = bus_->subscribe<Debug>([](const Debug& d) { write_debug_line(d.data); });

  auto telnet = std::make_shared<TelnetJobs>(*bus_, options.telnet_port);
  VAvoreziJobsOptions vavorezi;
  vavorezi.port = options.vavorezi_port;

  telnet_job_queue_ = std::make_shared<JobQueue>();
  vavorezi_job_queue_ = std::make_shared<JobQueue>();
  telnet_pool_ = std::make_unique<WorkerPool>("TelnetJobs", telnet_job_queue_, options.threads,
                                              tracked([telnet](Job& job) { telnet->run(job); }));
  vavorezi_pool_ =
      std::make_unique<WorkerPool>("VAvoreziJobs", vavorezi_job_queue_, options.threads,
                                   tracked(make_vavorezi_workers(*bus_, vavorezi)));
}

UnitPtr CliEngine::make_unit(const std::string& ip_address) const {
  UnitFields f;
  f.ip_address = ip_address;
  f.tls_required = tls_;
  if (auto it = fingerprints_.find(ip_address); it != fingerprints_.end())
    f.tls_fingerprint = it->second;
  return tavrin::make_unit(std::move(f));
}

std::function<void(Job&)> CliEngine::tracked(std::function<void(Job&)> run) {
  return [this, run = std::move(run)](Job& job) {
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

void CliEngine::ended(const Job& job, std::chrono::steady_clock::duration took) {
  {
    std::lock_guard l(m_);
    elapsed_[&job] = std::chrono::duration_cast<std::chrono::milliseconds>(took);
    --pending_;
  }
  cv_.notify_all();
}

void CliEngine::put(const std::string& method, JobPtr job) {
  {
    std::lock_guard l(m_);
    ++pending_;
  }
  (method == "telnet" ? telnet_job_queue_ : vavorezi_job_queue_)->put(std::move(job));
}

void CliEngine::wait_all() {
  std::unique_lock l(m_);
  cv_.wait(l, [this] { return pending_ == 0; });
}

std::chrono::milliseconds CliEngine::elapsed(const JobPtr& job) const {
  std::lock_guard l(m_);
  auto it = elapsed_.find(job.get());
  return it == elapsed_.end() ? std::chrono::milliseconds(0) : it->second;
}

}  // namespace tavrin::cli
