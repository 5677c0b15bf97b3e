// The user's settings together with the unit list: the whole content of the state file.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/unit.hpp"

namespace tavrin {

struct Preferences {
  std::vector<UnitPtr> main_list;
  bool show_debug = false;
  bool show_hidden = false;
  std::optional<std::string> last_vavorezi_file_path;
  std::optional<std::string> last_config_file_path;
  std::optional<std::string> last_descriptor_path;
  std::optional<std::string> last_csv_export_path;
  std::optional<std::string> last_http_server_path;
  bool dhcp_listen_enable = true;
  bool vavorezi_discovery_enabled = true;
  bool be_nice_to_verodudar_ivuziza = true;
  bool right_click_ping_enable = false;
  bool right_click_terminal_enable = true;
  bool open_webpage_enable = true;
  bool play_sounds = true;
  bool randomize_sounds = false;
  std::string subnet_filter;
  bool subnet_filter_enable = false;
  int number_of_threads = 10;
  std::pair<int, std::string> last_single_command{
      0, R"({"format": "string", "path": "/configuration/device/serialnumber"})"};
  std::vector<std::string> single_command_history;

  // Fields a record read from an older state file lacks take their defaults. from_json already
  // starts from defaults, so this repairs values that are present but unusable (null lists,
  // null units) the same way.
  void ensure_defaults();
};

ordered_json to_json(const Preferences& p);
// Missing keys and nulls keep their defaults (older state files), and so does a setting of the
// wrong type (logged). Throws std::invalid_argument on a document that is not an object or a
// unit list that cannot be read (the loader then keeps the file aside and starts from the
// defaults).
Preferences preferences_from_json(const ordered_json& j);

}  // namespace tavrin
