// The fleet file of the device simulator: devices, their sub-devices, services and faults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::sim {

using Json = nlohmann::ordered_json;

// How a device misbehaves when it answers. Faults hit every reply of the listed keywords
// (all keywords but "starttls" when the list is empty) once `fault_after` replies were served;
// with a `fault_count`, only that many replies, and the device answers normally afterwards.
struct FaultConfig {
  int latency_ms = 0;  // fixed delay before every reply
  std::string fault;   // "", "close_mid_line", "never_answer", "garbage"
  std::vector<std::string> fault_keywords;
  int fault_after = 0;
  int fault_count = 0;     // 0: every reply after fault_after
  int slow_blocks_ms = 0;  // extra delay before each descriptor block and each upload ack
};

struct TelnetReply {
  std::string command;
  std::string reply;
  bool close = false;  // hang up after the reply
  // Answers every line that starts with `command` (when no reply matches the whole line);
  // "{arg}" in the reply stands for the rest of the line.
  bool prefix = false;
  // With `prefix`: the rest of the line becomes the value of these variables of the device.
  std::vector<std::string> sets;
};

struct TelnetConfig {
  bool enabled = true;
  std::string banner;
  std::string prompt = "> ";
  bool echo = true;
  std::vector<TelnetReply> replies;
  std::string unknown_reply = "Unknown command\r\n";
  // Starting values of the device's variables; "{name}" in a reply shows the current value.
  std::map<std::string, std::string> vars;
};

// What a device (or an embedded sub-device) answers about itself over VAvorezi.
struct EndpointConfig {
  std::string name;  // host name of a device, sub-device name of a sub-device
  std::string classname;
  std::string guid;
  std::string model;
  std::string family;
  std::string devicestate = "online";
  std::string descriptor_text;  // the descriptor file's bytes, served as they are
  Json descriptor;              // the same, parsed
  std::string descriptor_location;
  Json values = Json::object();        // path -> value, overriding descriptor defaults
  Json exec_replies = Json::object();  // "<object path>/<command>" -> reply object or null
};

struct DeviceConfig {
  EndpointConfig endpoint;
  std::string mac;
  std::string bind = "127.0.0.1";
  std::string ip;  // the address the device reports; the bind address when empty
  std::optional<int> vavorezi_port;
  std::optional<int> discovery_port;
  std::optional<int> telnet_port;
  bool tls_required = false;
  int putfile_blocksize = 196608;
  int getfile_blocksize = 0;  // largest block text the device sends; 0 = what the client asks
  std::vector<EndpointConfig> sub_devices;
  FaultConfig faults;
  TelnetConfig telnet;

  const std::string& hostname() const { return endpoint.name; }
  const std::string& reported_ip() const { return ip.empty() ? bind : ip; }
};

struct FleetConfig {
  std::vector<DeviceConfig> devices;
  std::optional<int> vavorezi_port;
  std::optional<int> discovery_port;
  std::optional<int> telnet_port;
  std::vector<std::string> discovery_listen;  // extra shared listeners (broadcast receivers)
  std::string output_dir;
};

class FleetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a fleet file. Relative descriptor paths are looked up beside the fleet file first,
// then in `fallback_dir` (the simulator's own fleet folder). Throws FleetError.
FleetConfig load_fleet(const std::filesystem::path& file,
                       const std::filesystem::path& fallback_dir);
FleetConfig parse_fleet(const Json& doc, const std::filesystem::path& base_dir,
                        const std::filesystem::path& fallback_dir);

// The text shown by --help: command line and fleet file format.
std::string usage_text();

}  // namespace tavrin::sim
