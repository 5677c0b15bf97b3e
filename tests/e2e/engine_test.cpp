// The engine against the device simulator: what a VAvorezi reply's receiver keeps after the
// worker has moved on, a worker that cannot be built, and the discovery sending loop with its
// interface list and its sends replaced.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/signals.hpp"
#include "discovery/vavorezi_discovery.hpp"
#include "e2e/support/devsim_process.hpp"
#include "e2e/support/ended_jobs.hpp"
#include "e2e/support/vavorezi_harness.hpp"
#include "engine/engine.hpp"
#include "unit/support/log_capture.hpp"
#include "vavorezi/vavorezi_jobs.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr const char* kDeviceIp = "127.0.78.1";

// Every command built here is named "two gets" and uses the vavorezi method, whatever steps it is
// given.
std::shared_ptr<Command> command_of(const Json& steps) {
  auto command = std::make_shared<Command>();
  command->from_json(Json{{"name", "two gets"}, {"method", "vavorezi"}, {"steps", steps}});
  return command;
}

// A get step with an empty attribute; only the path differs between steps.
Json get_step(const std::string& path) {
  return Json{{"action", "get"}, {"command", {{"path", path}}}, {"attribute", ""}};
}

using test::Ended;

TEST(Engine, AVAvoreziResponseKeptByItsReceiverStillHoldsItsOwnReply) {
  // The same port goes to the simulator's "--vavorezi-port" and to the engine's settings, so the
  // job's connection reaches this device.
  const std::uint16_t port = e2e::free_tcp_port(kDeviceIp);
  e2e::DevsimProcess sim(Json{{"devices",
                               {{{"hostname", "eng-1"},
                                 {"bind", kDeviceIp},
                                 {"telnet", false},
                                 {"descriptor", "controller.json"},
                                 {"values",
                                  {{"/configuration/device/serialnumber", "SN-E1"},
                                   {"/configuration/device/name", "eng-1-name"}}}}}}},
                         {"--vavorezi-port", std::to_string(port), "--discovery-port", "0"});

  Ended ended;
  EngineSettings settings;
  settings.vavorezi_port = port;
  // One worker thread, so both steps of the job run on it, one after the other.
  settings.number_of_threads = 1;
  settings.discovery = false;
  // Each ended job calls ended.add(); the test later waits for exactly one.
  settings.job_ended = [&](const Job&, std::chrono::steady_clock::duration) { ended.add(); };
  Engine engine(settings);

  // A receiver that hands the signal to another thread, as windows do: it reads the payload
  // only once the worker has gone on to the next step.
  std::mutex m;
  std::vector<VAvoreziResponse> kept;
  // The receiver copies each response under the lock; the copies are checked only after the job
  // ended, when the worker has long moved past each step.
  auto sub = engine.bus().subscribe<VAvoreziResponse>([&](const VAvoreziResponse& r) {
    std::lock_guard l(m);
    kept.push_back(r);
  });
  auto job = make_job(engine.make_unit(kDeviceIp),
                      command_of(Json::array({get_step("/configuration/device/serialnumber"),
                                              get_step("/configuration/device/name")})));
  ASSERT_TRUE(engine.queue_job("vavorezi", job));
  ASSERT_TRUE(ended.wait_for(1));
  EXPECT_EQ(job->unit->status(), "Success");

  // The receiver runs on the worker's thread, so kept is read under the same mutex.
  std::lock_guard l(m);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].response["value"], "SN-E1");
  EXPECT_EQ(kept[1].response["value"], "eng-1-name");
  EXPECT_EQ(kept[0].job, job);
  EXPECT_EQ(kept[0].ip_address, kDeviceIp);
  // Step numbers count from 0: the second get is step 1.
  EXPECT_EQ(kept[1].step_number, 1);
}

TEST(Engine, AJobOfAnUnknownMethodIsNotQueued) {
  EngineSettings settings;
  settings.number_of_threads = 1;
  settings.discovery = false;
  Engine engine(settings);
  // "ssh" is neither the telnet nor the vavorezi method, so queue_job refuses it and neither queue
  // grows.
  EXPECT_FALSE(engine.queue_job("ssh", make_job(engine.make_unit("127.0.0.1"))));
  EXPECT_EQ(engine.telnet_job_queue().size() + engine.vavorezi_job_queue().size(), 0u);
}

TEST(VAvoreziWorkers, AWorkerThatCannotBeBuiltEndsItsJobWithTheFailureAsStatus) {
  SignalBus bus;
  e2e::BusRecorder rec(bus);
  int builds = 0;
  auto run = make_vavorezi_workers(bus, {}, [&](SignalBus&, const VAvoreziJobsOptions&) {
    ++builds;
    throw std::runtime_error("Unable to read the host name");
    // Never reached; it gives the lambda its return type.
    return std::unique_ptr<VAvoreziJobs>();
  });
  UnitFields f;
  f.ip_address = "127.0.78.9";
  auto job = make_job(make_unit(f));
  // run catches the builder's exception, makes its message the unit's status, and publishes one
  // refresh of "ip message".
  EXPECT_NO_THROW(run(*job));
  EXPECT_EQ(job->unit->status(), "Unable to read the host name");
  EXPECT_EQ(rec.refreshes, (std::vector<std::string>{"127.0.78.9 Unable to read the host name"}));
  // The next job tries again.
  EXPECT_NO_THROW(run(*job));
  // The failed build is not kept: the second run calls the builder again.
  EXPECT_EQ(builds, 2);
}

// The sending loop with a recorded send: targets in order, and a failing send logged without
// ending the loop.
struct Sends {
  void add(const std::string& address) {
    std::lock_guard l(m);
    ++calls;
    // Only the first call throws; calls counts it, sent does not.
    if (calls == 1) throw std::runtime_error("Network is unreachable");
    sent.push_back(address);
    cv.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock l(m);
    // Waits at most 30 s for n recorded sends.
    return cv.wait_for(l, 30s, [&] { return sent.size() >= n; });
  }
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  std::vector<std::string> sent;
};

TEST(VAvoreziDiscoverySending, BroadcastsFirstThenEachNetworkWithANetmaskAndGoesOnAfterErrors) {
  testing::LogCapture log("VAvoreziDiscovery");
  SignalBus bus;
  Sends sends;
  VAvoreziDiscovery::Settings s;
  s.bind_address = "127.0.0.1";
  s.listen_port = 0;
  s.period = 10ms;
  s.interfaces = [] {
    return std::vector<Ipv4Interface>{{"eth0", "192.168.1.20", "255.255.255.0"},
                                      {"tun0", "10.8.0.6", ""},
                                      {"ppp0", "10.9.9.9", "0.0.0.0"},
                                      {"eth1", "10.1.2.3", "255.255.0.0"}};
  };
  s.send = [&](const std::string& request, const std::string& address, std::uint16_t port) {
    // Every send carries the same request on the default port.
    EXPECT_EQ(request, VAvoreziDiscovery::discovery_request(0));
    EXPECT_EQ(port, VAvoreziDiscovery::kDefaultPort);
    sends.add(address);
  };
  {
    VAvoreziDiscovery discovery(bus, true, s);
    discovery.start();
    // Six recorded sends are two full cycles after the failed one; leaving the block then destroys
    // the discovery.
    ASSERT_TRUE(sends.wait_for(6));
  }
  // The first cycle's first send failed and ended that cycle; the next cycles sent in full.
  std::lock_guard l(sends.m);
  const std::vector<std::string> cycle{"255.255.255.255", "192.168.1.255", "10.1.255.255"};
  ASSERT_GE(sends.sent.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(sends.sent.begin(), sends.sent.begin() + 3), cycle);
  EXPECT_EQ(std::vector<std::string>(sends.sent.begin() + 3, sends.sent.begin() + 6), cycle);
  // The thrown message is logged at critical level rather than ending the loop.
  EXPECT_TRUE(log.contains("critical|Error sending discovery message: Network is unreachable"))
      << ::testing::PrintToString(log.lines());
}

}  // namespace
}  // namespace tavrin
