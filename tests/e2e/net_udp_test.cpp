// UDP helpers, interface list and host name on loopback; TcpConnection's raw receive forms.
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "net/platform.hpp"
#include "net/tcp_connection.hpp"
#include "net/udp_socket.hpp"
#include "support/scripted_peer.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

TEST(UdpSocket, SendReceiveOnLoopback) {
  UdpSocket a, b;
  // Port 0 lets the system pick a free port, read back through local_port(); the third argument
  // turns on address reuse, as the next test shows.
  a.bind("127.0.0.1", 0, true);
  b.bind("127.0.0.1", 0, false);
  b.set_broadcast(true);
  // With no datagram waiting, receive_from returns an empty optional straight away instead of
  // blocking.
  EXPECT_FALSE(a.receive_from().has_value());  // nothing waiting: returns at once
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(a.wait_readable(100ms));
  // The 90ms lower bound leaves slack for timer rounding while still showing that wait_readable
  // waited rather than returning early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);

  b.send_to("disco {\"params\":[\"name\"]}", "127.0.0.1", a.local_port());
  ASSERT_TRUE(a.wait_readable(2s));
  auto d = a.receive_from();
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->data, "disco {\"params\":[\"name\"]}");
  EXPECT_EQ(d->sender_address, "127.0.0.1");
  // The sender port matches b's bound port, so the reported address and port come from the
  // datagram itself.
  EXPECT_EQ(d->sender_port, b.local_port());
}

TEST(UdpSocket, AddressReuseLetsTwoProgramsShareAPort) {
  UdpSocket a;
  a.bind("127.0.0.1", 0, true);
  UdpSocket b;
  // Both sockets ask for reuse, so the second bind to the same port succeeds.
  EXPECT_NO_THROW(b.bind("127.0.0.1", a.local_port(), true));
  UdpSocket c;
  try {
    // Without reuse, binding the taken port must throw NetError carrying the system's error text.
    c.bind("127.0.0.1", a.local_port(), false);
    FAIL() << "bound a used port without reuse";
  } catch (const NetError& e) {
    EXPECT_STREQ(e.what(), "Address already in use");
  }
}

TEST(Platform, InterfacesAndHostName) {
  auto list = ipv4_interfaces();
  bool loopback = false;
  for (const auto& i : list)
    if (i.address == "127.0.0.1") {
      loopback = true;
      EXPECT_EQ(i.netmask, "255.0.0.0");
      EXPECT_FALSE(i.name.empty());
    }
  EXPECT_TRUE(loopback);
  // The buffer starts zero-filled and gethostname gets one byte less than its size, so the name
  // stays terminated even if it is cut short.
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  EXPECT_EQ(host_name(), name);
}

TEST(TcpConnection, ReceiveSomeReportsPeerCloseAsEmpty) {
  test::ScriptedPeer peer([](test::PeerConnection& c) { c.write("abc\ndef"); });
  TcpConnection t("127.0.0.1", peer.port(), 2s);
  EXPECT_EQ(t.read_until_lf(), "abc\ndef");
  // Once the peer has written and closed, receive_some returns an empty string rather than
  // blocking or throwing.
  EXPECT_EQ(t.receive_some(100), "");
  EXPECT_FALSE(t.is_tls());
  EXPECT_FALSE(t.peer_certificate_sha256().has_value());
}

TEST(TcpConnection, ConnectTimeOutOnUnansweredAddress) {
  // A full listen backlog leaves further SYNs unanswered, so connect waits for its time-out.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t len = sizeof a;
  // The port was 0 at bind, so getsockname reads back the one the system assigned.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::uint16_t port = ntohs(a.sin_port);
  // The earlier connections stay open in fillers so they keep the backlog full while later
  // connects wait.
  std::vector<std::unique_ptr<TcpConnection>> fillers;
  bool timed_out = false;
  for (int i = 0; i < 8 && !timed_out; ++i) {
    try {
      fillers.push_back(std::make_unique<TcpConnection>("127.0.0.1", port, 300ms));
    } catch (const NetError& e) {
      EXPECT_STREQ(e.what(), "timed out");
      timed_out = true;
    }
  }
  ::close(fd);
  EXPECT_TRUE(timed_out);
}

}  // namespace
}  // namespace tavrin
