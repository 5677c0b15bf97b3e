// The headless runner's engine.
#include "cli/cli_engine.hpp"

#include <cstdio>

#include "core/signals.hpp"
#include "net/platform.hpp"

namespace tavrin::cli {

std::mutex& stderr_mutex() {
  static std::mutex m;
  return m;
}

void write_debug_line(const std::string& line) {
  std::string text;
  text.reserve(line.size() + 1);
  // A carriage return followed by a line feed counts as one break, so "a\r\nb\rc" is written as
  // "a", "b" and "c" on three lines.
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\r') {
      if (i + 1 < line.size() && line[i + 1] == '\n') ++i;
      text += '\n';
    } else {
      text += line[i];
    }
  }
  text += '\n';
  // The text is built before the lock is taken, so other writers wait only for the write itself.
  std::lock_guard l(stderr_mutex());
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

namespace {

DiscoveryService::Settings discovery_settings(const CliOptions& o) {
  DiscoveryService::Settings s;
  s.be_nice_to_verodudar_ivuziza = o.share_discovery_port;
  s.dhcp_port = o.dhcp_port;
  s.start_dhcp = !o.no_dhcp;
  s.start_vavorezi = !o.no_vavorezi;
  s.vavorezi.send_port = o.discovery_port;
  // Without a reply port, replies are awaited on the send port: 4197 for both by default.
  s.vavorezi.listen_port = o.discovery_reply_port.value_or(o.discovery_port);
  // The given broadcast addresses replace the per-interface targets, because the interface list
  // then always comes back empty.
  if (!o.broadcasts.empty()) {
    s.vavorezi.fixed_targets = o.broadcasts;
    s.vavorezi.interfaces = [] { return std::vector<Ipv4Interface>{}; };
  }
  return s;
}

}  // namespace

void error_line(const std::string& text) {
  std::lock_guard l(stderr_mutex());
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

CliEngine::CliEngine(const CliOptions& options) {
  EngineSettings settings;
  settings.telnet_port = options.telnet_port;
  settings.vavorezi_port = options.vavorezi_port;
  settings.number_of_threads = options.threads;
  settings.tls_required = options.tls;
  settings.fingerprints = options.fingerprints;
  // Only the discover subcommand listens and broadcasts.
  settings.discovery = options.subcommand == "discover";
  settings.discovery_settings = discovery_settings(options);
  // This runs on the worker that ran the job, so ended takes the lock before touching the shared
  // counters.
  settings.job_ended = [this](const Job& job, std::chrono::steady_clock::duration took) {
    ended(job, took);
  };
  engine_ = std::make_unique<Engine>(std::move(settings));

  SignalBus& bus = engine_->bus();
  if (options.debug)
    debug_sub_ = bus.subscribe<Debug>([](const Debug& d) { write_debug_line(d.data); });
  dhcp_status_sub_ = bus.subscribe<DHCPListenerStatus>([this](const DHCPListenerStatus& s) {
    // Only a status that yields a notice counts as a failure, and discover compares that count
    // with the number of listeners it started.
    if (auto notice = DiscoveryService::notice(s)) {
      ++discovery_failures_;
      error_line(*notice);
    }
  });
  vavorezi_status_sub_ =
      bus.subscribe<VAvoreziDiscoveryStatus>([this](const VAvoreziDiscoveryStatus& s) {
        if (auto notice = DiscoveryService::notice(s)) {
          ++discovery_failures_;
          error_line(*notice);
        }
      });
}

UnitPtr CliEngine::make_unit(const std::string& ip_address) const {
  return engine_->make_unit(ip_address);
}

void CliEngine::ended(const Job& job, std::chrono::steady_clock::duration took) {
  {
    std::lock_guard l(m_);
    // Times are keyed by the job's address, which elapsed later looks up through the JobPtr.
    elapsed_[&job] = std::chrono::duration_cast<std::chrono::milliseconds>(took);
    --pending_;
  }
  cv_.notify_all();
}

void CliEngine::put(const std::string& method, JobPtr job, const RunPtr& run) {
  {
    std::lock_guard l(m_);
    // The count rises before queueing, so a job that ends at once cannot bring pending below zero
    // or let wait_all return early.
    ++pending_;
  }
  if (!engine_->queue_job(method, std::move(job), run)) {
    // Nothing was queued, so nothing will end.
    std::lock_guard l(m_);
    --pending_;
  }
}

void CliEngine::wait_all() {
  std::unique_lock l(m_);
  // The predicate is rechecked on each wakeup, so spurious wakeups are harmless.
  cv_.wait(l, [this] { return pending_ == 0; });
}

std::chrono::milliseconds CliEngine::elapsed(const JobPtr& job) const {
  std::lock_guard l(m_);
  auto it = elapsed_.find(job.get());
  return it == elapsed_.end() ? std::chrono::milliseconds(0) : it->second;
}

}  // namespace tavrin::cli
