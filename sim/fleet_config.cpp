// Reading and checking the simulator's fleet file.
#include "fleet_config.hpp"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace tavrin::sim {
namespace {

namespace fs = std::filesystem;

// Unknown keys are refused: a misspelt fault or port in a test fleet would otherwise be
// silently ignored and the test would pass against the wrong device.
void check_keys(const Json& obj, const std::set<std::string>& allowed, const std::string& where) {
  // Input that is not an object is refused here too, so callers need not check the type first.
  if (!obj.is_object()) throw FleetError(where + ": expected an object");
  for (const auto& [key, value] : obj.items()) {
    if (!allowed.contains(key)) throw FleetError(where + ": unknown key \"" + key + "\"");
  }
}

// Absent and null both give the fallback, and any other non-string type is an error. An explicitly
// empty string is kept as empty.
std::string get_string(const Json& obj, const char* key, const std::string& where,
                       const std::string& fallback = {}) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw FleetError(where + ": \"" + key + "\" must be a string");
  return it->get<std::string>();
}

std::optional<int> get_port(const Json& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  // nullopt means the key was not set, which is distinct from 0.
  if (!it->is_number_integer() || it->get<int>() < 0 || it->get<int>() > 65535) {
    throw FleetError(where + ": \"" + key + "\" must be a port number (0 picks a free one)");
  }
  return it->get<int>();
}

// Unlike get_port, get_int has no range check, so negative values pass.
int get_int(const Json& obj, const char* key, const std::string& where, int fallback) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  if (!it->is_number_integer()) throw FleetError(where + ": \"" + key + "\" must be an integer");
  return it->get<int>();
}

bool get_bool(const Json& obj, const char* key, const std::string& where, bool fallback) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) throw FleetError(where + ": \"" + key + "\" must be true or false");
  return it->get<bool>();
}

// The file is read in binary mode so the parser sees it byte for byte, without line-end
// translation.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FleetError("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A relative name is tried in base_dir first, then in fallback_dir when that is non-empty. An
// absolute path is returned even if it does not exist, and read_file then reports it.
fs::path resolve(const std::string& name, const fs::path& base_dir, const fs::path& fallback_dir) {
  fs::path path(name);
  if (path.is_absolute()) return path;
  if (fs::exists(base_dir / path)) return base_dir / path;
  if (!fallback_dir.empty() && fs::exists(fallback_dir / path)) return fallback_dir / path;
  throw FleetError("descriptor file not found: " + name);
}

// Descriptor files already read, by path: a generated fleet names the same few files for
// thousands of devices, and parsing each once keeps a large fleet's start short.
using DescriptorCache = std::map<fs::path, std::pair<std::string, Json>>;

void read_descriptor(const Json& obj, EndpointConfig& endpoint, const std::string& where,
                     const fs::path& base_dir, const fs::path& fallback_dir,
                     DescriptorCache& cache) {
  auto it = obj.find("descriptor");
  if (it == obj.end() || it->is_null()) {
    throw FleetError(where + ": \"descriptor\" (file name or object) is required");
  }
  std::string file_name = "descriptor.json";
  if (it->is_string()) {
    fs::path file = resolve(it->get<std::string>(), base_dir, fallback_dir);
    file_name = file.filename().string();
    // The cache is keyed by the resolved path. A file is read and parsed at most once per cache,
    // and each endpoint gets its own copy of the text and the tree.
    auto known = cache.find(file);
    if (known == cache.end()) {
      std::string text = read_file(file);
      Json parsed;
      try {
        parsed = Json::parse(text);
      } catch (const Json::exception& e) {
        throw FleetError(where + ": descriptor " + file.string() + " is not JSON: " + e.what());
      }
      known = cache.emplace(file, std::make_pair(std::move(text), std::move(parsed))).first;
    }
    endpoint.descriptor_text = known->second.first;
    endpoint.descriptor = known->second.second;
  } else if (it->is_object()) {
    endpoint.descriptor = *it;
    // An inline descriptor gets text dumped with four-space indentation, so descriptor_text is set
    // for file and inline descriptors alike.
    endpoint.descriptor_text = it->dump(4);
  } else {
    throw FleetError(where + ": \"descriptor\" must be a file name or an object");
  }
  // A file holding valid JSON that is not an object, such as an array, is refused here.
  if (!endpoint.descriptor.is_object()) throw FleetError(where + ": descriptor must be an object");
  endpoint.descriptor_location =
      get_string(obj, "descriptor_location", where, "/var/descriptors/" + file_name);
  if (auto v = obj.find("values"); v != obj.end()) {
    if (!v->is_object()) throw FleetError(where + ": \"values\" must be an object");
    endpoint.values = *v;
  }
  if (auto v = obj.find("exec_replies"); v != obj.end()) {
    if (!v->is_object()) throw FleetError(where + ": \"exec_replies\" must be an object");
    for (const auto& [key, reply] : v->items()) {
      // A null reply is kept, and DeviceModel::exec answers it with the bare marker.
      if (!reply.is_null() && !reply.is_object()) {
        throw FleetError(where + ": exec reply for " + key + " must be an object or null");
      }
    }
    endpoint.exec_replies = *v;
  }
}

// Each field keeps its current value when its key is absent, so callers set the defaults before
// calling.
void read_identity(const Json& obj, EndpointConfig& endpoint, const std::string& where) {
  endpoint.classname = get_string(obj, "classname", where, endpoint.classname);
  endpoint.guid = get_string(obj, "guid", where, endpoint.guid);
  endpoint.model = get_string(obj, "model", where, endpoint.model);
  endpoint.family = get_string(obj, "family", where, endpoint.family);
  endpoint.devicestate = get_string(obj, "devicestate", where, endpoint.devicestate);
}

FaultConfig read_faults(const Json& obj, const std::string& where) {
  FaultConfig faults;
  faults.latency_ms = get_int(obj, "latency_ms", where, 0);
  faults.fault = get_string(obj, "fault", where);
  // The empty string stands for no fault.
  static const std::set<std::string> kFaults = {"", "close_mid_line", "never_answer", "garbage"};
  if (!kFaults.contains(faults.fault)) {
    throw FleetError(where + ": \"fault\" must be close_mid_line, never_answer or garbage");
  }
  if (auto it = obj.find("fault_keywords"); it != obj.end()) {
    if (!it->is_array()) throw FleetError(where + ": \"fault_keywords\" must be an array");
    for (const auto& k : *it) {
      if (!k.is_string()) throw FleetError(where + ": \"fault_keywords\" holds texts");
      faults.fault_keywords.push_back(k.get<std::string>());
    }
  }
  faults.fault_after = get_int(obj, "fault_after", where, 0);
  faults.fault_count = get_int(obj, "fault_count", where, 0);
  faults.slow_blocks_ms = get_int(obj, "slow_blocks_ms", where, 0);
  return faults;
}

// "telnet" may be absent or null, which keeps the defaults, a boolean that only switches it, or an
// object. In the object form "enabled" defaults to true, so giving an object turns telnet on.
TelnetConfig read_telnet(const Json& device, const std::string& where) {
  TelnetConfig telnet;
  auto it = device.find("telnet");
  if (it == device.end() || it->is_null()) return telnet;
  if (it->is_boolean()) {
    telnet.enabled = it->get<bool>();
    return telnet;
  }
  const std::string here = where + ".telnet";
  check_keys(*it, {"enabled", "banner", "prompt", "echo", "replies", "unknown_reply", "vars"},
             here);
  telnet.enabled = get_bool(*it, "enabled", here, true);
  telnet.banner = get_string(*it, "banner", here);
  telnet.prompt = get_string(*it, "prompt", here, telnet.prompt);
  telnet.echo = get_bool(*it, "echo", here, true);
  telnet.unknown_reply = get_string(*it, "unknown_reply", here, telnet.unknown_reply);
  if (auto r = it->find("replies"); r != it->end()) {
    if (!r->is_array()) throw FleetError(here + ": \"replies\" must be an array");
    for (const auto& entry : *r) {
      check_keys(entry, {"command", "reply", "close", "prefix", "sets"}, here + ".replies");
      TelnetReply reply{get_string(entry, "command", here),
                        get_string(entry, "reply", here),
                        get_bool(entry, "close", here, false),
                        get_bool(entry, "prefix", here, false),
                        {}};
      if (auto sets = entry.find("sets"); sets != entry.end()) {
        // A single name is wrapped into a one-element array, so both forms go through the same
        // loop.
        for (const auto& name : sets->is_array() ? *sets : Json::array({*sets})) {
          if (!name.is_string())
            throw FleetError(here + ".replies: \"sets\" names a variable or a list of them");
          reply.sets.push_back(name.get<std::string>());
        }
        // This check runs after the names are collected, so a bad name is reported before a
        // missing prefix.
        if (!reply.prefix) throw FleetError(here + ".replies: \"sets\" needs \"prefix\": true");
      }
      telnet.replies.push_back(std::move(reply));
    }
  }
  if (auto v = it->find("vars"); v != it->end()) {
    if (!v->is_object()) throw FleetError(here + ": \"vars\" must be an object");
    for (const auto& [name, value] : v->items()) {
      if (!value.is_string()) throw FleetError(here + ".vars." + name + " must be a string");
      telnet.vars[name] = value.get<std::string>();
    }
  }
  return telnet;
}

DeviceConfig read_device(const Json& obj, std::size_t index, const fs::path& base_dir,
                         const fs::path& fallback_dir, DescriptorCache& cache) {
  std::string where = "devices[" + std::to_string(index) + "]";
  check_keys(obj,
             {"hostname",
              "mac",
              "bind",
              "ip",
              "vavorezi_port",
              "discovery_port",
              "telnet_port",
              "tls_required",
              "descriptor",
              "descriptor_location",
              "values",
              "exec_replies",
              "classname",
              "guid",
              "model",
              "family",
              "devicestate",
              "putfile_blocksize",
              "getfile_blocksize",
              "sub_devices",
              "latency_ms",
              "fault",
              "fault_keywords",
              "fault_after",
              "fault_count",
              "slow_blocks_ms",
              "telnet"},
             where);
  DeviceConfig device;
  device.endpoint.name = get_string(obj, "hostname", where);
  // The host name is required. From here on the context names the device, as in "devices[2]
  // (cam-a)".
  if (device.endpoint.name.empty()) throw FleetError(where + ": \"hostname\" is required");
  where += " (" + device.endpoint.name + ")";
  // Identity defaults are set before read_identity, so the file can override each one. guid
  // defaults to "sim-" plus the host name.
  device.endpoint.classname = "Controller";
  device.endpoint.guid = "sim-" + device.endpoint.name;
  device.endpoint.model = "SIM-1";
  device.endpoint.family = "Simulated";
  read_identity(obj, device.endpoint, where);
  device.mac = get_string(obj, "mac", where, "00:00:00:00:00:00");
  device.bind = get_string(obj, "bind", where, device.bind);
  device.ip = get_string(obj, "ip", where);
  device.vavorezi_port = get_port(obj, "vavorezi_port", where);
  device.discovery_port = get_port(obj, "discovery_port", where);
  device.telnet_port = get_port(obj, "telnet_port", where);
  device.tls_required = get_bool(obj, "tls_required", where, false);
  device.putfile_blocksize = get_int(obj, "putfile_blocksize", where, device.putfile_blocksize);
  // The default block size comes from DeviceConfig. Any value below 4, whether configured or not,
  // is refused.
  if (device.putfile_blocksize < 4) throw FleetError(where + ": putfile_blocksize too small");
  device.getfile_blocksize = get_int(obj, "getfile_blocksize", where, 0);
  read_descriptor(obj, device.endpoint, where, base_dir, fallback_dir, cache);
  device.faults = read_faults(obj, where);
  device.telnet = read_telnet(obj, where);
  if (auto it = obj.find("sub_devices"); it != obj.end()) {
    if (!it->is_array()) throw FleetError(where + ": \"sub_devices\" must be an array");
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Json& sub_obj = (*it)[i];
      std::string sub_where = where + ".sub_devices[" + std::to_string(i) + "]";
      check_keys(sub_obj,
                 {"name", "classname", "guid", "model", "family", "devicestate", "descriptor",
                  "descriptor_location", "values", "exec_replies"},
                 sub_where);
      EndpointConfig sub;
      sub.name = get_string(sub_obj, "name", sub_where);
      if (sub.name.empty()) throw FleetError(sub_where + ": \"name\" is required");
      // A sub-device's guid is derived from the parent's final guid, so parent "sim-a" and sub
      // "cam" give "sim-a-cam", unless the sub-device sets its own. Sub-devices get no faults,
      // ports or telnet of their own.
      sub.guid = device.endpoint.guid + "-" + sub.name;
      read_identity(sub_obj, sub, sub_where);
      read_descriptor(sub_obj, sub, sub_where, base_dir, fallback_dir, cache);
      device.sub_devices.push_back(std::move(sub));
    }
  }
  return device;
}

}  // namespace

FleetConfig parse_fleet(const Json& doc, const fs::path& base_dir, const fs::path& fallback_dir) {
  check_keys(doc,
             {"devices", "vavorezi_port", "discovery_port", "telnet_port", "discovery_listen",
              "output_dir"},
             "fleet");
  FleetConfig fleet;
  fleet.vavorezi_port = get_port(doc, "vavorezi_port", "fleet");
  fleet.discovery_port = get_port(doc, "discovery_port", "fleet");
  fleet.telnet_port = get_port(doc, "telnet_port", "fleet");
  fleet.output_dir = get_string(doc, "output_dir", "fleet");
  if (auto it = doc.find("discovery_listen"); it != doc.end()) {
    if (!it->is_array()) throw FleetError("fleet: \"discovery_listen\" must be an array");
    for (const auto& a : *it) {
      if (!a.is_string()) throw FleetError("fleet: \"discovery_listen\" holds addresses");
      fleet.discovery_listen.push_back(a.get<std::string>());
    }
  }
  auto devices = doc.find("devices");
  // A missing, non-array or empty "devices" is refused.
  if (devices == doc.end() || !devices->is_array() || devices->empty()) {
    throw FleetError("fleet: \"devices\" must be a non-empty array");
  }
  std::set<std::string> names;
  // One cache serves every device and sub-device in this fleet.
  DescriptorCache cache;
  for (std::size_t i = 0; i < devices->size(); ++i) {
    fleet.devices.push_back(read_device((*devices)[i], i, base_dir, fallback_dir, cache));
    // Host names must be unique across the fleet. The check runs after each device is fully read,
    // so that device's own errors are reported first.
    if (!names.insert(fleet.devices.back().hostname()).second) {
      throw FleetError("fleet: host name " + fleet.devices.back().hostname() + " used twice");
    }
  }
  return fleet;
}

FleetConfig load_fleet(const fs::path& file, const fs::path& fallback_dir) {
  std::string text = read_file(file);
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::exception& e) {
    throw FleetError(file.string() + " is not JSON: " + e.what());
  }
  // fs::absolute keeps the folder non-empty when the fleet file is given as a bare name such as
  // "fleet.json", so relative descriptor names resolve next to the fleet file.
  return parse_fleet(doc, fs::absolute(file).parent_path(), fallback_dir);
}

}  // namespace tavrin::sim
