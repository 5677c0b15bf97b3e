// Column computation and arrival merging for the unit list.
#include "core/unit_list_logic.hpp"

#include "core/network_parse.hpp"
#include "core/text_util.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <sstream>

namespace tavrin {

namespace {

// Names a JSON value's type for the error texts below; any type not listed, signed and unsigned
// integers included, falls to the default and reads as "int".
const char* json_type_name(const ordered_json& j) {
  switch (j.type()) {
    case ordered_json::value_t::null:
      return "NoneType";
    case ordered_json::value_t::boolean:
      return "bool";
    case ordered_json::value_t::string:
      return "str";
    case ordered_json::value_t::array:
      return "list";
    case ordered_json::value_t::object:
      return "dict";
    case ordered_json::value_t::number_float:
      return "float";
    default:
      return "int";
  }
}

// Builds a list column from a command column, or throws with the reason it cannot.
ListColumn make_column(const Column& c) {
  ListColumn out;
  if (!c.title.is_string())
    throw std::invalid_argument(std::string("column title must be text, not '") +
                                json_type_name(c.title) + "'");
  if (!c.width.is_number_integer())
    throw std::invalid_argument(std::string("'") + json_type_name(c.width) +
                                "' object cannot be interpreted as an integer");
  if (!c.justification.is_string())
    throw std::invalid_argument(std::string("column justification must be text, not '") +
                                json_type_name(c.justification) + "'");
  // Justification is matched without regard to case and stored lowercased, so "Center" gives
  // "center", while the error text quotes the value as given.
  auto just = to_lower_ascii(c.justification.get<std::string>());
  if (just != "left" && just != "center" && just != "right")
    throw std::invalid_argument("unknown justification '" + c.justification.get<std::string>() +
                                "'");
  out.title = c.title.get<std::string>();
  out.width = c.width.get<int>();
  out.justification = just;
  out.attribute = convert_title_to_attribute(out.title);
  return out;
}

}  // namespace

std::vector<ListColumn> get_current_columns(
    const CommandMap& commands, const std::function<void(const std::string&)>& debug_log) {
  // The fields run title, justification, width, attribute, editable, is_time: only Time is drawn
  // as the 12-hour clock, and it is the only fixed column that cannot be edited.
  std::vector<ListColumn> cols = {
      {"Time", "right", 110, "arrival_time", false, true},
      {"IP", "center", 120, "ip_address", true, false},
      {"MAC Address", "center", 120, "mac_address", true, false},
      {"Hostname", "center", 160, "hostname", true, false},
  };
  // The fixed titles seed the set, so a command column titled "IP" or "Hostname" is dropped and
  // the first command to claim any other title wins.
  std::set<std::string> titles;
  for (auto& c : cols) titles.insert(c.title);
  for (const auto& [group, list] : commands.groups) {
    for (const auto& cmd : list) {
      for (const auto& col : cmd.columns) {
        // Only a text title can be matched here; a column with a non-text title goes on to
        // make_column, which throws and so logs it.
        if (col.title.is_string() && titles.count(col.title.get<std::string>())) continue;
        try {
          auto lc = make_column(col);
          titles.insert(lc.title);
          cols.push_back(std::move(lc));
        } catch (const std::exception& e) {
          // With an empty debug_log, a column that cannot be built is dropped without a trace.
          if (debug_log)
            debug_log(std::string("Unable to create column due to TypeError: ") + e.what());
        }
      }
    }
  }
  // Status is appended after all command columns, so it is always last, and it is not editable.
  cols.push_back({"Status", "center", 120, "status", false, false});
  return cols;
}

bool ipv4_in_network(const std::string& ip, const std::string& network) {
  // The same parser the Preferences dialog validates with, so the filter means what it accepted.
  auto net = parse_ip_network(network);
  // A network that fails to parse gives false, so with the subnet filter on and an unparsable
  // filter every arrival is filtered.
  return net && network_contains_ipv4(*net, ip);
}

ArrivalOutcome merge_arrival(std::vector<UnitPtr>& list, const Arrival& a,
                             const Preferences& prefs) {
  ArrivalOutcome out;
  // Disco arrivals always pass this gate; DHCP arrivals pass only while DHCP listening is enabled.
  if (!a.vavorezi_disco && !prefs.dhcp_listen_enable) {
    out.ignored = true;
    return out;
  }
  // The notice is built before the subnet check, so a filtered arrival still carries its
  // status-bar text.
  out.notice =
      format_time_12h(a.time) + " -- " + a.hostname + " " + a.ip_address + " " + a.mac_address;
  if (prefs.subnet_filter_enable && !ipv4_in_network(a.ip_address, prefs.subnet_filter)) {
    out.filtered = true;
    return out;
  }
  std::vector<UnitPtr> same;
  // An empty MAC leaves same empty and always creates a new unit; other MACs match ignoring case,
  // so "00:AA" equals "00:aa".
  if (!a.mac_address.empty()) {
    auto mac = to_lower_ascii(a.mac_address);
    for (auto& u : list)
      if (to_lower_ascii(u->mac_address()) == mac) same.push_back(u);
  }
  if (!same.empty()) {
    // The first match in list order is kept and every later match is taken out of list and
    // returned in removed.
    out.unit = same.front();
    out.removed.assign(same.begin() + 1, same.end());
    if (!out.removed.empty()) {
      std::set<TavrinUnit*> gone;
      for (auto& r : out.removed) gone.insert(r.get());
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const UnitPtr& u) { return gone.count(u.get()) > 0; }),
                 list.end());
    }
    // The kept unit gets the new address, name and time, but its status and MAC stay as they were;
    // with_lock counts this as a change even if nothing differs.
    out.unit->with_lock([&](UnitFields& f) {
      f.ip_address = a.ip_address;
      f.hostname = a.hostname;
      f.arrival_time = a.time;
    });
    // Merging a Disco arrival into a known unit asks for no save, a DHCP one does; a new unit is
    // always saved.
    out.save = !a.vavorezi_disco;
  } else {
    UnitFields f;
    f.hostname = a.hostname;
    f.mac_address = a.mac_address;
    f.ip_address = a.ip_address;
    f.arrival_time = a.time;
    f.status = a.vavorezi_disco ? "Disco" : "DHCP";
    out.unit = make_unit(std::move(f));
    out.created = true;
    list.push_back(out.unit);
    out.save = true;
  }
  out.notify = !a.vavorezi_disco;
  return out;
}

void prepare_units_for_list(const std::vector<UnitPtr>& units,
                            const std::vector<ListColumn>& cols) {
  for (auto& u : units) {
    // set_status stores nothing new when the status is already empty, so a rebuild leaves such
    // units' versions unchanged.
    u->set_status("");
    for (auto& c : cols) {
      // Columns backed by declared fields are skipped, so only command column attributes are
      // filled with "" when missing or null.
      if (c.is_time || c.attribute == "ip_address" || c.attribute == "mac_address" ||
          c.attribute == "hostname" || c.attribute == "status")
        continue;
      u->ensure_attribute(c.attribute);
    }
  }
}

}  // namespace tavrin
