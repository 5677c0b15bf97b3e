// What one simulated endpoint knows: its parameters and commands (taken from its descriptor)
// and the values that were set on it. Answers get, set and exec bodies.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fleet_config.hpp"

namespace tavrin::sim {

inline constexpr const char* kDescriptorLocationPath = "/configuration/device/descriptorlocation";

struct ParamSpec {
  std::string path;
  std::string type;    // lower case
  std::string access;  // "ro" and "c" refuse set
  Json default_value;
  std::optional<double> min;
  std::optional<double> max;
  std::vector<std::string> enums;
  bool hidden = false;
};

struct CommandSpec {
  std::string path;  // owning object's path and "/"
  std::string key;
  std::vector<std::string> arguments;
};

// Parameter paths follow the same naming the client's descriptor reader uses, so every path
// the client can ask for exists here.
class DeviceModel {
 public:
  explicit DeviceModel(const EndpointConfig& endpoint);

  // The reply body of a get request (object or array of objects).
  Json get(const Json& request) const;
  // The reply body of a set request; stores the value when it is acceptable.
  Json set(const Json& request);
  // The reply body of an exec request; nullopt means the bare "@exec" marker.
  std::optional<Json> exec(const Json& request) const;

  const std::map<std::string, ParamSpec>& params() const { return params_; }
  const std::vector<CommandSpec>& commands() const { return commands_; }
  std::optional<Json> value(const std::string& path) const;

 private:
  Json get_one(const Json& request) const;
  void index_object(const Json& node, const std::string& path);
  void add_param(const Json& node, const std::string& path);

  const EndpointConfig& endpoint_;
  std::map<std::string, ParamSpec> params_;
  std::vector<CommandSpec> commands_;
  std::map<std::string, Json> values_;
};

// A key written as a display name: first character upper case, the rest lower case.
std::string capitalised(const std::string& key);

}  // namespace tavrin::sim
