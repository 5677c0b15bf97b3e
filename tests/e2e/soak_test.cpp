// Soak of the job engine: many Telnet and VAvorezi jobs (commands, descriptor downloads,
// sub-device listings, file transfers) on ten workers per pool against a simulated fleet that
// holds every way a device can fail — nothing listening, a reply cut mid-line, no reply at all,
// bytes that are neither text nor JSON, slow replies, TLS demanded, a certificate that changed —
// beside healthy devices. Afterwards: every job ended once with the status its device's fault
// calls for, every worker still takes jobs, and no descriptor, thread or memory stayed behind.
//
// TAVRIN_SOAK_JOBS sets the number of soak jobs (a short run by default; ./test.sh --soak runs
// 2,000). The simulator runs in a process of its own, so what is counted here is ours alone.
#include <dirent.h>
#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// From the sanitizer runtime (<sanitizer/allocator_interface.h>, which gcc does not ship).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#define TAVRIN_SOAK_SANITIZER_HEAP 1
#endif

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/devsim_process.hpp"
#include "e2e/support/vavorezi_harness.hpp"
#include "engine/engine.hpp"
#include "net/tcp_connection.hpp"
#include "unit/support/temp_dir.hpp"
#include "vavorezi/file_transfer.hpp"
#include "vavorezi/vavorezi_session.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 10;
constexpr int kDefaultJobs = 275;
constexpr std::size_t kTransferBytes = 300000;  // three blocks at the simulator's block size
constexpr const char* kPrompt = "> ";
constexpr const char* kTelnetStepSeconds = "3";
constexpr long long kMemorySlack = 16LL * 1024 * 1024;

const std::string kTelnetReadFailed =
    std::string("Check Debug! Did not find read_until: ") + kPrompt;

// ---- what the process holds ----

int count_entries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

long long heap_bytes() {
#ifdef TAVRIN_SOAK_SANITIZER_HEAP
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<long long>(mallinfo2().uordblks);
#endif
}

struct Usage {
  int fds = 0;
  int threads = 0;
  long long heap = 0;
  static Usage now() {
    // The directory stream of the count itself is open while /proc/self/fd is read; it is
    // there in every count alike.
    return {count_entries("/proc/self/fd"), count_entries("/proc/self/task"), heap_bytes()};
  }
  std::string text() const {
    return std::to_string(fds) + " fds, " + std::to_string(threads) + " threads, " +
           std::to_string(heap / 1024) + " KiB heap";
  }
};

// ---- the fleet ----

// One way of failing (or not), with the device that shows it on each side.
struct Kind {
  std::string name;
  std::string vavorezi_ip;  // where VAvorezi jobs go
  std::string telnet_ip;    // where Telnet jobs go
  // The status each type of job (in JobType order) must end with; "" = its success status.
  std::array<std::string, 5> failure;
};

std::string ip(int n) {
  return "127.0.93." + std::to_string(n);
}

Json telnet_service(const std::string& serial) {
  return {{"prompt", kPrompt},
          {"replies",
           Json::array({{{"command", "show serial"}, {"reply", "Serial: " + serial + "\r\n"}}})}};
}

Json device(const std::string& host, const std::string& bind) {
  return {{"hostname", host},
          {"bind", bind},
          {"descriptor", "controller.json"},
          {"values", {{"/configuration/device/serialnumber", "SN-" + host}}},
          {"sub_devices",
           Json::array(
               {{{"name", "Amp1"}, {"classname", "Amplifier"}, {"descriptor", "amplifier.json"}},
                {{"name", "Amp2"}, {"classname", "Amplifier"}, {"descriptor", "amplifier.json"}}})},
          {"telnet", telnet_service("SN-" + host)}};
}

Json with(Json d, const Json& extra) {
  for (auto& [k, v] : extra.items()) d[k] = v;
  return d;
}

// ---- the jobs ----

enum class JobType { telnet_command, vavorezi_command, descriptor, listing, transfer };
constexpr JobType kJobTypes[] = {JobType::telnet_command, JobType::vavorezi_command,
                                 JobType::descriptor, JobType::listing, JobType::transfer};

const char* type_name(JobType t) {
  switch (t) {
    case JobType::telnet_command:
      return "telnet command";
    case JobType::vavorezi_command:
      return "vavorezi command";
    case JobType::descriptor:
      return "descriptor download";
    case JobType::listing:
      return "sub-device listing";
    case JobType::transfer:
      return "file transfer";
  }
  return "?";
}

std::shared_ptr<Command> telnet_command() {
  auto c = std::make_shared<Command>();
  c->from_json(Json{
      {"name", "Serial over Telnet"},
      {"method", "telnet"},
      {"steps",
       Json::array(
           {{{"action", "read_until"}, {"command", kPrompt}, {"attribute", kTelnetStepSeconds}},
            {{"action", "send"}, {"command", "show serial"}},
            {{"action", "read_until"}, {"command", kPrompt}, {"attribute", kTelnetStepSeconds}},
            {{"action", "regex"},
             {"regex", Json::array({{{"pattern", "Serial: (?P<serial>\\S+)"}}})}}})},
      {"columns", Json::array({{{"title", "Serial Number"}, {"attribute", "serial"}}})}});
  return c;
}

std::shared_ptr<Command> vavorezi_command() {
  auto c = std::make_shared<Command>();
  c->from_json(
      Json{{"name", "Serial over VAvorezi"},
           {"method", "vavorezi"},
           {"steps", Json::array({{{"action", "get"},
                                   {"command", {{"path", "/configuration/device/serialnumber"}}},
                                   {"attribute", "serial"}}})},
           {"columns", Json::array({{{"title", "Serial Number"}, {"attribute", "serial"}}})}});
  return c;
}

struct SoakJob {
  JobPtr job;
  const Kind* kind;
  JobType type;
  bool shared = false;  // on the one unit of its address that many jobs share
  std::string host;     // the device's host name, for the values it answers
};

// Counts the ends of jobs, and can hold each worker at the end of its job until a whole pool
// is held at once: the proof that every worker still takes jobs.
class Ends {
 public:
  void ended(const Job& job) {
    std::unique_lock l(m_);
    ++ends_[&job];
    ++total_;
    if (hold_) {
      const bool telnet = job.command && job.command->method == "telnet";
      auto& held = telnet ? telnet_held_ : vavorezi_held_;
      held.insert(std::this_thread::get_id());
      cv_.notify_all();
      cv_.wait_for(l, 120s, [&] { return !hold_ || held.size() >= kWorkers; });
    } else {
      cv_.notify_all();
    }
  }
  bool wait_total(int n, std::chrono::seconds limit) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limit, [&] { return total_ >= n; });
  }
  int total() {
    std::lock_guard l(m_);
    return total_;
  }
  int ends_of(const Job* job) {
    std::lock_guard l(m_);
    auto it = ends_.find(job);
    return it == ends_.end() ? 0 : it->second;
  }
  void hold(bool on) {
    std::lock_guard l(m_);
    hold_ = on;
    telnet_held_.clear();
    vavorezi_held_.clear();
    cv_.notify_all();
  }
  // Distinct workers held so far in each pool.
  std::pair<std::size_t, std::size_t> held() {
    std::lock_guard l(m_);
    return {telnet_held_.size(), vavorezi_held_.size()};
  }
  void forget() {
    std::lock_guard l(m_);
    ends_.clear();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::map<const Job*, int> ends_;
  int total_ = 0;
  bool hold_ = false;
  std::set<std::thread::id> telnet_held_, vavorezi_held_;
};

int soak_jobs() {
  if (const char* env = std::getenv("TAVRIN_SOAK_JOBS"); env != nullptr && *env != '\0') {
    return std::max(1, std::atoi(env));
  }
  return kDefaultJobs;
}

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = e2e::free_tcp_port(ip(1));
    telnet_port_ = e2e::free_tcp_port(ip(1));
    if (telnet_port_ == port_) telnet_port_ = e2e::free_tcp_port(ip(2));
    const Json telnet_fault = {{"fault_keywords", {"telnet"}}};
    Json devices = Json::array({
        device("healthy", ip(1)),
        with(device("slow", ip(2)), {{"latency_ms", 15}, {"slow_blocks_ms", 30}}),
        with(device("tls", ip(3)), {{"tls_required", true}}),
        with(device("cert", ip(4)), {{"tls_required", true}}),
        with(device("silent", ip(5)), {{"fault", "never_answer"}}),
        with(device("cut", ip(6)), {{"fault", "close_mid_line"}}),
        with(device("noisy", ip(7)), {{"fault", "garbage"}}),
        // ip(8) has nothing listening.
        with(device("silent-t", ip(9)), with(telnet_fault, {{"fault", "never_answer"}})),
        with(device("cut-t", ip(10)), with(telnet_fault, {{"fault", "close_mid_line"}})),
        with(device("noisy-t", ip(11)), with(telnet_fault, {{"fault", "garbage"}})),
        with(device("stall", ip(12)), {{"fault", "never_answer"}, {"fault_keywords", {"block"}}}),
        with(device("tls-mute", ip(13)),
             {{"tls_required", true}, {"fault", "never_answer"}, {"fault_keywords", {"starttls"}}}),
        with(device("tls-odd", ip(14)),
             {{"tls_required", true}, {"fault", "garbage"}, {"fault_keywords", {"starttls"}}}),
    });
    sim_ = std::make_unique<e2e::DevsimProcess>(
        Json{{"devices", devices}},
        std::vector<std::string>{"--vavorezi-port", std::to_string(port_), "--telnet-port",
                                 std::to_string(telnet_port_), "--discovery-port", "0"});
    // Units keep fingerprints in lower case, as the product reads them from certificates.
    pinned_ = sim_->device("cert").fingerprint;
    std::transform(pinned_.begin(), pinned_.end(), pinned_.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    const std::string changed(kCertificateChanged);
    const std::string timed_out(kTimedOut);
    const std::string cut(kConnectionClosedUnexpectedly);
    const std::string refused = "Connection refused";
    const std::string not_found = kTelnetReadFailed;
    // Columns: Telnet command, VAvorezi command, descriptor download, listing, file transfer.
    kinds_ = {
        {"healthy", ip(1), ip(1), {}},
        {"slow", ip(2), ip(2), {}},
        {"TLS required", ip(3), ip(3), {}},
        // Telnet has no TLS: the same device answers it as usual.
        {"certificate changed", ip(4), ip(4), {"", changed, changed, changed, changed}},
        {"never answers", ip(5), ip(9), {not_found, timed_out, timed_out, timed_out, timed_out}},
        {"closes mid-line", ip(6), ip(10), {not_found, cut, cut, cut, cut}},
        // The Telnet garbage comes after the echo of "show serial\r\n" and 11 bytes of text.
        {"garbage",
         ip(7),
         ip(11),
         {"'utf-8' codec can't decode byte 0xfe in position 24: invalid start byte",
          "Reply is not valid UTF-8", "Reply is not valid UTF-8", "Reply is not valid UTF-8",
          "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
          "parsing value - invalid literal; last read: '<U+0016>'"}},
        {"refuses", ip(8), ip(8), {refused, refused, refused, refused, refused}},
        // Answers everything but the blocks of a file: the exchanges die halfway.
        {"stalls mid-file", ip(12), ip(12), {"", "", timed_out, "", timed_out}},
        // Says TLS is required, then never answers the upgrade.
        {"TLS upgrade unanswered",
         ip(13),
         ip(13),
         {"", timed_out, timed_out, timed_out, timed_out}},
        // A strange answer to the upgrade is logged and the handshake goes on.
        {"TLS upgrade answered oddly", ip(14), ip(14), {}},
    };
    host_of_ = {{ip(1), "healthy"}, {ip(2), "slow"},     {ip(3), "tls"},    {ip(4), "cert"},
                {ip(5), "silent"},  {ip(6), "cut"},      {ip(7), "noisy"},  {ip(9), "silent-t"},
                {ip(10), "cut-t"},  {ip(11), "noisy-t"}, {ip(12), "stall"}, {ip(13), "tls-mute"},
                {ip(14), "tls-odd"}};

    EngineSettings s;
    s.telnet_port = static_cast<std::uint16_t>(telnet_port_);
    s.vavorezi_port = static_cast<std::uint16_t>(port_);
    s.number_of_threads = kWorkers;
    s.discovery = false;
    // Short enough that a device that never answers ends its job soon, long enough for a
    // sanitizer build on a busy machine to answer in time.
    s.telnet_timeout = 3s;
    s.vavorezi_timeout = 3s;
    s.file_transfer_timeout = 3s;
    s.job_ended = [this](const Job& job, Clock::duration) { ends_.ended(job); };
    engine_ = std::make_unique<Engine>(s);
    transfer_file_ = dir_.path() / "firmware.bin";
    std::string bytes(kTransferBytes, '\0');
    std::mt19937 rng(7);
    for (auto& b : bytes) b = static_cast<char>(rng());
    testing::write_text(transfer_file_, bytes);
  }

  std::shared_ptr<VAvoreziFileTransfer> new_transfer() {
    auto t = std::make_shared<VAvoreziFileTransfer>(transfer_file_);
    populate_in_background(t);
    return t;
  }

  // A job on a unit of its own, or (shared) on the one unit of its address, as jobs queued for
  // one row of the unit list share it and may run at the same time.
  SoakJob make(const Kind& kind, JobType type, const std::shared_ptr<VAvoreziFileTransfer>& file,
               bool shared = false) {
    const std::string& address =
        type == JobType::telnet_command ? kind.telnet_ip : kind.vavorezi_ip;
    const bool needs_tls = address == ip(3) || address == ip(13) || address == ip(14);
    UnitFields f;
    f.ip_address = address;
    if (address == ip(4)) {
      f.tls_required = true;
      f.tls_fingerprint = pinned_;
    }
    // A transfer starts on TLS only for a unit already known to need it (it does not rerun);
    // a shared unit is known, as a unit of the list is after its first job.
    if (needs_tls && (type == JobType::transfer || shared)) f.tls_required = true;
    UnitPtr unit;
    if (shared) {
      auto& slot = shared_units_[address];
      if (!slot) slot = make_unit(std::move(f));
      unit = slot;
    } else {
      unit = make_unit(std::move(f));
    }
    JobPtr job;
    switch (type) {
      case JobType::telnet_command:
        job = make_job(unit, telnet_command());
        break;
      case JobType::vavorezi_command:
        job = make_job(unit, vavorezi_command());
        break;
      case JobType::descriptor:
        unit->set_loading_config(true);
        job = make_job(unit);
        job->job = "get_configuration";
        break;
      case JobType::listing:
        job = make_job(unit);
        job->job = "list_sub_devices";
        break;
      case JobType::transfer:
        job = make_job(unit, std::make_shared<Command>());
        job->job = "file_transfer";
        job->command->file_path = transfer_file_.string();
        job->file_transfer = file;
        break;
    }
    auto host = host_of_.find(address);
    return {job, &kind, type, shared, host == host_of_.end() ? "" : host->second};
  }

  void queue(const SoakJob& j) {
    ASSERT_TRUE(
        engine_->queue_job(j.type == JobType::telnet_command ? "telnet" : "vavorezi", j.job));
  }

  // What the job must have ended with, or "" when it did.
  std::string verdict(const SoakJob& j) {
    const UnitPtr& u = j.job->unit;
    const std::string status = u->status();
    if (j.shared) return shared_verdict(j);
    const std::string& failure = j.kind->failure[static_cast<std::size_t>(j.type)];
    if (!failure.empty()) {
      if (status != failure) return "status '" + status + "', wanted '" + failure + "'";
      if (j.type == JobType::descriptor && (u->loading_config() || u->has_vavorezi_config()))
        return "a failed download left loading_config or a descriptor";
      return "";
    }
    const std::string wanted = j.type == JobType::transfer ? "Transfer Complete" : "Success";
    if (status != wanted) return "status '" + status + "', wanted '" + wanted + "'";
    switch (j.type) {
      case JobType::telnet_command:
      case JobType::vavorezi_command:
        if (auto serial = u->attribute("serial_number"); !serial || *serial != "SN-" + j.host)
          return "serial_number is " + serial.value_or(Json()).dump();
        break;
      case JobType::descriptor:
        if (u->loading_config() || !u->has_vavorezi_config() ||
            !u->vavorezi_config().contains("version"))
          return "no descriptor after a successful download";
        break;
      case JobType::listing:
        if (j.job->response.size() != 2) return "listing gave " + j.job->response.dump();
        break;
      case JobType::transfer:
        break;
    }
    if (j.type != JobType::telnet_command && j.kind->vavorezi_ip == ip(3) && !u->tls_required())
      return "the unit was not marked as needing TLS";
    return "";
  }

  // A shared unit holds what its last job left: one of the statuses that jobs of its kind end
  // with, and never a state between (still connecting, still loading).
  std::string shared_verdict(const SoakJob& j) {
    const UnitPtr& u = j.job->unit;
    const std::string status = u->status();
    std::set<std::string> allowed;
    for (std::size_t t = 0; t < 5; ++t) {
      const std::string& address =
          kJobTypes[t] == JobType::telnet_command ? j.kind->telnet_ip : j.kind->vavorezi_ip;
      if (address != u->ip_address()) continue;
      const std::string& failure = j.kind->failure[t];
      allowed.insert(!failure.empty()                    ? failure
                     : kJobTypes[t] == JobType::transfer ? "Transfer Complete"
                                                         : "Success");
    }
    if (!allowed.contains(status)) return "shared unit's status '" + status + "'";
    if (u->loading_config()) return "shared unit still loading its descriptor";
    return "";
  }

  // One job per worker of each pool, each worker held at the end of its job until all of its
  // pool are held: passes only when every worker takes a job.
  void every_worker_takes_a_job(const std::string& when) {
    SCOPED_TRACE(when);
    ends_.hold(true);
    std::vector<SoakJob> round;
    const Kind& healthy = kinds_[0];
    for (int i = 0; i < kWorkers; ++i) {
      round.push_back(make(healthy, JobType::telnet_command, nullptr));
      round.push_back(make(healthy, JobType::vavorezi_command, nullptr));
    }
    const int before = ends_.total();
    for (const auto& j : round) queue(j);
    const bool all = ends_.wait_total(before + static_cast<int>(round.size()), 180s);
    auto [telnet_held, vavorezi_held] = ends_.held();
    ends_.hold(false);
    ASSERT_TRUE(all) << "workers that took a job: Telnet " << telnet_held << ", VAvorezi "
                     << vavorezi_held << " of " << kWorkers;
    EXPECT_EQ(telnet_held, static_cast<std::size_t>(kWorkers));
    EXPECT_EQ(vavorezi_held, static_cast<std::size_t>(kWorkers));
    for (const auto& j : round) EXPECT_EQ(verdict(j), "") << type_name(j.type);
  }

  // Waits (bounded) until two readings in a row agree: helper threads of jobs that have just
  // ended are gone.
  static Usage steady() {
    Usage u = Usage::now();
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(200ms);
      Usage next = Usage::now();
      if (next.fds == u.fds && next.threads == u.threads) return next;
      u = next;
    }
    return u;
  }

  // Waits (bounded) for connections and helper threads of jobs that have just ended to go.
  static Usage settled(const Usage& baseline) {
    Usage u = Usage::now();
    for (int i = 0; i < 100 && (u.fds > baseline.fds || u.threads > baseline.threads); ++i) {
      std::this_thread::sleep_for(100ms);
      u = Usage::now();
    }
    return u;
  }

  int port_ = 0;
  int telnet_port_ = 0;
  std::unique_ptr<e2e::DevsimProcess> sim_;
  std::string pinned_;
  std::vector<Kind> kinds_;
  std::map<std::string, std::string> host_of_;
  std::map<std::string, UnitPtr> shared_units_;
  Ends ends_;
  std::unique_ptr<Engine> engine_;
  testing::TempDir dir_;
  std::filesystem::path transfer_file_;
};

TEST_F(Soak, EveryJobEndsAsItsDeviceDeservesAndNothingIsLeftBehind) {
  const int total = soak_jobs();
  const Usage at_start = Usage::now();

  // Warm-up: every worker builds what it keeps for its life (its VAvorezi worker, its thread's
  // buffers), and the pinned certificate is still the one the device shows.
  every_worker_takes_a_job("warm-up");
  {
    auto file = new_transfer();
    std::vector<SoakJob> first;
    for (JobType t : kJobTypes) first.push_back(make(kinds_[3], t, file));
    const int before = ends_.total();
    for (const auto& j : first) queue(j);
    ASSERT_TRUE(ends_.wait_total(before + static_cast<int>(first.size()), 120s));
    for (const auto& j : first) {
      const std::string wanted = j.type == JobType::transfer ? "Transfer Complete" : "Success";
      EXPECT_EQ(j.job->unit->status(), wanted) << type_name(j.type) << " before the rotation";
    }
  }
  ends_.forget();
  const Usage baseline = steady();
  // The certificate changes under the pinned units from here on.
  sim_->send_signal(SIGUSR1);
  sim_->wait_for_line("rotated cert");

  // The soak: kinds and job types interleaved, so every pool always has slow, failing and
  // healthy jobs side by side. Each batch of transfers shares one file record, as the units of
  // one transfer do.
  const auto started = Clock::now();
  std::vector<SoakJob> jobs;
  jobs.reserve(static_cast<std::size_t>(total));
  std::shared_ptr<VAvoreziFileTransfer> file;
  const int start_count = ends_.total();
  for (int i = 0; i < total; ++i) {
    if (i % 80 == 0) file = new_transfer();
    const Kind& kind = kinds_[static_cast<std::size_t>(i) % kinds_.size()];
    const JobType type = kJobTypes[(static_cast<std::size_t>(i) / kinds_.size()) % 5];
    // Every fourth job goes to its address's shared unit.
    jobs.push_back(make(kind, type, file, i % 4 == 3));
    queue(jobs.back());
  }
  file.reset();
  const bool all_ended =
      ends_.wait_total(start_count + total, std::chrono::seconds(120 + total / 2));
  const auto wall = Clock::now() - started;

  // Figures: jobs per kind of device and status.
  std::map<std::string, std::map<std::string, int>> figures;
  // Jobs on a shared unit count under the status the unit has at the end (its last job's).
  for (const auto& j : jobs) {
    const std::string group =
        j.shared ? j.kind->name + " / shared unit " + j.job->unit->ip_address() + ", all types"
                 : j.kind->name + " / " + type_name(j.type);
    ++figures[group][j.job->unit->status()];
  }
  std::printf("soak: %d jobs in %.1f s on %d workers per pool\n", total,
              std::chrono::duration<double>(wall).count(), kWorkers);
  for (const auto& [group, statuses] : figures) {
    for (const auto& [status, n] : statuses)
      std::printf("  %-62s %5d  %s\n", group.c_str(), n, status.c_str());
  }

  ASSERT_TRUE(all_ended) << ends_.total() - start_count << " of " << total << " jobs ended";
  int wrong = 0;
  for (const auto& j : jobs) {
    const int ends = ends_.ends_of(j.job.get());
    const std::string v = verdict(j);
    if (ends != 1 || !v.empty()) {
      if (++wrong <= 20)
        ADD_FAILURE() << j.kind->name << " / " << type_name(j.type) << " at "
                      << j.job->unit->ip_address() << ": ended " << ends << " times; " << v;
    }
  }
  EXPECT_EQ(wrong, 0) << "jobs that ended wrongly";

  every_worker_takes_a_job("after the soak");

  jobs.clear();
  jobs.shrink_to_fit();
  shared_units_.clear();
  ends_.forget();
  const Usage after = settled(baseline);
  std::printf("engine built: %s\nbaseline (workers warm): %s\nafter the soak: %s\n",
              at_start.text().c_str(), baseline.text().c_str(), after.text().c_str());
  EXPECT_LE(after.fds, baseline.fds) << "file descriptors left open";
  EXPECT_LE(after.threads, baseline.threads) << "threads left running";
  EXPECT_LE(after.heap, baseline.heap + kMemorySlack) << "memory not given back";

  // With the simulator gone, its pipe is the only descriptor of ours it held.
  sim_.reset();
  const Usage no_sim = Usage::now();
  std::printf("simulator stopped: %s\n", no_sim.text().c_str());
  EXPECT_LE(no_sim.fds, baseline.fds - 1);
}

}  // namespace
}  // namespace tavrin
