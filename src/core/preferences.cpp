// Preferences record: its JSON form in the state file and the repair of older records.
#include "core/preferences.hpp"

#include <cstdint>
#include <stdexcept>

#include "core/logging.hpp"

namespace tavrin {
namespace {

[[noreturn]] void bad_value(const std::string& key, const char* expected, const ordered_json& v) {
  // The message names the field, the expected kind and the JSON type found, e.g. "preferences
  // field 'play_sounds' must be a boolean, found string".
  throw std::invalid_argument("preferences field '" + key + "' must be " + expected + ", found " +
                              v.type_name());
}

// null counts as absent (the field keeps its default); any other wrong type is an error.
void read(const std::string& key, const ordered_json& v, bool& out) {
  if (v.is_null()) return;
  if (!v.is_boolean()) bad_value(key, "a boolean", v);
  out = v.get<bool>();
}

void read(const std::string& key, const ordered_json& v, std::string& out) {
  if (v.is_null()) return;
  if (!v.is_string()) bad_value(key, "a string", v);
  out = v.get<std::string>();
}

void read(const std::string& key, const ordered_json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    // For an optional path, null clears the value instead of keeping the default.
    out.reset();
    return;
  }
  if (!v.is_string()) bad_value(key, "a string", v);
  out = v.get<std::string>();
}

void read(const std::string& key, const ordered_json& v, int& out) {
  if (v.is_null()) return;
  // A float such as 4.0 is not an integer and is refused.
  if (!v.is_number_integer()) bad_value(key, "an integer", v);
  auto n = v.get<long long>();
  // Read as long long first, so a value outside the 32-bit range is reported instead of being
  // narrowed.
  if (n < INT32_MIN || n > INT32_MAX) bad_value(key, "an integer in range", v);
  out = static_cast<int>(n);
}

void put(ordered_json& o, const char* key, const std::optional<std::string>& v) {
  // An absent path writes no key; on reading, a missing key leaves the optional at its default.
  if (v) o[key] = *v;
}

}  // namespace

void Preferences::ensure_defaults() {
  // Drops null unit pointers, so main_list holds no null after loading.
  std::erase(main_list, nullptr);
}

ordered_json to_json(const Preferences& p) {
  ordered_json o = ordered_json::object();
  ordered_json units = ordered_json::array();
  for (const auto& u : p.main_list)
    if (u) units.push_back(to_json(*u));
  o["main_list"] = std::move(units);
  o["show_debug"] = p.show_debug;
  o["show_hidden"] = p.show_hidden;
  put(o, "last_vavorezi_file_path", p.last_vavorezi_file_path);
  put(o, "last_config_file_path", p.last_config_file_path);
  put(o, "last_descriptor_path", p.last_descriptor_path);
  put(o, "last_csv_export_path", p.last_csv_export_path);
  put(o, "last_http_server_path", p.last_http_server_path);
  o["dhcp_listen_enable"] = p.dhcp_listen_enable;
  o["vavorezi_discovery_enabled"] = p.vavorezi_discovery_enabled;
  o["be_nice_to_verodudar_ivuziza"] = p.be_nice_to_verodudar_ivuziza;
  o["right_click_ping_enable"] = p.right_click_ping_enable;
  o["right_click_terminal_enable"] = p.right_click_terminal_enable;
  o["open_webpage_enable"] = p.open_webpage_enable;
  o["play_sounds"] = p.play_sounds;
  o["randomize_sounds"] = p.randomize_sounds;
  o["subnet_filter"] = p.subnet_filter;
  o["subnet_filter_enable"] = p.subnet_filter_enable;
  o["number_of_threads"] = p.number_of_threads;
  // Saved as a two-element [index, body] array, the form read_setting reads back.
  o["last_single_command"] =
      ordered_json::array({p.last_single_command.first, p.last_single_command.second});
  o["single_command_history"] = p.single_command_history;
  return o;
}

namespace {

// One setting from the state file; throws std::invalid_argument, before changing it, when the
// value has the wrong type.
void read_setting(Preferences& p, const std::string& key, const ordered_json& v) {
  // A key matching no branch falls through and is ignored without a warning.
  if (key == "show_debug") {
    read(key, v, p.show_debug);
  } else if (key == "show_hidden") {
    read(key, v, p.show_hidden);
  } else if (key == "last_vavorezi_file_path") {
    read(key, v, p.last_vavorezi_file_path);
  } else if (key == "last_config_file_path") {
    read(key, v, p.last_config_file_path);
  } else if (key == "last_descriptor_path") {
    read(key, v, p.last_descriptor_path);
  } else if (key == "last_csv_export_path") {
    read(key, v, p.last_csv_export_path);
  } else if (key == "last_http_server_path") {
    read(key, v, p.last_http_server_path);
  } else if (key == "dhcp_listen_enable") {
    read(key, v, p.dhcp_listen_enable);
  } else if (key == "vavorezi_discovery_enabled") {
    read(key, v, p.vavorezi_discovery_enabled);
  } else if (key == "be_nice_to_verodudar_ivuziza") {
    read(key, v, p.be_nice_to_verodudar_ivuziza);
  } else if (key == "right_click_ping_enable") {
    read(key, v, p.right_click_ping_enable);
  } else if (key == "right_click_terminal_enable") {
    read(key, v, p.right_click_terminal_enable);
  } else if (key == "open_webpage_enable") {
    read(key, v, p.open_webpage_enable);
  } else if (key == "play_sounds") {
    read(key, v, p.play_sounds);
  } else if (key == "randomize_sounds") {
    read(key, v, p.randomize_sounds);
  } else if (key == "subnet_filter") {
    read(key, v, p.subnet_filter);
  } else if (key == "subnet_filter_enable") {
    read(key, v, p.subnet_filter_enable);
  } else if (key == "number_of_threads") {
    read(key, v, p.number_of_threads);
  } else if (key == "last_single_command") {
    if (v.is_null()) return;
    // The whole pair is checked before anything is assigned, so a bad pair leaves the previous
    // value.
    if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() || !v[1].is_string())
      bad_value(key, "an [index, body] pair", v);
    int index = 0;
    // Read into a local first, so the range check can throw before p changes.
    read(key, v[0], index);
    p.last_single_command = {index, v[1].get<std::string>()};
  } else if (key == "single_command_history") {
    if (v.is_null()) return;
    if (!v.is_array()) bad_value(key, "an array of strings", v);
    // Built apart and assigned only at the end, so one non-string entry leaves the whole history
    // unchanged.
    std::vector<std::string> history;
    for (const auto& entry : v) {
      if (!entry.is_string()) bad_value(key, "an array of strings", v);
      history.push_back(entry.get<std::string>());
    }
    p.single_command_history = std::move(history);
  }
}

}  // namespace

Preferences preferences_from_json(const ordered_json& j) {
  // A state that is not an object fails the whole load, not a single setting.
  if (!j.is_object())
    throw std::invalid_argument(std::string("the state must be an object, found ") + j.type_name());
  Preferences p;
  for (const auto& [key, v] : j.items()) {
    if (key == "main_list") {
      if (v.is_null()) continue;
      // Any throw from this check or from unit_from_json is outside the try below and ends the
      // whole load.
      if (!v.is_array()) bad_value(key, "an array", v);
      for (const auto& u : v)
        if (!u.is_null()) p.main_list.push_back(unit_from_json(u));
      continue;
    }
    // A setting of the wrong type (a hand edit, another version's file) costs that setting
    // only; the unit list and the other settings are the user's and load as saved.
    try {
      read_setting(p, key, v);
    } catch (const std::invalid_argument& e) {
      // Nothing was assigned before the throw, so the field keeps the value from the
      // default-constructed Preferences.
      log::channel("Tavrin_Frame")->warn("{}; it takes its default", e.what());
    }
  }
  // Runs once after all keys, whatever their order in the file.
  p.ensure_defaults();
  return p;
}

}  // namespace tavrin
