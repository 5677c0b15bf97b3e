// Every signal of the system as a type; `name` keeps the signal's own name for logs.
#pragma once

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

}  // namespace tavrin
