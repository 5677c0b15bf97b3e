// What a line of the ping program's output means, for the Windows wording and for iputils
// (the Linux lines were captured from iputils 20221126 pinging loopback, the unanswered ones in
// a network namespace that ignores echo requests).
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/ping_output.hpp"

namespace tavrin {
namespace {

struct LineCase {
  std::string line;
  std::optional<std::string> delay;  // nullopt: no result
  bool success = false;
};

void check(PingProgram program, const std::vector<LineCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE("line: '" + c.line + "'");
    auto r = classify_ping_line(program, c.line);
    ASSERT_EQ(r.has_value(), c.delay.has_value());
    if (!r) continue;
    EXPECT_EQ(r->ms_delay, *c.delay);
    EXPECT_EQ(r->success, c.success);
    EXPECT_EQ(r->success_text(), c.success ? "Yes" : "No");
  }
}

TEST(PingOutput, WindowsEnglishLines) {
  check(PingProgram::windows,
        {
            {"Reply from 10.0.0.5: bytes=32 time<1ms TTL=64\r\n", "1", true},
            {"Reply from 10.0.0.5: bytes=32 time=23ms TTL=128\r\n", "23", true},
            {"Reply from 10.0.0.5: bytes=32 time=1042ms TTL=255", "1042", true},
            {"Request timed out.\r\n", "N/A", false},
            {"Request timed out.   ", "N/A", false},
            {"Reply from 10.0.0.1: Destination host unreachable.\r\n", "N/A", false},
            {"Reply from 10.0.0.1: Destination net unreachable.", "N/A", false},
            {"General failure.\r\n", "N/A", false},
            {"PING: transmit failed. General failure. ", "N/A", false},
            // Exactly ten bytes once trimmed counts; nine does not.
            {"abcdefghij\r\n", "N/A", false},
            {"abcdefghi\r\n", std::nullopt, false},
            {"Pinging 10.0.0.5 with 32 bytes of data:\r\n", std::nullopt, false},
            {"\r\n", std::nullopt, false},
            {"", std::nullopt, false},
            {"   \t  \r\n", std::nullopt, false},
            // The iputils reply is not a Windows reply: its last word is "ms".
            {"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.077 ms", "N/A", false},
        });
}

TEST(PingOutput, IputilsLines) {
  check(PingProgram::iputils,
        {
            {"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.077 ms\n", "0.077", true},
            {"64 bytes from 127.0.0.2: icmp_seq=2 ttl=64 time=0.030 ms", "0.030", true},
            {"64 bytes from 10.0.0.5: icmp_seq=7 ttl=63 time=1042 ms", "1042", true},
            {"64 bytes from 127.0.0.1: icmp_seq=3 ttl=64 time=0.045 ms (DUP!)", "0.045", true},
            {"no answer yet for icmp_seq=1", "N/A", false},
            {"no answer yet for icmp_seq=12\n", "N/A", false},
            {"From 10.0.0.1 icmp_seq=1 Destination Host Unreachable", "N/A", false},
            {"From 10.0.0.1 icmp_seq=4 Time to live exceeded", "N/A", false},
            {"PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.", std::nullopt, false},
            {"--- 127.0.0.2 ping statistics ---", std::nullopt, false},
            {"2 packets transmitted, 2 received, 0% packet loss, time 1027ms", std::nullopt, false},
            {"3 packets transmitted, 0 received, +3 errors, 100% packet loss, time 2003ms",
             std::nullopt, false},
            {"rtt min/avg/max/mdev = 0.030/0.066/0.102/0.036 ms", std::nullopt, false},
            {"", std::nullopt, false},
            {"short", std::nullopt, false},
        });
}

TEST(PingOutput, ArgumentsAndRefusedAddresses) {
  EXPECT_EQ(ping_arguments(PingProgram::windows, "10.0.0.5"),
            (std::vector<std::string>{"10.0.0.5", "-t"}));
  // -t would be the TTL for iputils; -O reports echoes left unanswered.
  EXPECT_EQ(ping_arguments(PingProgram::iputils, "10.0.0.5"),
            (std::vector<std::string>{"-O", "-n", "10.0.0.5"}));
  for (const char* bad : {"", "-f", "--help", "/t"}) EXPECT_TRUE(unpingable_address(bad)) << bad;
  for (const char* fine : {"10.0.0.5", "127.0.0.1", "1.2.3.4.5"})
    EXPECT_FALSE(unpingable_address(fine)) << fine;
}

}  // namespace
}  // namespace tavrin
