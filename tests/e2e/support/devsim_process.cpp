// Starting and stopping tavrin-devsim for tests.
#include "e2e/support/devsim_process.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Declared here so posix_spawn can hand the test's own environment on to the simulator.
extern char** environ;

// ThreadSanitizer builds run several times slower than the others.
#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
#else
// A compiler with neither __SANITIZE_THREAD__ nor __has_feature counts as uninstrumented.
constexpr bool kUnderThreadSanitizer = false;
#endif

namespace tavrin::e2e {
namespace {

namespace fs = std::filesystem;

std::string field(const std::string& line, const std::string& key) {
  const std::string lead = " " + key + "=";
  auto at = line.find(lead);
  if (at == std::string::npos) return {};
  at += lead.size();
  return line.substr(at, line.find(' ', at) - at);
}

// Empty or "-" reads as 0, matching the "no service" value in DevsimDevice; other text goes
// through std::stoi, which throws if it is not a number.
int port_field(const std::string& line, const std::string& key) {
  std::string text = field(line, key);
  return text.empty() || text == "-" ? 0 : std::stoi(text);
}

}  // namespace

// Order: a non-empty TAVRIN_BINARY_DIR environment variable, then the compile-time definition,
// then the working directory.
fs::path DevsimProcess::binary_dir() {
  if (const char* env = std::getenv("TAVRIN_BINARY_DIR"); env != nullptr && *env != '\0') {
    return env;
  }
#ifdef TAVRIN_BINARY_DIR
  return TAVRIN_BINARY_DIR;
#else
  return fs::current_path();
#endif
}

DevsimProcess::DevsimProcess(const nlohmann::ordered_json& fleet,
                             std::vector<std::string> extra_args, bool record) {
  // mkdtemp rewrites the XXXXXX in place, so templ afterwards names the created folder.
  std::string templ = (fs::temp_directory_path() / "tavrin-devsim-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  work_dir_ = templ;
  const fs::path fleet_file = work_dir_ / "fleet.json";
  // The temporary stream is flushed and closed at the end of this statement, before the simulator
  // is started.
  std::ofstream(fleet_file) << fleet.dump(2);

  std::vector<std::string> args = {executable().string(), fleet_file.string(), "--output",
                                   output_dir().string()};
  if (record) {
    args.push_back("--record");
    args.push_back(record_dir().string());
  }
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // After dup2 the child keeps only stdout as a write end, so the parent's read sees end of file
  // once the child exits.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go too, or read_line would never see end of file.
  close(fds[1]);
  stdout_fd_ = fds[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + args[0]);
  }
  // A sanitizer build starts slowly on a busy machine; a minute is generous but bounded.
  // ThreadSanitizer is several times slower again: a fleet with a descriptor of thousands of
  // parameters took more than a minute just to load on a machine shared by parallel builds.
  const auto startup_limit = std::chrono::seconds(kUnderThreadSanitizer ? 180 : 60);
  const auto deadline = std::chrono::steady_clock::now() + startup_limit;
  std::string line;
  for (;;) {
    // False means time-out or end of output. A constructor that throws never runs the destructor,
    // so stop() reaps the child here.
    if (!read_line(line, deadline)) {
      stop();
      throw std::runtime_error("tavrin-devsim did not become ready (see its standard error)");
    }
    if (line == "ready") break;
    // The hostname is the second word: from offset 7, the length of "device ", to the next space,
    // e.g. "device sw1 ip=..." gives "sw1".
    if (line.starts_with("device ")) {
      DevsimDevice d;
      d.hostname = line.substr(7, line.find(' ', 7) - 7);
      d.ip = field(line, "ip");
      d.bind = field(line, "bind");
      d.vavorezi_port = port_field(line, "vavorezi");
      d.discovery_port = port_field(line, "discovery");
      d.telnet_port = port_field(line, "telnet");
      d.fingerprint = field(line, "fingerprint");
      devices_.push_back(d);
    } else if (line.starts_with("discovery-listen ")) {
      // 17 is the length of "discovery-listen ".
      const std::size_t from = 17;
      listeners_.push_back(
          {line.substr(from, line.find(' ', from) - from), port_field(line, "port")});
    }
  }
}

DevsimProcess::~DevsimProcess() {
  stop();
  if (stdout_fd_ >= 0) close(stdout_fd_);
  std::error_code ignored;
  fs::remove_all(work_dir_, ignored);
}

// Linear search; the first device with that hostname wins.
const DevsimDevice& DevsimProcess::device(const std::string& hostname) const {
  for (const auto& d : devices_) {
    if (d.hostname == hostname) return d;
  }
  throw std::out_of_range("no simulated device " + hostname);
}

std::string DevsimProcess::recorded(const std::string& hostname, const std::string& service,
                                    int connection) const {
  // Name like "sw1.telnet.2.bin"; a file that cannot be opened gives an empty string.
  std::ifstream in(
      record_dir() / (hostname + "." + service + "." + std::to_string(connection) + ".bin"),
      std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void DevsimProcess::send_signal(int signal) const {
  if (pid_ > 0) kill(pid_, signal);
}

// Complete buffered lines are served first; a partial line waits in pending_ until its LF arrives.
// Returns false at the deadline, at end of file or on a read error.
bool DevsimProcess::read_line(std::string& line, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (auto lf = pending_.find('\n'); lf != std::string::npos) {
      line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{stdout_fd_, POLLIN, 0};
    // On a poll time-out or interruption the loop recomputes the time left, which ends it once the
    // deadline has passed.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(stdout_fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string DevsimProcess::wait_for_line(const std::string& prefix,
                                         std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  // Lines without the prefix are consumed and lost.
  while (read_line(line, deadline)) {
    if (line.starts_with(prefix)) return line;
  }
  throw std::runtime_error("tavrin-devsim printed no line starting with " + prefix);
}

// SIGTERM, then polls every 10 ms for up to 10 s before SIGKILL. Clearing pid_ makes later calls,
// including the destructor's, return -1 without signalling.
int DevsimProcess::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tavrin::e2e
