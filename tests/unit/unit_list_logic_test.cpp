// Arrival merging, the subnet filter and the list's columns.
#include <gtest/gtest.h>

#include "core/unit_list_logic.hpp"

using namespace tavrin;

namespace {
// Wraps make_unit so a test gives only the fields merging looks at; an omitted IP or status stays
// empty.
UnitPtr unit(std::string mac, std::string ip = "", std::string status = "") {
  UnitFields f;
  f.mac_address = std::move(mac);
  f.ip_address = std::move(ip);
  f.status = std::move(status);
  return make_unit(f);
}
// Builds a DHCP arrival taken now; the false flag is what separates it from a discovery arrival,
// which the tests below build with true.
Arrival dhcp(std::string host, std::string mac, std::string ip) {
  return Arrival{std::move(host), std::move(mac), std::move(ip), false, now_local()};
}
}  // namespace

// The stored MAC is upper case and the arrival's is lower case, yet they merge. IP and hostname
// take the arrival's values, the Success status survives, and the merge both saves and notifies.
// The notice ends with " -- hostname ip mac", using the MAC as the arrival spelled it.
TEST(MergeArrival, MatchesMacWithoutCaseAndKeepsStatus) {
  Preferences p;
  auto existing = unit("00:60:9F:12:AB:CD", "10.0.0.1", "Success");
  std::vector<UnitPtr> list{existing};
  auto out = merge_arrival(list, dhcp("ctrl-7", "00:60:9f:12:ab:cd", "192.168.1.23"), p);
  EXPECT_FALSE(out.created);
  EXPECT_EQ(out.unit, existing);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(existing->ip_address(), "192.168.1.23");
  EXPECT_EQ(existing->hostname(), "ctrl-7");
  EXPECT_EQ(existing->status(), "Success");
  EXPECT_TRUE(out.save);
  EXPECT_TRUE(out.notify);
  EXPECT_NE(out.notice.find(" -- ctrl-7 192.168.1.23 00:60:9f:12:ab:cd"), std::string::npos);
}

// Three units share one MAC in different case. The first in list order (a, at index 1) is kept and
// returned. The later b and c are reported in out.removed and taken out of the list, while the
// unrelated unit keeps its place at the front.
TEST(MergeArrival, KeepsFirstOfSeveralSameMacAndRemovesTheOthers) {
  Preferences p;
  auto a = unit("aa:bb"), other = unit("cc:dd"), b = unit("AA:BB"), c = unit("aa:BB");
  std::vector<UnitPtr> list{other, a, b, c};
  auto out = merge_arrival(list, dhcp("h", "aa:bb", "10.1.1.1"), p);
  EXPECT_EQ(out.unit, a);
  EXPECT_EQ(out.removed, (std::vector<UnitPtr>{b, c}));
  EXPECT_EQ(list, (std::vector<UnitPtr>{other, a}));
}

// In an empty list a DHCP arrival creates a unit with status DHCP and a discovery arrival creates
// one with status Disco; both ask for a save. A second discovery arrival for the same MAC with a
// new IP merges into the existing unit, so the list stays at two.
TEST(MergeArrival, NewUnitsAndDiscoveryRules) {
  Preferences p;
  std::vector<UnitPtr> list;
  auto out = merge_arrival(list, dhcp("h", "01:02", "10.0.0.5"), p);
  ASSERT_TRUE(out.created);
  EXPECT_EQ(out.unit->status(), "DHCP");
  EXPECT_TRUE(out.save);

  Arrival disco{"dev", "09:09", "10.0.0.6", true, now_local()};
  out = merge_arrival(list, disco, p);
  EXPECT_EQ(out.unit->status(), "Disco");
  EXPECT_TRUE(out.save);
  EXPECT_FALSE(out.notify);  // no sound, no status bar for discovery

  disco.ip_address = "10.0.0.7";
  out = merge_arrival(list, disco, p);
  EXPECT_FALSE(out.created);
  EXPECT_FALSE(out.save);  // a discovery update only redraws
  EXPECT_EQ(list.size(), 2u);
}

// An empty MAC matches nothing, not even another empty MAC. The hand-added unit keeps its empty IP
// and the arrival becomes a second entry.
TEST(MergeArrival, EmptyMacNeverMerges) {
  Preferences p;
  auto hand_added = unit("");
  std::vector<UnitPtr> list{hand_added};
  auto out = merge_arrival(list, dhcp("h", "", "10.0.0.9"), p);
  EXPECT_TRUE(out.created);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(hand_added->ip_address(), "");
}

TEST(MergeArrival, FilterAndDisabledListening) {
  Preferences p;
  p.subnet_filter_enable = true;
  p.subnet_filter = "192.168.71.0/24";
  std::vector<UnitPtr> list;
  auto out = merge_arrival(list, dhcp("h", "01", "10.0.0.5"), p);
  EXPECT_TRUE(out.filtered);
  EXPECT_FALSE(out.notice.empty());
  EXPECT_TRUE(list.empty());
  out = merge_arrival(list, dhcp("h", "01", "192.168.71.200"), p);
  EXPECT_TRUE(out.created);

  Preferences off;
  off.dhcp_listen_enable = false;
  out = merge_arrival(list, dhcp("h", "02", "10.0.0.5"), off);
  EXPECT_TRUE(out.ignored);
  out = merge_arrival(list, Arrival{"d", "03", "10.0.0.6", true, now_local()}, off);
  EXPECT_TRUE(out.created);  // discovery still enters the list
}

// The network may be written as a prefix length or as a dotted netmask. /0 holds every address and
// /32 only the one given. An IPv6 network, an unreadable IP or a prefix above 32 all give false
// instead of throwing.
TEST(Ipv4InNetwork, PrefixAndNetmaskForms) {
  struct Case {
    const char* ip;
    const char* net;
    bool inside;
  } cases[] = {
      {"192.168.71.5", "192.168.71.0/24", true},
      {"192.168.72.5", "192.168.71.0/24", false},
      {"192.168.71.5", "192.168.71.0/255.255.255.0", true},
      {"10.9.9.9", "0.0.0.0/0", true},
      {"10.0.0.1", "10.0.0.1/32", true},
      {"10.0.0.2", "10.0.0.1/32", false},
      {"10.0.0.2", "fe80::/64", false},
      {"not an ip", "10.0.0.0/8", false},
      {"10.0.0.2", "10.0.0.0/33", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ipv4_in_network(c.ip, c.net), c.inside) << c.ip << " in " << c.net;
}

// Hostname comes fourth, ahead of Serial, and only once. B's second Serial is dropped, and so is
// the column whose width is the text "wide", which logs one line. B's own Status is kept and
// another Status is appended last, so that title appears twice.
TEST(CurrentColumns, DeduplicatesDropsBadOnesAndAppendsStatus) {
  // Builds a Command whose column titles and widths are raw JSON, so a width that is not a number
  // can be supplied.
  auto cmd = [](std::vector<std::pair<ordered_json, ordered_json>> cols) {
    Command c;
    for (auto& [title, width] : cols) {
      Column col;
      col.title = title;
      col.width = width;
      c.columns.push_back(col);
    }
    return c;
  };
  CommandMap map;
  map.get_or_add("A").push_back(
      cmd({{"Serial", 90}, {"Hostname", 10}, {"Firmware  Version", 150}}));
  map.get_or_add("B").push_back(cmd({{"Serial", 300}, {"Bad", "wide"}, {"Status", 70}}));
  std::vector<std::string> logs;
  auto cols = get_current_columns(map, [&](const std::string& l) { logs.push_back(l); });
  std::vector<std::string> titles;
  for (auto& c : cols) titles.push_back(c.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Time", "IP", "MAC Address", "Hostname", "Serial",
                                              "Firmware  Version", "Status", "Status"}));
  EXPECT_EQ(cols[4].width, 90);  // the first definition of a title wins
  // "Firmware  Version" becomes lower case with each of its two spaces turned into an underscore.
  EXPECT_EQ(cols[5].attribute, "firmware__version");
  ASSERT_EQ(logs.size(), 1u);
  // rfind from position 0 succeeds only when the log line begins with that prefix.
  EXPECT_EQ(logs[0].rfind("Unable to create column due to TypeError: ", 0), 0u);
}

// prepare_units_for_list empties the status, turns a null attribute into "" and adds "" for a
// column attribute the unit lacks, leaving set values alone.
TEST(PrepareUnits, ClearsStatusAndFillsMissingOrNullAttributes) {
  auto u = unit("m", "1.1.1.1", "Success");
  u->set_attribute("serial", nullptr);
  u->set_attribute("kept", "x");
  // The fourth value of each column is the attribute name that gets filled.
  std::vector<ListColumn> cols = {{"Serial", "center", 120, "serial", true, false},
                                  {"Kept", "center", 120, "kept", true, false},
                                  {"New", "center", 120, "new", true, false}};
  prepare_units_for_list({u}, cols);
  EXPECT_EQ(u->status(), "");
  EXPECT_EQ(*u->attribute("serial"), "");
  EXPECT_EQ(*u->attribute("kept"), "x");
  EXPECT_EQ(*u->attribute("new"), "");
}
