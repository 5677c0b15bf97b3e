// Filter-text parsing, address hints and IPv4 range arithmetic.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ip_range.hpp"
#include "core/network_parse.hpp"

namespace tavrin {
namespace {

TEST(NetworkParse, FilterTexts) {
  struct Case {
    const char* text;
    bool valid;
    // Only read for valid cases; invalid rows carry 0, which is never compared.
    int prefix;  // when valid
  };
  const std::vector<Case> cases = {
      {"192.168.71.0/24", true, 24},
      {"192.168.71.0/255.255.255.0", true, 24},
      {"192.168.71.0/0.0.0.255", true, 24},  // host mask
      {"192.168.71.7", true, 32},            // a bare address is a network of one
      {"0.0.0.0/0", true, 0},
      {"10.0.0.0/8", true, 8},
      {"192.168.71.5/32", true, 32},
      {"10.1.2.3/255.255.255.255", true, 32},
      {"2001:db8::/32", true, 32},
      {"::/0", true, 0},
      {"fe80::1", true, 128},
      {"::ffff:10.0.0.0/120", true, 120},
      {"", false, 0},
      {"192.168.71", false, 0},
      {"192.168.71.", false, 0},
      {"192.168.71.5/24", false, 0},  // bits set outside the mask
      {"192.168.71.5/255.255.255.0", false, 0},
      {"10.1.2.3/8", false, 0},
      {"192.168.71.0/33", false, 0},
      {"192.168.71.0/", false, 0},
      {"192.168.71.0/24/1", false, 0},
      {"192.168.71.0/255.0.255.0", false, 0},  // neither a netmask nor a host mask
      {"192.168.071.0/24", false, 0},          // leading zero
      {"256.1.1.0/24", false, 0},
      {" 192.168.71.0/24", false, 0},
      {"192.168.71.0/+24", false, 0},
      {"2001:db8::1/32", false, 0},
      {"2001:db8::/129", false, 0},
      {"2001:db8::/ffff::", false, 0},  // IPv6 takes prefix lengths only
      {"1::2::3", false, 0},
      {"1:2:3:4:5:6:7:8:9", false, 0},
      {"12345::", false, 0},
      {"fe80::1%eth0", false, 0},
  };
  for (const auto& c : cases) {
    std::string error;
    auto net = parse_ip_network(c.text, &error);
    EXPECT_EQ(net.has_value(), c.valid) << "'" << c.text << "' " << error;
    // Checking net as well avoids reading a prefix from a text that was wrongly accepted, where
    // the row's 0 means nothing.
    if (net && c.valid) {
      EXPECT_EQ(net->prefix_length, c.prefix) << c.text;
    }
    // A rejected text must always say why.
    if (!net) {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

// parse_ipv6 yields 16 bytes in network order. In the mapped form, bytes 10 and 11 are 0xff and
// bytes 12 to 15 hold the IPv4 address. In "1:2:3:4:5:6:7::" the :: stands for one zero group, so
// group 7 fills bytes 12 and 13 and the last group is zero. A lone leading colon is refused, and
// so is a :: after eight full groups.
TEST(NetworkParse, Ipv6Forms) {
  auto a = parse_ipv6("::ffff:192.168.1.2");
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)[10], 0xff);
  EXPECT_EQ((*a)[11], 0xff);
  EXPECT_EQ((*a)[12], 192);
  EXPECT_EQ((*a)[15], 2);
  auto b = parse_ipv6("1:2:3:4:5:6:7::");
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)[13], 7);
  EXPECT_EQ((*b)[15], 0);
  EXPECT_TRUE(parse_ipv6("::"));
  EXPECT_FALSE(parse_ipv6(":1::"));
  EXPECT_FALSE(parse_ipv6("1:2:3:4:5:6:7:8::"));
}

// Both ends of a /24 are inside it. An unparseable address yields false rather than an exception,
// and an IPv6 network never contains an IPv4 address, even ::/0.
TEST(NetworkParse, Containment) {
  auto net = parse_ip_network("192.168.71.0/24");
  ASSERT_TRUE(net);
  EXPECT_TRUE(network_contains_ipv4(*net, "192.168.71.0"));
  EXPECT_TRUE(network_contains_ipv4(*net, "192.168.71.255"));
  EXPECT_FALSE(network_contains_ipv4(*net, "192.168.72.1"));
  EXPECT_FALSE(network_contains_ipv4(*net, "10.0.0.5"));
  EXPECT_FALSE(network_contains_ipv4(*net, "not an address"));
  auto all = parse_ip_network("0.0.0.0/0");
  EXPECT_TRUE(network_contains_ipv4(*all, "10.0.0.5"));
  EXPECT_FALSE(network_contains_ipv4(*parse_ip_network("::/0"), "10.0.0.5"));
}

// Empty text is neither good nor bad, so it gets the normal hint. Only a single complete address
// of either family is valid, so a network with a prefix is invalid.
TEST(IpRange, Hints) {
  EXPECT_EQ(address_hint(""), AddressHint::normal);
  EXPECT_EQ(address_hint("192.168.1."), AddressHint::invalid);
  EXPECT_EQ(address_hint("192.168.1.7"), AddressHint::valid);
  EXPECT_EQ(address_hint("fe80::1"), AddressHint::valid);
  EXPECT_EQ(address_hint("192.168.1.7/24"), AddressHint::invalid);
}

// The size is end - start + 1, and 0 when the range is reversed. For example, .250 to .255 is 6
// addresses, and 2.0 to 2.5 is 6 more, which gives 12. Confirmation starts at 501 addresses and
// too_large starts above 65536. Sizes are uint64 because the whole space, 2^32, does not fit in 32
// bits.
TEST(IpRange, Ranges) {
  struct Case {
    const char* start;
    const char* end;
    std::uint64_t size;
    bool ask;
    // Defaults to false so rows below the limit need not list it.
    bool too_large = false;
  };
  const std::vector<Case> cases = {
      {"192.168.1.250", "192.168.2.5", 12, false},
      {"10.0.0.1", "10.0.0.1", 1, false},
      {"10.0.0.5", "10.0.0.1", 0, false},
      {"10.0.0.1", "10.0.1.244", 500, false},
      {"10.0.0.1", "10.0.1.245", 501, true},
      {"10.0.0.0", "10.0.255.255", 65536, true, false},
      {"10.0.0.0", "10.1.0.0", 65537, true, true},
      {"0.0.0.0", "255.255.255.255", 4294967296ULL, true, true},
  };
  for (const auto& c : cases) {
    Ipv4Range r(c.start, c.end);
    EXPECT_EQ(r.size(), c.size) << c.start << " - " << c.end;
    EXPECT_EQ(r.needs_confirmation(), c.ask) << c.start << " - " << c.end;
    EXPECT_EQ(r.too_large(), c.too_large) << c.start << " - " << c.end;
  }
  // Addresses come out in ascending order. index 6 is the first one after .250 through .255, so
  // the range crosses into the next third octet there.
  auto list = Ipv4Range("192.168.1.250", "192.168.2.5").generate();
  ASSERT_EQ(list.size(), 12u);
  EXPECT_EQ(list.front(), "192.168.1.250");
  EXPECT_EQ(list[6], "192.168.2.0");
  EXPECT_EQ(list.back(), "192.168.2.5");
  EXPECT_TRUE(Ipv4Range("10.0.0.5", "10.0.0.1").generate().empty());
  // A range ending at the top address must stop there, without wrapping to 0.0.0.0.
  auto top = Ipv4Range("255.255.255.254", "255.255.255.255").generate();
  EXPECT_EQ(top, (std::vector<std::string>{"255.255.255.254", "255.255.255.255"}));
}

// Each pair is refused by the constructor with an invalid_argument that carries a message: an
// empty end, a start that is not complete, and two IPv6 addresses. ADD_FAILURE is reached only if
// construction returns.
TEST(IpRange, BadAddressesThrowWithADescription) {
  for (auto [s, e] : std::vector<std::pair<const char*, const char*>>{
           {"192.168.1.10", ""}, {"192.168.1.", "192.168.1.20"}, {"fe80::1", "fe80::2"}}) {
    try {
      Ipv4Range r(s, e);
      ADD_FAILURE() << s << " - " << e << " accepted";
    } catch (const std::invalid_argument& ex) {
      EXPECT_NE(std::string(ex.what()), "") << s;
    }
  }
  // The count is written into the question verbatim.
  EXPECT_EQ(ip_range_question(501),
            "Are you sure? \n\nThis will create 501 IP's\n"
            "Creating more than 1000 IP's could slow or even crash the program");
}

}  // namespace
}  // namespace tavrin
