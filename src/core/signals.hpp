// Every signal of the system as a type; `name` keeps the signal's own name for logs.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/job.hpp"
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

struct VAvoreziResponse {
  static constexpr std::string_view name = "VAvorezi Response";
  JobPtr job;
};

struct Shutdown {
  static constexpr std::string_view name = "Shutdown";
};

// Status reports of the discovery threads: data is {"Error": "Socket in use"} or
// {"Status": "Running"}; sender identifies the publishing object.
struct DHCPListenerStatus {
  static constexpr std::string_view name = "DHCPListener";
  const void* sender = nullptr;
  ordered_json data;
};

struct VAvoreziDiscoveryStatus {
  static constexpr std::string_view name = "VAvoreziDiscovery";
  const void* sender = nullptr;
  ordered_json data;
};

// HTTP server: data holds one of "log", "port", "server" (= "stopped"), or "error" with "message".
struct ServerStatus {
  static constexpr std::string_view name = "Server Status";
  ordered_json data;
};

// {"server": "start", "port": N, "directory": "..."} or {"server": "stop"}.
struct ServerControl {
  static constexpr std::string_view name = "Server Control";
  ordered_json data;
};

struct HTTPShutdown {
  static constexpr std::string_view name = "HTTP Shutdown";
};

// Ping signals carry the ping tool's own types; they are held opaquely here so core stays
// free of tool headers.
struct PingModelUpdate {
  static constexpr std::string_view name = "Ping Model Update";
  std::any sender;  // the list of ping targets
};

struct IncomingPing {
  static constexpr std::string_view name = "Incoming Ping";
  const void* sender = nullptr;  // the pinger
  std::string target;
  std::string time;
  std::string delay;
  std::string success;  // "Yes" or "No"
};

struct PingShutdown {
  static constexpr std::string_view name = "Ping Shutdown";
};

}  // namespace tavrin
