// TelnetClient over real sockets: what read_until keeps for the next read, how reads end, and
// closing from another thread while a read is blocked (what the terminal window relies on).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/telnet_client.hpp"
#include "support/scripted_peer.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

TEST(TelnetClient, ReadUntilKeepsWhatFollowsForTheNextRead) {
  test::ScriptedPeer peer([](test::PeerConnection& c) {
    // A command split across segments: IAC and its option arrive in different receives. A data
    // byte 0xFF comes doubled (IAC IAC).
    c.write("o\xff\xffne> two");
    std::this_thread::sleep_for(50ms);
    c.write("\xff");
    std::this_thread::sleep_for(50ms);
    c.write("\xfb\x03> three");
    c.receive(16);  // hold the connection until the client closes
  });
  TelnetClient client;
  client.open("127.0.0.1", peer.port(), 5s);
  EXPECT_EQ(client.read_until("> ", 2s), "o\xffne> ");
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

// A listener whose accept queue is full: the kernel drops further connection requests, so a
// connect to it neither succeeds nor fails until the client gives up.
class FullListener {
 public:
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 0) != 0)
      throw std::runtime_error("cannot listen on loopback");
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Fill the queue: connect until one connection is left hanging.
    for (int i = 0; i < 16; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      fillers_.push_back(c);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      pollfd p{c, POLLOUT, 0};
      if (::poll(&p, 1, 200) == 0) return;
    }
    throw std::runtime_error("the accept queue never filled");
  }
  ~FullListener() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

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

  FullListener full;
  TelnetClient unanswered;
  try {
    unanswered.open("127.0.0.1", full.port(), 300ms);
    FAIL() << "connected";
  } catch (const TelnetTimeout& e) {
    EXPECT_STREQ(e.what(), "timed out");
  }
  EXPECT_FALSE(unanswered.is_open());
}

}  // namespace
}  // namespace tavrin
