// Discovery answers, the request text and directed broadcast addresses from interface tables.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "discovery/vavorezi_discovery.hpp"

namespace tavrin {
namespace {

// The reply port is written into the JSON text, and 4197 is used when no port is given. Both forms
// ask for ip, name and mac in that order.
TEST(VAvoreziDiscoveryText, RequestIsExact) {
  EXPECT_EQ(VAvoreziDiscovery::discovery_request(),
            R"(disco {"replyport":4197,"params":["ip","name","mac"]})");
  EXPECT_EQ(VAvoreziDiscovery::discovery_request(40123),
            R"(disco {"replyport":40123,"params":["ip","name","mac"]})");
}

// An answer is "@disco " followed by a JSON object holding name, mac and ip, and a trailing CR LF
// is allowed. Every "@disco " is removed, even inside the name, so "a@disco b" gives "ab". A
// missing mac, the echoed request without the @, a non-object, a marker without its space,
// non-JSON or invalid UTF-8 give no value.
TEST(VAvoreziDiscoveryText, Answers) {
  struct Case {
    const char* name;
    std::string datagram;
    bool published;
    const char* hostname;
  };
  const std::vector<Case> cases = {
      {"plain", R"(@disco {"name":"dsp-1","mac":"00:60:9f:00:00:01","ip":"10.0.0.7"})", true,
       "dsp-1"},
      {"trailing CR LF", "@disco {\"name\":\"dsp-1\",\"mac\":\"m\",\"ip\":\"i\"}\r\n", true,
       "dsp-1"},
      {"marker repeated inside", R"(@disco {"name":"a@disco b","mac":"m","ip":"i"})", true, "ab"},
      {"no mac", R"(@disco {"name":"dsp-1","ip":"10.0.0.7"})", false, ""},
      {"own request echoed back", R"(disco {"replyport":4197,"params":["ip","name","mac"]})", false,
       ""},
      {"not JSON", "@disco {name: dsp-1}", false, ""},
      {"not an object", R"(@disco ["name","mac","ip"])", false, ""},
      {"marker without its space", R"(@disco{"name":"x","mac":"m","ip":"i"})", false, ""},
      {"invalid UTF-8", "@disco {\"name\":\"\xff\",\"mac\":\"m\",\"ip\":\"i\"}", false, ""},
  };
  for (const auto& c : cases) {
    auto got = VAvoreziDiscovery::parse_answer(c.datagram);
    EXPECT_EQ(got.has_value(), c.published) << c.name;
    if (got && c.published) {
      EXPECT_EQ(got->hostname, c.hostname) << c.name;
    }
  }
  // Key order and extra keys do not matter, and the MAC keeps the case the device sent.
  auto full = VAvoreziDiscovery::parse_answer(
      R"(@disco {"ip":"10.0.0.7","name":"dsp-1","mac":"00:60:9F:00:00:01","extra":1})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->hostname, "dsp-1");
  EXPECT_EQ(full->mac_address, "00:60:9F:00:00:01");  // as the device gave it
  EXPECT_EQ(full->ip_address, "10.0.0.7");
}

TEST(VAvoreziDiscoveryText, BroadcastAddresses) {
  const std::vector<Ipv4Interface> table = {
      {"lo", "127.0.0.1", "255.0.0.0"},          {"eth0", "192.168.1.20", "255.255.255.0"},
      {"eth1", "10.1.2.3", "255.255.0.0"},       {"tun0", "10.8.0.5", ""},  // no netmask: skipped
      {"ptp", "10.9.0.7", "255.255.255.255"},    {"p2p31", "10.9.1.4", "255.255.255.254"},
      {"eth0", "192.168.1.21", "255.255.255.0"},  // duplicates stay
  };
  EXPECT_EQ(VAvoreziDiscovery::broadcast_addresses(table),
            (std::vector<std::string>{"127.255.255.255", "192.168.1.255", "10.1.255.255",
                                      "10.9.0.7", "10.9.1.5", "192.168.1.255"}));
  EXPECT_TRUE(VAvoreziDiscovery::broadcast_addresses({}).empty());
}

}  // namespace
}  // namespace tavrin
