// DHCP datagram decoding over crafted BOOTP messages.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "discovery/dhcp_listener.hpp"

namespace tavrin {
namespace {

// Six bytes placed in chaddr; decode prints them as 00:60:9f:12:ab:cd.
const std::string kMac("\x00\x60\x9f\x12\xab\xcd", 6);

// A BOOTP message: op, htype, hlen, chaddr filled in, the magic cookie, then `options` verbatim.
std::string bootp(const std::string& options, const std::string& chaddr = kMac) {
  // The fixed BOOTP part is 236 bytes. Only op, htype, hlen and the client hardware address at
  // offset 28 are filled; the rest stays zero.
  std::string m(236, '\0');
  m[0] = 1;
  m[1] = 1;
  m[2] = 6;
  m.replace(28, chaddr.size(), chaddr);
  // The four-byte magic cookie sits between the fixed part and the options.
  m += std::string("\x63\x82\x53\x63", 4);
  return m + options;
}

// Builds code, length, data. The length is a single byte, so data must stay under 256 bytes.
std::string opt(int code, const std::string& data) {
  return std::string(1, static_cast<char>(code)) + std::string(1, static_cast<char>(data.size())) +
         data;
}

// The message type option with value 3 (request); decode only reads fields when this option comes
// first.
const std::string kRequest("\x35\x01\x03", 3);
const std::string kIp23("\xc0\xa8\x01\x17", 4);

// An expected value left default means every field comes back empty. parse_error says whether
// decode must fill the error text.
struct Case {
  const char* name;
  std::string datagram;
  DHCPData expected;
  bool parse_error = false;
};

TEST(DHCPDecode, Table) {
  // Three header fields are altered to show that decode never checks them.
  std::string odd_header = bootp(kRequest + opt(50, kIp23));
  odd_header[0] = 2;                                // op code: reply
  odd_header[2] = 16;                               // hardware length field says 16
  odd_header.replace(236, 4, std::string(4, 'x'));  // no magic cookie

  // A message type that is missing, not first or not a request gives empty fields without an
  // error. By contrast, a code byte with no length byte fails the whole decode and drops values
  // already read.
  const std::vector<Case> cases = {
      {"canonical request",
       bootp(kRequest + opt(50, kIp23) + opt(12, "ctrl-7") + "\xff"),
       {"ctrl-7", "00:60:9f:12:ab:cd", "192.168.1.23"}},
      {"option 53 not first", bootp(opt(12, "ctrl-7") + kRequest + opt(50, kIp23) + "\xff"), {}},
      {"discover carrying option 50", bootp(std::string("\x35\x01\x01", 3) + opt(50, kIp23)), {}},
      {"shorter than the message type option", bootp("\x35\x01"), {}},
      {"pads skipped one at a time",
       bootp(kRequest + std::string(3, '\0') + opt(50, kIp23) + std::string(1, '\0') +
             opt(12, "a")),
       {"a", "00:60:9f:12:ab:cd", "192.168.1.23"}},
      {"end stops the walk",
       bootp(kRequest + opt(50, kIp23) + "\xff" + opt(50, "\x0a\x01\x01\x01") + "\x07"),
       {"", "00:60:9f:12:ab:cd", "192.168.1.23"}},
      {"later host name and address win",
       bootp(kRequest + opt(12, "first") + opt(50, "\x0a\x01\x01\x01") + opt(12, "second") +
             opt(50, kIp23)),
       {"second", "00:60:9f:12:ab:cd", "192.168.1.23"}},
      {"empty host name",
       bootp(kRequest + opt(12, "") + opt(50, kIp23)),
       {"", "00:60:9f:12:ab:cd", "192.168.1.23"}},
      {"no host name", bootp(kRequest + opt(50, kIp23)), {"", "00:60:9f:12:ab:cd", "192.168.1.23"}},
      {"no requested address",
       bootp(kRequest + opt(12, "renewing")),
       {"renewing", "00:60:9f:12:ab:cd", ""}},
      {"requested address cut by the end of the datagram",
       bootp(kRequest + std::string("\x32\x04\x0a\x00", 4)),
       {"", "00:60:9f:12:ab:cd", "10.0"}},
      {"lone trailing code byte drops everything",
       bootp(kRequest + opt(50, kIp23) + opt(12, "x") + "\x0c"),
       {},
       true},
      {"trailing pad is harmless",
       bootp(kRequest + opt(50, kIp23) + std::string(1, '\0')),
       {"", "00:60:9f:12:ab:cd", "192.168.1.23"}},
      {"Latin-1 host name bytes",
       bootp(kRequest + opt(50, kIp23) + opt(12, "caf\xe9\x80")),
       {"caf\xc3\xa9\xc2\x80", "00:60:9f:12:ab:cd", "192.168.1.23"}},
      {"op code, hardware length and cookie not examined",
       odd_header,
       {"", "00:60:9f:12:ab:cd", "192.168.1.23"}},
      {"unknown options skipped",
       bootp(kRequest + opt(61, "\x01" + kMac) + opt(55, "\x01\x03\x06") + opt(50, kIp23)),
       {"", "00:60:9f:12:ab:cd", "192.168.1.23"}},
  };
  for (const auto& c : cases) {
    std::string error;
    // A truncated option 50 keeps the bytes present, so two of four give 10.0. Host name bytes are
    // read as Latin-1 and come out as UTF-8.
    DHCPData got = DHCPListener::decode(c.datagram, &error);
    EXPECT_EQ(got.hostname, c.expected.hostname) << c.name;
    EXPECT_EQ(got.mac_address, c.expected.mac_address) << c.name;
    EXPECT_EQ(got.ip_address, c.expected.ip_address) << c.name;
    EXPECT_EQ(!error.empty(), c.parse_error) << c.name << ": " << error;
  }
}

// get_data splits one option into its data and the rest. A length past the end yields the bytes
// that remain and an empty rest, and a lone code byte throws DHCPParseError.
TEST(DHCPDecode, GetDataSplitsOneOption) {
  const std::string whole(
      "\x0c\x03"
      "abcXY",
      7);
  auto r = DHCPListener::get_data(whole);
  EXPECT_EQ(r.data, "abc");
  EXPECT_EQ(r.rest, "XY");
  const std::string cut_short("\x32\x04\x0a", 3);
  auto cut = DHCPListener::get_data(cut_short);
  EXPECT_EQ(cut.data, std::string("\x0a", 1));
  EXPECT_TRUE(cut.rest.empty());
  EXPECT_THROW(DHCPListener::get_data("\x0c"), DHCPParseError);
}

}  // namespace
}  // namespace tavrin
