// Every signal of the system as a type; `name` keeps the signal's own name for logs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/job.hpp"
#include "core/run_record.hpp"
#include "core/unit.hpp"

namespace tavrin {

using ordered_json = nlohmann::ordered_json;

struct RefreshUnit {
  static constexpr std::string_view name = "Refresh Unit";
  UnitPtr unit;
};

struct IncomingDHCP {
  static constexpr std::string_view name = "Incoming DHCP";
  std::string hostname, mac_address, ip_address;
};

struct DiscoveredVAvoreziDevice {
  static constexpr std::string_view name = "Discovered VAvorezi Device";
  std::string hostname, mac_address, ip_address;
};

struct Debug {
  static constexpr std::string_view name = "Debug";
  std::string data;  // one debug line
  JobPtr job;        // the job it concerns, may be null
};

// "Progress Bar": each of show / current+max+estimate / finished is tested on its own.
struct ProgressBar {
  static constexpr std::string_view name = "Progress Bar";
  JobPtr job;
  bool show = false;
  std::optional<long long> current;
  std::optional<long long> max;
  std::optional<std::string> estimate;
  bool finished = false;
};

struct FileTransferCancel {
  static constexpr std::string_view name = "FileTransfer Cancel";
  std::string ip_address;
};

// A device's reply as it was when published. The worker goes on overwriting its job's response
// in later steps, so a receiver that reads later (on the UI thread) reads the copy here; job
// only says which request this answers.
struct VAvoreziResponse {
  static constexpr std::string_view name = "VAvorezi Response";
  JobPtr job;
  std::string ip_address;
  std::optional<std::string> target;
  std::shared_ptr<const Command> command;
  std::optional<int> step_number;
  ordered_json response;
};

// A job of a run started or ended (or the run was dispatched): the run's summary changed.
struct RunChanged {
  static constexpr std::string_view name = "Run Changed";
  RunPtr run;
};

struct Shutdown {
  static constexpr std::string_view name = "Shutdown";
};

class DHCPListener;
class VAvoreziDiscovery;

// Status reports of the discovery threads: data is {"Error": "Socket in use"} or
// {"Status": "Running"}; reason is what the system said when the socket could not be set up.
struct DHCPListenerStatus {
  static constexpr std::string_view name = "DHCPListener";
  const DHCPListener* sender = nullptr;
  ordered_json data;
  std::string reason;
};

struct VAvoreziDiscoveryStatus {
  static constexpr std::string_view name = "VAvoreziDiscovery";
  const VAvoreziDiscovery* sender = nullptr;
  ordered_json data;
  std::string reason;
};

// ---- network tools ----

class PingUnit;
class WinPing;

// The model's whole list of targets, in order of addition (published by every add).
struct PingModelUpdate {
  static constexpr std::string_view name = "Ping Model Update";
  std::vector<std::shared_ptr<PingUnit>> sender;
};

// One result of one pinger; every target receives it and keeps it when unit is its own.
struct IncomingPing {
  static constexpr std::string_view name = "Incoming Ping";
  const WinPing* sender = nullptr;
  UnitPtr unit;
  TimePoint time;        // local time the output line was read
  std::string ms_delay;  // the echo time as text, or "N/A"
  std::string success;   // "Yes" or "No"
};

struct PingShutdown {
  static constexpr std::string_view name = "Ping Shutdown";
};

// From the HTTP server thread and its request handlers to the server window; exactly one kind.
struct ServerStatus {
  static constexpr std::string_view name = "Server Status";
  enum class Kind {
    log,      // text: one line for the log
    port,     // text: the port actually bound, as text
    stopped,  // the server has stopped (after a failure too)
    error     // text: "port unavailable"; message: what the system said
  };
  Kind kind = Kind::log;
  std::string text;
  std::string message;
};

// From the server window to the server controller.
struct ServerControl {
  static constexpr std::string_view name = "Server Control";
  enum class Server { start, stop };
  Server server = Server::stop;
  std::uint16_t port = 0;  // start: 0 lets the system choose
  std::string directory;   // start: the folder to serve
};

struct HTTPShutdown {
  static constexpr std::string_view name = "HTTP Shutdown";
};

}  // namespace tavrin
