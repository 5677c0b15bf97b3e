// Parameter index, stored values and the get/set/exec answers of one simulated endpoint.
#include "device_model.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <variant>

namespace tavrin::sim {
namespace {

// Casting each byte through unsigned char keeps bytes above 0x7f from reaching std::tolower as
// negative values, which would be undefined behaviour.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Keys starting with a dot, such as ".kind" or ".type", are attributes of a node rather than
// children, so index_object skips them when walking.
bool is_attribute(const std::string& key) {
  return !key.empty() && key.front() == '.';
}

// Gives an empty string when ".kind" is absent or not a string. An empty kind matches none of the
// branches in index_object, so such a node and everything under it is not indexed.
std::string kind_of(const Json& node) {
  auto it = node.find(".kind");
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// A string comes back without quotes and null comes back as an empty string. Any other value
// becomes its compact JSON text, so 42 gives "42" and true gives "true". Invalid UTF-8 is replaced
// during dump instead of throwing.
std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// This is the default when a parameter has no ".default" or a null one. It is zero, 0.0, false,
// the first enum entry, or an empty string for every other type, including unknown or empty types.
Json zero_of(const std::string& type, const std::vector<std::string>& enums) {
  if (type == "integer") return 0;
  if (type == "float") return 0.0;
  if (type == "boolean") return false;
  if (type == "enum") return enums.empty() ? Json("") : Json(enums.front());
  return "";
}

// Only a whole decimal integer that fills the text is accepted, because from_chars must reach the
// end without error. "12" gives 12, while "12a", " 12", "+12", an empty text and values outside
// long long give nullopt.
std::optional<long long> parse_integer(const std::string& text) {
  long long out = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  if (ec != std::errc{} || ptr != end || text.empty()) return std::nullopt;
  return out;
}

// strtod would skip leading white space, so such text is refused before the call. The whole text
// must be used and the result must be finite. "1.5" passes, but "1.5x", "inf", "nan" and an
// overflowing "1e999" give nullopt.
std::optional<double> parse_decimal(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  char* end = nullptr;
  double out = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

// Every error reply is an object holding a single "error" text.
Json error_body(const std::string& text) {
  return Json{{"error", text}};
}

// Turns a requested value into what the parameter stores, or an error text.
std::variant<Json, std::string> coerce(const ParamSpec& spec, const Json& value) {
  const std::string& type = spec.type;
  // An absent bound sets no limit, and both bounds are inclusive. With min 0 and max 10, the
  // values 0 and 10 pass and 10.5 fails.
  auto in_range = [&](double v) {
    return (!spec.min || v >= *spec.min) && (!spec.max || v <= *spec.max);
  };
  if (type == "integer") {
    std::optional<long long> v;
    // A JSON integer or a string of decimal digits is accepted. A JSON float such as 3.0 matches
    // neither, so v stays empty and the reply is invalid value.
    if (value.is_number_integer()) v = value.get<long long>();
    if (value.is_string()) v = parse_integer(value.get<std::string>());
    if (!v) return std::string("invalid value");
    // The range is checked on the value converted to double, so integers beyond 2^53 are compared
    // after rounding.
    if (!in_range(static_cast<double>(*v))) return std::string("value out of range");
    return Json(*v);
  }
  if (type == "float") {
    std::optional<double> v;
    // Any JSON number, integral or not, is taken and stored as double.
    if (value.is_number()) v = value.get<double>();
    if (value.is_string()) v = parse_decimal(value.get<std::string>());
    if (!v) return std::string("invalid value");
    if (!in_range(*v)) return std::string("value out of range");
    return Json(*v);
  }
  if (type == "boolean") {
    if (value.is_boolean()) return value;
    // 0 and 1 stand for false and true. Any other integer, such as 2, falls through to invalid
    // value.
    if (value.is_number_integer() && (value == 0 || value == 1)) return Json(value == 1);
    // Only the exact lower-case words are accepted. The strings "True" and "1" are invalid.
    if (value == "true") return Json(true);
    if (value == "false") return Json(false);
    return std::string("invalid value");
  }
  if (type == "enum") {
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      // An exact enum entry is stored as it is. Otherwise a numeric string is taken as a
      // zero-based index: with enums ["off","on"], "1" stores "on" and "2" is invalid.
      if (std::find(spec.enums.begin(), spec.enums.end(), text) != spec.enums.end()) return value;
      if (auto index = parse_integer(text)) {
        if (*index >= 0 && *index < static_cast<long long>(spec.enums.size())) {
          return Json(spec.enums[static_cast<std::size_t>(*index)]);
        }
      }
      return std::string("invalid value");
    }
    // A JSON integer is likewise a zero-based index. The entry text is stored, not the number.
    if (value.is_number_integer()) {
      auto index = value.get<long long>();
      if (index >= 0 && index < static_cast<long long>(spec.enums.size())) {
        return Json(spec.enums[static_cast<std::size_t>(index)]);
      }
    }
    return std::string("invalid value");
  }
  // Text-like types accept any JSON string, with no check of its content or length.
  if (type == "string" || type == "dstring" || type == "byte_array") {
    if (!value.is_string()) return std::string("invalid value");
    return value;
  }
  // Any other type is stored unchanged. This includes the empty type of a parameter created only
  // from configured values.
  return value;
}

}  // namespace

// Lower-cases everything, then raises only the first byte, so "CHANNEL" and "channel" both give
// "Channel".
std::string capitalised(const std::string& key) {
  std::string out = lower(key);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// endpoint_ is held by reference, so the EndpointConfig must outlive the model. Descriptor
// parameters are indexed first so that configured values fall on their specs. A configured path
// the descriptor does not declare gets a read-write spec with an empty type, which coerce later
// passes through unchanged.
DeviceModel::DeviceModel(const EndpointConfig& endpoint) : endpoint_(endpoint) {
  index_object(endpoint.descriptor, "");
  for (const auto& [path, value] : endpoint.values.items()) {
    if (!params_.contains(path)) {
      ParamSpec spec;
      spec.path = path;
      spec.access = "rw";
      params_[path] = std::move(spec);
    }
    values_[path] = value;
  }
}

// A missing or non-string ".type" or ".access" leaves that field empty. An empty access is neither
// "ro" nor "c", so set accepts writes to it. ".min" and ".max" are taken only when they are
// numeric.
void DeviceModel::add_param(const Json& node, const std::string& path) {
  ParamSpec spec;
  spec.path = path;
  spec.hidden = kind_of(node) == "param.hidden";
  if (auto it = node.find(".type"); it != node.end() && it->is_string()) {
    spec.type = lower(it->get<std::string>());
  }
  if (auto it = node.find(".access"); it != node.end() && it->is_string()) {
    spec.access = it->get<std::string>();
  }
  if (auto it = node.find(".min"); it != node.end() && it->is_number())
    spec.min = it->get<double>();
  if (auto it = node.find(".max"); it != node.end() && it->is_number())
    spec.max = it->get<double>();
  if (auto it = node.find(".enums"); it != node.end() && it->is_array()) {
    // Enum entries are kept as text, so a numeric entry 5 becomes "5" and must be matched as "5".
    for (const auto& e : *it) spec.enums.push_back(text_of(e));
  }
  auto def = node.find(".default");
  // A present, non-null ".default" is kept exactly as written, without coercion to the parameter's
  // type.
  spec.default_value = def != node.end() && !def->is_null() ? *def : zero_of(spec.type, spec.enums);
  // Indexing the same path again replaces the earlier spec, because assignment overwrites the map
  // entry.
  params_[path] = std::move(spec);
}

// Each child key is joined to the parent path with "/". For example, a root child "network"
// holding the param "ip" gives "/network/ip". Non-object children and attribute keys are skipped,
// and nodes of an unknown kind are ignored.
void DeviceModel::index_object(const Json& node, const std::string& path) {
  if (!node.is_object()) return;
  for (const auto& [key, child] : node.items()) {
    if (is_attribute(key) || !child.is_object()) continue;
    const std::string kind = kind_of(child);
    const std::string child_path = path + "/" + key;
    if (kind == "obj" || kind == "obj.hidden") {
      index_object(child, child_path);
    } else if (kind == "param" || kind == "param.hidden") {
      add_param(child, child_path);
    } else if (kind == "command") {
      // A command keeps its owner's path with a trailing slash, and its key, as separate fields.
      // exec matches both fields, and exec_replies are looked up by the two joined, as in
      // "/system/" + "reboot".
      CommandSpec command{path + "/", key, {}};
      auto args = child.find("arguments");
      // A plain "arguments" key wins. ".arguments" is looked at only when "arguments" is absent.
      if (args == child.end()) args = child.find(".arguments");
      if (args != child.end() && args->is_object()) {
        for (const auto& [name, arg] : args->items()) {
          // The argument's key is always an accepted name, whatever display name it also has.
          command.arguments.push_back(name);
          // The client sends an argument under its display name when it has one.
          if (arg.is_object() && arg.contains(".name") && arg[".name"].is_string()) {
            command.arguments.push_back(arg[".name"].get<std::string>());
          }
        }
      }
      commands_.push_back(std::move(command));
    } else if (kind == "array") {
      if (auto items = child.find(".items"); items != child.end() && items->is_array()) {
        for (std::size_t i = 0; i < items->size(); ++i) {
          const Json& item = (*items)[i];
          // Array items are numbered from 1 in their paths, so the first item of "ports" is
          // ".../ports/1".
          const std::string item_path = child_path + "/" + std::to_string(i + 1);
          const std::string item_kind = kind_of(item);
          if (item_kind == "obj" || item_kind == "obj.hidden") {
            index_object(item, item_path);
          } else if (item_kind == "param" || item_kind == "param.hidden") {
            // A parameter item is read as an object holding the parameter under its own name.
            std::string name = item.contains(".name") && item[".name"].is_string()
                                   ? item[".name"].get<std::string>()
                                   : capitalised(key) + " " + std::to_string(i + 1);
            // Without ".name", the item at index 0 under "ports" becomes ".../ports/1/Ports 1".
            add_param(item, item_path + "/" + name);
          }
        }
      } else if (auto proto = child.find(".prototype");
                 proto != child.end() && proto->is_object()) {
        // A missing or non-integer ".size" gives zero items. A negative size also yields none,
        // since the loop does not run.
        int size = child.contains(".size") && child[".size"].is_number_integer()
                       ? child[".size"].get<int>()
                       : 0;
        const std::string proto_kind = kind_of(*proto);
        for (int i = 0; i < size; ++i) {
          const std::string item_path = child_path + "/" + std::to_string(i + 1);
          // Every copy is indexed from the same prototype node, so all items share its specs and
          // defaults. Only the visible "obj" and "param" kinds are expanded here. A param
          // prototype sits directly at the numbered path, without a name below it.
          if (proto_kind == "obj") index_object(*proto, item_path);
          if (proto_kind == "param") add_param(*proto, item_path);
        }
      }
    }
  }
}

// Lookup order: the descriptor location path always answers the configured location, then a stored
// value, then the parameter's default. The result is nullopt only for a path that is none of
// these.
std::optional<Json> DeviceModel::value(const std::string& path) const {
  if (path == kDescriptorLocationPath) return Json(endpoint_.descriptor_location);
  if (auto it = values_.find(path); it != values_.end()) return it->second;
  if (auto it = params_.find(path); it != params_.end()) return it->second.default_value;
  return std::nullopt;
}

// When "format" is present it must equal "string". The value is then returned as text through
// text_of, so 42 becomes "42". The path is echoed in both success replies and per-path error
// replies.
Json DeviceModel::get_one(const Json& request) const {
  if (!request.is_object() || !request.contains("path") || !request["path"].is_string()) {
    return error_body("missing path");
  }
  const std::string path = request["path"].get<std::string>();
  bool as_text = false;
  if (auto it = request.find("format"); it != request.end()) {
    // Format is checked before the path lookup, so a bad format is reported even for an unknown
    // path.
    if (*it != "string") return Json{{"path", path}, {"error", "invalid format"}};
    as_text = true;
  }
  auto v = value(path);
  if (!v) return Json{{"path", path}, {"error", "invalid path"}};
  return Json{{"path", path}, {"value", as_text ? Json(text_of(*v)) : *v}};
}

// An array request answers each element in order and keeps per-path errors next to their path. An
// element that is not an object gives a plain missing path entry.
Json DeviceModel::get(const Json& request) const {
  if (request.is_array()) {
    Json out = Json::array();
    for (const auto& one : request) out.push_back(get_one(one));
    return out;
  }
  Json reply = get_one(request);
  // A lone unknown path is answered with the plain error object.
  if (reply.contains("error") && reply["error"] == "invalid path")
    return error_body("invalid path");
  return reply;
}

Json DeviceModel::set(const Json& request) {
  if (!request.is_object() || !request.contains("path") || !request["path"].is_string()) {
    return error_body("missing path");
  }
  const std::string path = request["path"].get<std::string>();
  // Only the presence of "value" is checked here. A null value goes on to coerce, which decides
  // whether it fits.
  if (!request.contains("value")) return error_body("missing value");
  bool as_text = false;
  if (auto it = request.find("format"); it != request.end()) {
    if (*it != "string") return error_body("invalid format");
    as_text = true;
  }
  auto spec = params_.find(path);
  // The descriptor location passes this check even without a spec, and the next check refuses it
  // as read only. Short-circuiting keeps spec from being dereferenced when it is end().
  if (spec == params_.end() && path != kDescriptorLocationPath) return error_body("invalid path");
  if (path == kDescriptorLocationPath || spec->second.access == "ro" ||
      spec->second.access == "c") {
    return error_body("read only");
  }
  auto result = coerce(spec->second, request["value"]);
  if (auto* error = std::get_if<std::string>(&result)) return error_body(*error);
  Json stored = std::get<Json>(std::move(result));
  // The coerced value, not the raw request value, is stored and echoed. Setting an enum to 1
  // stores and answers the entry text.
  values_[path] = stored;
  return Json{{"path", path}, {"value", as_text ? Json(text_of(stored)) : stored}};
}

std::optional<Json> DeviceModel::exec(const Json& request) const {
  if (!request.is_object() || !request.contains("command") || !request["command"].is_string() ||
      !request.contains("path") || !request["path"].is_string()) {
    return error_body("missing command or path");
  }
  const std::string key = request["command"].get<std::string>();
  const std::string path = request["path"].get<std::string>();
  auto command = std::find_if(commands_.begin(), commands_.end(),
                              [&](const CommandSpec& c) { return c.key == key && c.path == path; });
  // An unknown command and a known command under another path both give invalid path.
  if (command == commands_.end()) return error_body("invalid path");
  // Arguments are optional. When given, each name must be an argument key or display name, and
  // their values are not checked.
  if (auto args = request.find("arguments"); args != request.end()) {
    if (!args->is_object()) return error_body("invalid arguments");
    for (const auto& [name, value] : args->items()) {
      if (std::find(command->arguments.begin(), command->arguments.end(), name) ==
          command->arguments.end()) {
        return error_body("invalid argument: " + name);
      }
    }
  }
  // A configured null reply and a missing reply both give nullopt, the bare marker. Only failed
  // validation produces an error object.
  if (auto it = endpoint_.exec_replies.find(path + key); it != endpoint_.exec_replies.end()) {
    if (it->is_null()) return std::nullopt;
    return *it;
  }
  return std::nullopt;
}

}  // namespace tavrin::sim
