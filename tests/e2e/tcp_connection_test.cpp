// TcpConnection's connect deadline when the target is a host name: the lookup is part of it.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/tcp_connection.hpp"
#include "support/scripted_peer.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

TEST(TcpConnection, AHostNameLookupCountsAgainstTheConnectTimeOut) {
  test::ScriptedPeer peer([](test::PeerConnection& c) { c.read_line(); });
  std::promise<void> release;
  auto released = release.get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // A name server that takes its time: the answer comes only when the test lets it (or after
  // 20 s, so a connection that waits for it still ends).
  auto slow_lookup = [released, finished](const std::string&) {
    released.wait_for(20s);
    *finished = true;
    return std::vector<std::string>{"127.0.0.1"};
  };
  try {
    TcpConnection connection("device.example", peer.port(), 300ms, slow_lookup);
    FAIL() << "connected";
  } catch (const NetError& e) {
    EXPECT_STREQ(e.what(), "timed out");
  }
  // It gave up while the lookup was still under way, not after it.
  EXPECT_FALSE(*finished);
  release.set_value();
}

TEST(TcpConnection, NamesAreLookedUpAndTheirFailuresReported) {
  test::ScriptedPeer peer([](test::PeerConnection& c) { c.read_line(); });
  // The system's own lookup.
  TcpConnection local("localhost", peer.port(), 5s);
  EXPECT_TRUE(local.is_open());
  local.close();

  auto failing = [](const std::string& host) -> std::vector<std::string> {
    throw NetError("Host not found: " + host);
  };
  try {
    TcpConnection connection("device.example", peer.port(), 5s, failing);
    FAIL() << "connected";
  } catch (const NetError& e) {
    EXPECT_STREQ(e.what(), "Host not found: device.example");
  }
  auto nothing = [](const std::string&) { return std::vector<std::string>{}; };
  EXPECT_THROW(TcpConnection("device.example", peer.port(), 5s, nothing), NetError);
}

}  // namespace
}  // namespace tavrin
