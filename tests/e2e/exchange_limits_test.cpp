// What a device that never finishes its reply can make a worker hold: a VAvorezi reply line, a
// descriptor download and the data a Telnet step waits in, each against a peer that streams
// without end. The exchange ends with "Reply too long" near the cap, and the same worker's next
// job runs normally. The cap is the product's own 16 MB.
#include <atomic>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/signal_bus.hpp"
#include "net/exchange_limit.hpp"
#include "support/scripted_peer.hpp"
#include "support/vavorezi_harness.hpp"
#include "telnet/telnet_jobs.hpp"
#include "vavorezi/codec.hpp"
#include "vavorezi/vavorezi_jobs.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using Json = ordered_json;

// A peer that keeps sending stops at three times the cap, so a client without a cap ends the
// test in seconds instead of filling memory.
constexpr std::size_t kStreamLimit = 3 * kMaxExchangeBytes;
// What may still be in flight when the client stops: socket buffers on both ends.
constexpr std::size_t kSlack = 16 * 1024 * 1024;

// Writes `piece` again and again until the client stops taking it (or the limit is reached);
// returns how many bytes went out.
std::size_t stream(test::PeerConnection& c, const std::string& piece) {
  std::size_t sent = 0;
  while (sent < kStreamLimit && c.write(piece)) sent += piece.size();
  return sent;
}

std::shared_ptr<Command> command_of(Json steps, std::string method) {
  auto c = std::make_shared<Command>();
  c->from_json(Json{{"name", "test"}, {"method", method}, {"steps", steps}});
  return c;
}

JobPtr job_at(std::shared_ptr<Command> command) {
  UnitFields f;
  f.ip_address = "127.0.0.1";
  return make_job(make_unit(f), std::move(command));
}

class ExchangeLimits : public ::testing::Test {
 protected:
  VAvoreziJobsOptions options(std::uint16_t port) {
    VAvoreziJobsOptions o;
    o.port = port;
    o.local_host_name = "PC1";
    return o;
  }

  // The amount is read once the peer's first connection has ended: read while it still
  // streams, it would say nothing. The client must have taken at least the cap (else it
  // stopped for another reason) and not much more.
  void expect_stopped_near_the_cap(const test::ScriptedPeer& peer) {
    ASSERT_TRUE(peer.wait_finished(1));
    EXPECT_GT(streamed_.load(), kMaxExchangeBytes);
    EXPECT_LT(streamed_.load(), kMaxExchangeBytes + kSlack);
  }

  SignalBus bus_;
  std::atomic<std::size_t> streamed_{0};
};

TEST_F(ExchangeLimits, EndlessVAvoreziReplyLine) {
  std::atomic<int> connections{0};
  test::ScriptedPeer peer([&](test::PeerConnection& c) {
    c.read_line();
    if (++connections == 1) {
      streamed_ = stream(c, "@get {\"value\": \"" + std::string(65536, 'x'));
    } else {
      c.write("@get {\"path\": \"/p\", \"value\": \"ok\"}\n");
      c.read_line();
    }
  });
  VAvoreziJobs worker(bus_, options(peer.port()));
  auto get = Json::array({{{"action", "get"}, {"command", {{"path", "/p"}}}}});

  auto first = job_at(command_of(get, "vavorezi"));
  worker.run(*first);
  EXPECT_EQ(first->unit->status(), kReplyTooLong);
  expect_stopped_near_the_cap(peer);

  auto next = job_at(command_of(get, "vavorezi"));
  worker.run(*next);
  EXPECT_EQ(next->unit->status(), "Success");
  EXPECT_EQ(next->response["value"], "ok");
}

// The descriptor download keeps its own buffer and collects the blocks' text: both are capped,
// whether the device sends one line without end or well-formed blocks without end.
TEST_F(ExchangeLimits, EndlessDescriptorDownload) {
  const std::string small_descriptor = R"({"version": {".default": "1.0.0.1"}})";
  const std::string data_line =
      "block {\"blockno\": 1, \"data\": \"" + std::string(1 << 20, 'A') + "\"}\n";
  struct Case {
    const char* name;
    std::function<std::size_t(test::PeerConnection&)> endless;
  };
  const Case cases[] = {
      {"one line without end",
       [&](test::PeerConnection& c) {
         return stream(c, "block {\"blockno\": 1, \"data\": \"" + std::string(65536, 'A'));
       }},
      {"blocks without end",
       [&](test::PeerConnection& c) {
         std::size_t sent = 0;
         // Each block is acknowledged before the next goes out, as a device sends them.
         while (sent < kStreamLimit && c.write(data_line)) {
           sent += data_line.size();
           if (c.read_line().empty()) break;
         }
         return sent;
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::atomic<int> connections{0};
    test::ScriptedPeer peer([&](test::PeerConnection& c) {
      c.read_line();  // the location request
      c.write("@get {\"path\": \"/configuration/device/descriptorlocation\", \"value\": \"/d\"}\n");
      c.read_line();  // getfile begin
      c.write("@getfile {\"blocksize\": 65536, \"length\": 36, \"state\": \"begin\"}\n");
      if (++connections == 1) {
        streamed_ = k.endless(c);
        return;
      }
      c.write("block {\"blockno\": 1, \"data\": \"" + base64_encode(small_descriptor) + "\"}\n");
      c.read_line();
      c.write("block {\"blockno\": 2}\n");
      c.read_line();  // "@block {}"
      c.read_line();  // getfile end
      c.write("@getfile {\"length\": 36, \"state\": \"end\"}\n");
      c.read_line();
    });
    VAvoreziJobs worker(bus_, options(peer.port()));

    auto first = job_at(nullptr);
    first->job = "get_configuration";
    worker.run(*first);
    EXPECT_EQ(first->unit->status(), kReplyTooLong);
    EXPECT_FALSE(first->unit->has_vavorezi_config());
    expect_stopped_near_the_cap(peer);

    auto next = job_at(nullptr);
    next->job = "get_configuration";
    worker.run(*next);
    EXPECT_EQ(next->unit->status(), "Success");
    EXPECT_EQ(next->unit->vavorezi_config(), Json::parse(small_descriptor));
  }
}

TEST_F(ExchangeLimits, EndlessTelnetDataWithoutTheAwaitedText) {
  std::atomic<int> connections{0};
  test::ScriptedPeer peer([&](test::PeerConnection& c) {
    if (++connections == 1) {
      streamed_ = stream(c, std::string(65536, 'x'));
      c.close_now();
    } else {
      c.write("ok> ");
      c.receive(16);
    }
  });
  TelnetJobs worker(bus_, peer.port(), 5s);
  // An hour-long step: the time-out restarts with nothing; only the cap ends it.
  auto wait_for_prompt =
      Json::array({{{"action", "read_until"}, {"command", "> "}, {"attribute", "3600"}}});

  auto first = job_at(command_of(wait_for_prompt, "telnet"));
  worker.run(*first);
  EXPECT_EQ(first->unit->status(), kReplyTooLong);
  expect_stopped_near_the_cap(peer);

  auto next = job_at(command_of(wait_for_prompt, "telnet"));
  worker.run(*next);
  EXPECT_EQ(next->unit->status(), "Success");
}

}  // namespace
}  // namespace tavrin
