// Decisions behind the unit list, kept free of wx so they can be tested without a display:
// which columns the list shows, and how an arrival merges into the list.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/command_records.hpp"
#include "core/preferences.hpp"
#include "core/unit.hpp"

namespace tavrin {

struct ListColumn {
  std::string title;
  std::string justification;  // "left", "center" or "right"
  int width = 120;
  std::string attribute;  // unit attribute shown in the column
  bool editable = true;
  bool is_time = false;  // shown as the 12-hour clock
};

// Fixed columns, command columns group by group (a title already taken is dropped; a column the
// list cannot build is dropped with the debug log line), then "Status".
std::vector<ListColumn> get_current_columns(
    const CommandMap& commands, const std::function<void(const std::string&)>& debug_log);

struct Arrival {
  std::string hostname, mac_address, ip_address;
  bool vavorezi_disco = false;
  TimePoint time = now_local();
};

struct ArrivalOutcome {
  bool ignored = false;   // DHCP listening is off
  bool filtered = false;  // outside the subnet filter: status bar only
  UnitPtr unit;           // the kept or created unit
  bool created = false;
  std::vector<UnitPtr> removed;  // duplicates by MAC taken out of the list
  bool save = false;
  bool notify = false;  // DHCP arrival: status-bar notice and sound
  std::string notice;   // "01:05:09PM -- host ip mac"
};

// Applies an arrival to `list` (model order). An empty MAC address never merges: each such
// arrival is a unit of its own, so hand-added units are never swallowed.
ArrivalOutcome merge_arrival(std::vector<UnitPtr>& list, const Arrival& arrival,
                             const Preferences& prefs);

// True when ip (dotted IPv4) lies in network ("a.b.c.d/len" or "a.b.c.d/netmask").
// A network that does not parse as IPv4 contains no IPv4 address.
bool ipv4_in_network(const std::string& ip, const std::string& network);

// The list's refill after a rebuild: status cleared, every column attribute present.
void prepare_units_for_list(const std::vector<UnitPtr>& units, const std::vector<ListColumn>& cols);

}  // namespace tavrin
