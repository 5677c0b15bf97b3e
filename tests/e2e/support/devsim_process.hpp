// Runs tavrin-devsim for a test: writes the fleet to a temporary folder, starts the simulator,
// waits for its "ready" line and stops it again when the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::e2e {

// One "device ..." line of the simulator: where a device listens and its certificate.
struct DevsimDevice {
  std::string hostname;
  std::string ip;
  std::string bind;
  int vavorezi_port = 0;
  int discovery_port = 0;
  int telnet_port = 0;  // 0 when the device runs no Telnet service
  std::string fingerprint;
};

// A "discovery-listen ..." line: a shared listener that every device answers through.
struct DevsimListener {
  std::string address;
  int port = 0;
};

class DevsimProcess {
 public:
  // Starts the simulator on `fleet`; `--output` and, when `record` is set, `--record` point
  // into work_dir() (benchmarks leave recording off: it writes a file per connection).
  // Throws std::runtime_error when it does not become ready.
  explicit DevsimProcess(const nlohmann::ordered_json& fleet,
                         std::vector<std::string> extra_args = {}, bool record = true);
  ~DevsimProcess();
  DevsimProcess(const DevsimProcess&) = delete;
  DevsimProcess& operator=(const DevsimProcess&) = delete;

  const std::vector<DevsimDevice>& devices() const { return devices_; }
  const DevsimDevice& device(const std::string& hostname) const;
  const std::vector<DevsimListener>& discovery_listeners() const { return listeners_; }

  const std::filesystem::path& work_dir() const { return work_dir_; }
  std::filesystem::path record_dir() const { return work_dir_ / "record"; }
  std::filesystem::path output_dir() const { return work_dir_ / "received"; }
  // Bytes the device received on its n-th connection ("vavorezi" or "telnet"), from 1.
  std::string recorded(const std::string& hostname, const std::string& service,
                       int connection) const;

  pid_t pid() const { return pid_; }
  void send_signal(int signal) const;
  // The next line of standard output that starts with `prefix`; throws on time-out.
  std::string wait_for_line(const std::string& prefix,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // SIGTERM and wait; returns the exit status, or -1 when the process died of a signal.
  int stop();

  static std::filesystem::path binary_dir();
  // The simulator's shipped fleet folder (descriptors and sample fleet) in the build tree.
  static std::filesystem::path fleet_dir() { return binary_dir() / "fleet"; }
  static std::filesystem::path executable() { return binary_dir() / "tavrin-devsim"; }

 private:
  bool read_line(std::string& line, std::chrono::steady_clock::time_point deadline);

  std::filesystem::path work_dir_;
  std::vector<DevsimDevice> devices_;
  std::vector<DevsimListener> listeners_;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string pending_;
};

}  // namespace tavrin::e2e
