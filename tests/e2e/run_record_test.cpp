// Runs against the device simulator: the record and the summary of a run over devices that
// succeed, refuse the connection and never answer; a second run on the failed units only, each
// with the value typed for it; and each unit's last exchange while many units talk at once.
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dispatch.hpp"
#include "core/signals.hpp"
#include "e2e/support/devsim_process.hpp"
#include "e2e/support/ended_jobs.hpp"
#include "e2e/support/vavorezi_harness.hpp"
#include "engine/engine.hpp"
#include "unit/support/temp_dir.hpp"
#include "vavorezi/file_transfer.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

using test::Ended;

Json device(const std::string& hostname, const std::string& bind) {
  return Json{{"hostname", hostname},
              {"bind", bind},
              {"telnet", false},
              {"descriptor", "controller.json"},
              {"values", {{"/configuration/device/name", "factory"}}}};
}

// Sets the device name to the value typed for the unit, then reads it back into a column.
Command set_name_command() {
  Command c;
  c.from_json(
      Json{{"name", "Set Device Name"},
           {"method", "vavorezi"},
           {"steps",
            {{{"action", "set"},
              {"command", {{"format", "string"}, {"path", "/configuration/device/name"}}},
              {"attribute", "Device Name"}},
             {{"action", "get"},
              {"command", {{"format", "string"}, {"path", "/configuration/device/name"}}},
              {"attribute", "devicename"}}}},
           {"columns", {{{"title", "Device Name"}, {"attribute", "devicename"}}}},
           {"user_input",
            {{"user_input_fields", {{{"display_name", "Device Name"}, {"default_value", ""}}}}}}});
  return c;
}

// Dispatches command on units as the context menu does, typing prefix + the unit's index.
int dispatch(Engine& engine, const Command& command, const std::vector<UnitPtr>& units,
             const RunPtr& run, const std::string& prefix) {
  DispatchHooks hooks;
  hooks.confirm = [](const std::string&) { return true; };
  hooks.ask = [&](const Command&, const UnitPtr& unit) {
    std::size_t i = 0;
    while (units[i] != unit) ++i;
    return UserInputAnswer{dialog_result::kApply, {prefix + std::to_string(i)}};
  };
  hooks.queue = [&](const std::string& method, JobPtr job) {
    engine.queue_job(method, std::move(job), run);
  };
  return dispatch_command(command, units, hooks);
}

TEST(RunRecord, SummaryOfSucceedingRefusingAndSilentDevicesAndTheFailedRunAgainWithTheirInput) {
  const std::uint16_t port = e2e::free_tcp_port("127.0.79.1");
  Json flaky = device("flaky", "127.0.79.3");
  // Its first reply never comes (the job times out); it answers normally afterwards.
  flaky["fault"] = "never_answer";
  flaky["fault_count"] = 1;
  e2e::DevsimProcess sim(
      Json{{"devices", {device("ok-1", "127.0.79.1"), device("ok-2", "127.0.79.2"), flaky}}},
      {"--vavorezi-port", std::to_string(port), "--discovery-port", "0"});

  Ended ended;
  EngineSettings settings;
  settings.vavorezi_port = port;
  settings.vavorezi_timeout = 1500ms;
  settings.number_of_threads = 4;
  settings.discovery = false;
  settings.job_ended = [&](const Job&, std::chrono::steady_clock::duration) { ended.add(); };
  Engine engine(settings);
  std::mutex m;
  int changes = 0;
  auto sub = engine.bus().subscribe<RunChanged>([&](const RunChanged&) {
    std::lock_guard l(m);
    ++changes;
  });

  // Nothing listens on 127.0.79.9: its connection is refused.
  std::vector<UnitPtr> units;
  for (const char* ip : {"127.0.79.1", "127.0.79.2", "127.0.79.3", "127.0.79.9"})
    units.push_back(engine.make_unit(ip));
  const Command command = set_name_command();
  const RunPtr run = engine.begin_run(RunKind::command, "Set Device Name");
  ASSERT_EQ(dispatch(engine, command, units, run, "typed-"), 4);
  ASSERT_TRUE(ended.wait_for(4));

  const RunSummary s = run->summary();
  EXPECT_TRUE(s.finished());
  EXPECT_EQ(s.total, 4u);
  ASSERT_EQ(s.by_status.size(), 3u);
  EXPECT_EQ(s.by_status[0], (std::pair<std::string, std::size_t>{"Success", 2}));
  EXPECT_EQ(s.by_status[1].second, 1u);
  EXPECT_EQ(s.by_status[2].second, 1u);
  EXPECT_NE(s.by_status[1].first, s.by_status[2].first);
  EXPECT_EQ(s.failed, (std::vector<std::size_t>{2, 3}));
  EXPECT_GT(s.seconds, 0.0);

  const auto entries = run->entries();
  ASSERT_EQ(entries.size(), 4u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].ip_address);
    ASSERT_TRUE(entries[i].started && entries[i].ended);
    EXPECT_LE(*entries[i].started, *entries[i].ended);
    EXPECT_EQ(entries[i].status, units[i]->status());
    ASSERT_TRUE(entries[i].command);
    EXPECT_EQ(entries[i].command->steps[0].stored_value, "typed-" + std::to_string(i));
  }
  EXPECT_EQ(entries[0].columns, (Json{{"device_name", "typed-0"}}));
  EXPECT_EQ(entries[1].columns, (Json{{"device_name", "typed-1"}}));
  EXPECT_NE(entries[0].exchange.find("127.0.79.1 >>> set "), std::string::npos);
  EXPECT_NE(entries[0].exchange.find("typed-0"), std::string::npos);
  // The silent device's exchange shows the request it never answered.
  EXPECT_NE(entries[2].exchange.find("127.0.79.3 >>> "), std::string::npos);
  {
    std::lock_guard l(m);
    EXPECT_GE(changes, 4 + 4 + 4);  // each job queued, started and ended
  }

  // Again on the failed units only: the silent device answers now and gets its own value back;
  // nothing is sent to the units that had succeeded.
  const RunPtr again = engine.run_again_on_failed(*run);
  ASSERT_TRUE(again);
  ASSERT_TRUE(ended.wait_for(6));
  const auto rerun = again->entries();
  ASSERT_EQ(rerun.size(), 2u);
  EXPECT_EQ(rerun[0].unit, units[2]);
  EXPECT_EQ(rerun[1].unit, units[3]);
  EXPECT_EQ(rerun[0].status, "Success");
  EXPECT_EQ(rerun[0].columns, (Json{{"device_name", "typed-2"}}));
  EXPECT_NE(rerun[1].status, "Success");
  EXPECT_EQ(again->summary().failed, (std::vector<std::size_t>{1}));
  EXPECT_EQ(again->title(), "Set Device Name");
  EXPECT_NE(sim.recorded("flaky", "vavorezi", 2).find("typed-2"), std::string::npos);
  EXPECT_EQ(sim.recorded("ok-1", "vavorezi", 2), "");
  EXPECT_EQ(sim.recorded("ok-2", "vavorezi", 2), "");

  EXPECT_EQ(engine.runs(), (std::vector<RunPtr>{run, again}));
  engine.clear_runs();
  EXPECT_TRUE(engine.runs().empty());
}

TEST(RunRecord, ATransferRunAgainSendsTheSameFileToTheFailedUnitsOnly) {
  const std::uint16_t port = e2e::free_tcp_port("127.0.81.1");
  Json flaky = device("flaky-t", "127.0.81.2");
  // The first reply (to the putfile request) never comes; the second transfer goes through.
  flaky["fault"] = "never_answer";
  flaky["fault_count"] = 1;
  e2e::DevsimProcess sim(Json{{"devices", {device("ok-t", "127.0.81.1"), flaky}}},
                         {"--vavorezi-port", std::to_string(port), "--discovery-port", "0"});
  tavrin::testing::TempDir dir;
  const auto file = dir.path() / "patch.bin";
  std::ofstream(file, std::ios::binary) << std::string(3000, 'p');

  Ended ended;
  EngineSettings settings;
  settings.vavorezi_port = port;
  settings.file_transfer_timeout = 1500ms;
  settings.number_of_threads = 2;
  settings.discovery = false;
  settings.job_ended = [&](const Job&, std::chrono::steady_clock::duration) { ended.add(); };
  Engine engine(settings);
  std::vector<UnitPtr> units = {engine.make_unit("127.0.81.1"), engine.make_unit("127.0.81.2")};
  auto transfer = std::make_shared<VAvoreziFileTransfer>(file);
  const RunPtr run = engine.begin_run(RunKind::file_transfer, "patch.bin", file.string());
  populate_in_background(transfer);
  for (const auto& u : units)
    engine.queue_job("vavorezi", make_file_transfer_job(u, transfer, file.string()), run);
  ASSERT_TRUE(ended.wait_for(2));
  const RunSummary s = run->summary();
  EXPECT_EQ(s.by_status[0], (std::pair<std::string, std::size_t>{"Transfer Complete", 1}));
  EXPECT_EQ(s.failed, (std::vector<std::size_t>{1}));

  const RunPtr again = engine.run_again_on_failed(*run);
  ASSERT_TRUE(again);
  ASSERT_TRUE(ended.wait_for(3));
  EXPECT_EQ(again->kind(), RunKind::file_transfer);
  EXPECT_EQ(again->file_path(), file.string());
  const auto entries = again->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].unit, units[1]);
  EXPECT_EQ(entries[0].status, "Transfer Complete");
  EXPECT_TRUE(again->summary().failed.empty());
}

Json telnet_device(const std::string& hostname, const std::string& bind) {
  Json d = device(hostname, bind);
  d["telnet"] = Json{{"banner", "Welcome\r\n"},
                     {"prompt", "> "},
                     {"replies",
                      {{{"command", "hostname "},
                        {"prefix", true},
                        {"sets", "host"},
                        {"reply", "Host name: {arg}\r\n"}}}},
                     {"vars", {{"host", hostname}}}};
  d["latency_ms"] = 20;
  return d;
}

Command telnet_name_command() {
  Command c;
  c.from_json(
      Json{{"name", "Telnet Name"},
           {"method", "telnet"},
           {"steps",
            {{{"action", "read_until"}, {"command", "> "}, {"attribute", "5"}},
             {{"action", "send"}, {"command", "hostname "}, {"add_cr", false}},
             {{"action", "put"}, {"command", "Device Name"}, {"add_cr", true}},
             {{"action", "read_until"}, {"command", "> "}, {"attribute", "5"}}}},
           {"user_input",
            {{"user_input_fields", {{{"display_name", "Device Name"}, {"default_value", ""}}}}}}});
  return c;
}

TEST(LastExchange, EachUnitKeepsOnlyTheLinesOfItsOwnLatestJobWhileOthersRun) {
  const std::uint16_t vavorezi_port = e2e::free_tcp_port("127.0.80.1");
  const std::uint16_t telnet_port = e2e::free_tcp_port("127.0.80.1");
  Json devices = Json::array();
  std::vector<std::string> ips;
  for (int i = 1; i <= 8; ++i) {
    ips.push_back("127.0.80." + std::to_string(i));
    Json d = telnet_device("dev-" + std::to_string(i), ips.back());
    devices.push_back(d);
  }
  e2e::DevsimProcess sim(Json{{"devices", devices}},
                         {"--vavorezi-port", std::to_string(vavorezi_port), "--telnet-port",
                          std::to_string(telnet_port), "--discovery-port", "0"});

  Ended ended;
  EngineSettings settings;
  settings.vavorezi_port = vavorezi_port;
  settings.telnet_port = telnet_port;
  settings.number_of_threads = 6;
  settings.discovery = false;
  settings.job_ended = [&](const Job&, std::chrono::steady_clock::duration) { ended.add(); };
  Engine engine(settings);

  std::mutex dm;
  int null_jobs = 0, with_jobs = 0;
  auto dsub = engine.bus().subscribe<Debug>([&](const Debug& d) {
    std::lock_guard l(dm);
    (d.job ? with_jobs : null_jobs)++;
  });
  // Half the units over VAvorezi, half over Telnet; two rounds queued back to back, so a unit's
  // second job may start while its first is still running and other units talk all along.
  std::vector<UnitPtr> vavorezi_units, telnet_units;
  for (std::size_t i = 0; i < ips.size(); ++i)
    (i % 2 == 0 ? vavorezi_units : telnet_units).push_back(engine.make_unit(ips[i]));
  for (const char* round : {"first-", "second-"}) {
    dispatch(engine, set_name_command(), vavorezi_units, nullptr, round);
    dispatch(engine, telnet_name_command(), telnet_units, nullptr, round);
  }
  ASSERT_TRUE(ended.wait_for(16));
  EXPECT_EQ(null_jobs, 0) << with_jobs;

  for (const auto* group : {&vavorezi_units, &telnet_units}) {
    for (std::size_t i = 0; i < group->size(); ++i) {
      const UnitPtr& unit = (*group)[i];
      SCOPED_TRACE(unit->ip_address());
      EXPECT_EQ(unit->status(), "Success");
      const ExchangeLog log = unit->last_exchange();
      EXPECT_EQ(log.dropped_bytes(), 0u);
      const std::string text = log.text();
      EXPECT_NE(text.find("second-" + std::to_string(i)), std::string::npos) << "[" << text << "]";
      // Every line is the unit's own: "HH:MM:SS:mmm <ip> <marker> ...", and nothing the first
      // round sent is there. (A reply may still carry the first round's value: a unit's two jobs
      // can run at once, and the device keeps whichever value was set last.)
      std::size_t lines = 0;
      for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() < 13 || line[2] != ':') continue;  // a reply's own line breaks
        ++lines;
        EXPECT_EQ(line.substr(13, unit->ip_address().size() + 1), unit->ip_address() + " ");
        if (line.find(" >>> ") != std::string::npos) {
          EXPECT_EQ(line.find("first-"), std::string::npos) << "[" << text << "]";
        }
      }
      EXPECT_GE(lines, 3u);
    }
  }
}

}  // namespace
}  // namespace tavrin
