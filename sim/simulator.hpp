// The running simulator: one io_context run by several threads serves every device of a fleet
// (VAvorezi over TCP, VAvorezi discovery over UDP, Telnet) until SIGTERM or SIGINT. Each device
// has its own strand, so devices are served in parallel while each one's state stays
// single-threaded.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "device_model.hpp"
#include "fleet_config.hpp"
#include "tls_identity.hpp"

namespace tavrin::sim {

struct SimOptions {
  std::filesystem::path output_dir = "devsim_received";  // where uploaded files are stored
  std::filesystem::path record_dir;  // when set, every connection's received bytes go here
  std::filesystem::path cert_dir;    // when set, certificates are kept here across runs
  bool new_cert = false;             // regenerate certificates kept in cert_dir
  bool verbose = false;              // every line in and out on standard error
  std::optional<int> vavorezi_port;
  std::optional<int> discovery_port;
  std::optional<int> telnet_port;
};

// One device of the fleet at run time. Everything that changes in it is used only on `strand`;
// `config` is fixed once the simulator is built and may be read from anywhere.
struct SimDevice {
  SimDevice(DeviceConfig cfg, asio::io_context& io)
      : config(std::move(cfg)), model(config.endpoint), strand(asio::make_strand(io)) {
    for (const auto& sub : config.sub_devices)
      sub_models.push_back(std::make_unique<DeviceModel>(sub));
    telnet_vars = config.telnet.vars;
  }

  const std::string& hostname() const { return config.hostname(); }

  DeviceConfig config;
  DeviceModel model;
  std::vector<std::unique_ptr<DeviceModel>> sub_models;  // parallel to config.sub_devices
  asio::strand<asio::io_context::executor_type> strand;
  std::shared_ptr<TlsIdentity> identity;
  int vavorezi_port = 0;
  int discovery_port = 0;
  int telnet_port = 0;
  int vavorezi_connections = 0;
  int telnet_connections = 0;
  int replies_served = 0;
  std::map<std::string, std::string> telnet_vars;  // what Telnet lines set, for every session
  std::optional<asio::ip::udp::socket> discovery_socket;
};

class Simulator {
 public:
  Simulator(FleetConfig fleet, SimOptions options);
  ~Simulator();

  // Binds every socket, prints one line per device and "ready" to `out`, then serves until
  // a stop signal arrives. Throws when a socket cannot be bound, or with the first exception
  // that escaped a handler on any of the serving threads.
  void run(std::ostream& out);

  const SimOptions& options() const { return options_; }
  const std::vector<std::unique_ptr<SimDevice>>& devices() const { return devices_; }
  // Opens the record file of a new connection, or returns an unopened stream.
  std::unique_ptr<std::ofstream> open_record(const std::string& hostname, const char* service,
                                             int connection) const;
  void trace(const std::string& hostname, const std::string& direction,
             const std::string& text) const;

 private:
  void bind_all(std::ostream& out);
  void rotate_certificates(std::ostream& out);
  void arm_rotation(std::ostream& out);
  void print(std::ostream& out, const std::string& line) const;

  asio::io_context io_;
  FleetConfig fleet_;
  SimOptions options_;
  std::vector<std::unique_ptr<SimDevice>> devices_;
  std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> acceptors_;
  std::vector<std::unique_ptr<asio::ip::udp::socket>> shared_listeners_;
  std::optional<asio::signal_set> stop_signals_;
  std::optional<asio::signal_set> rotate_signal_;
  mutable std::mutex print_mutex_;  // whole lines on standard output and error
};

// Applies the fault settings of a device to one reply. Shared by VAvorezi TCP and discovery.
enum class FaultAction { none, never_answer, close_mid_line, garbage };
FaultAction fault_for(SimDevice& device, const std::string& keyword);
inline constexpr const char* kGarbageReply = "\x16\x03 garbage \xff\xfe{not json";

}  // namespace tavrin::sim
