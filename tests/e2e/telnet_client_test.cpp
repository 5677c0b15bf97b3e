// TelnetClient over real sockets: what read_until keeps for the next read, how reads end, and
// closing from another thread while a read is blocked (what the terminal window relies on).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "net/telnet_client.hpp"
#include "support/scripted_peer.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

TEST(TelnetClient, ReadUntilKeepsWhatFollowsForTheNextRead) {
  test::ScriptedPeer peer([](test::PeerConnection& c) {
    // A command split across segments: IAC and its option arrive in different receives.
    c.write("one> two");
    std::this_thread::sleep_for(50ms);
    c.write("\xff");
    std::this_thread::sleep_for(50ms);
    c.write("\xfb\x03> three");
    c.receive(16);  // hold the connection until the client closes
  });
  TelnetClient client;
  client.open("127.0.0.1", peer.port(), 5s);
  EXPECT_EQ(client.read_until("> ", 2s), "one> ");
  EXPECT_EQ(client.read_until("> ", 2s), "two> ");
  // Nothing more is coming: after the time-out, whatever did arrive.
  EXPECT_EQ(client.read_until("> ", 200ms), "three");
  EXPECT_EQ(client.read_very_eager(), "");
}

TEST(TelnetClient, ReadSomeTimesOutOnSilenceAndReportsTheEnd) {
  test::ScriptedPeer peer([](test::PeerConnection& c) {
    std::this_thread::sleep_for(700ms);
    c.write("late");
    c.close_now();
  });
  TelnetClient client;
  client.open("127.0.0.1", peer.port(), 300ms);
  EXPECT_THROW(client.read_some(), TelnetTimeout);
  std::string got;
  // Silence only times a read out; the connection stays, and the next read gets the data.
  for (int tries = 0; got.size() < 4 && tries < 10; ++tries) {
    try {
      got += client.read_some();
    } catch (const TelnetTimeout&) {
    }
  }
  EXPECT_EQ(got, "late");
  EXPECT_THROW(client.read_some(), TelnetClosed);
  EXPECT_THROW(client.read_very_eager(), TelnetClosed);
}

TEST(TelnetClient, CloseFromAnotherThreadEndsABlockedRead) {
  test::ScriptedPeer peer([](test::PeerConnection& c) { c.receive(16); });
  TelnetClient client;
  client.open("127.0.0.1", peer.port(), 5s);
  auto reader = std::async(std::launch::async, [&] {
    const auto start = SteadyClock::now();
    try {
      client.read_some();
    } catch (const TelnetClosed&) {
      return SteadyClock::now() - start;
    }
    return SteadyClock::duration::max();
  });
  std::this_thread::sleep_for(200ms);
  client.close();
  ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
  EXPECT_LT(reader.get(), 2s);
  EXPECT_THROW(client.write("x"), TelnetClosed);
}

TEST(TelnetClient, ConnectTimeOutAndRefusalCarryTheirTexts) {
  TelnetClient refused;
  const std::uint16_t port = [] {
    test::ScriptedPeer peer([](test::PeerConnection&) {});
    return peer.port();
  }();
  try {
    refused.open("127.0.0.1", port, 5s);
    FAIL() << "connected";
  } catch (const TelnetError& e) {
    EXPECT_STREQ(e.what(), "Connection refused");
  }
  EXPECT_STREQ(TelnetTimeout().what(), "timed out");
}

}  // namespace
}  // namespace tavrin
