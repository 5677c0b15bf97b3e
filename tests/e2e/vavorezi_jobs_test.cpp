// VAvoreziJobs against the device simulator: command steps and their columns, responses and
// debug lines, the single rerun over TLS, descriptor downloads, sub-device listing, and the
// failures that become a unit's status.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/dispatch.hpp"
#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "net/tcp_connection.hpp"
#include "support/devsim_process.hpp"
#include "support/scripted_peer.hpp"
#include "support/vavorezi_harness.hpp"
#include "unit/support/log_capture.hpp"
#include "vavorezi/vavorezi_jobs.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using Json = ordered_json;
using e2e::DevsimProcess;

// Two devices share port_, each bound to its own loopback address.
constexpr const char* kPlainIp = "127.0.77.1";
constexpr const char* kSecureIp = "127.0.77.2";

// Every step is an object with action, command and attribute; the attribute defaults to empty.
Json step(std::string action, Json command, std::string attribute = "") {
  return Json{{"action", std::move(action)},
              {"command", std::move(command)},
              {"attribute", std::move(attribute)}};
}

Json column(std::string title, std::string attribute) {
  return Json{{"title", std::move(title)}, {"attribute", std::move(attribute)}};
}

// The JSON goes through Command::from_json. user_input is added only when one is given.
std::shared_ptr<Command> make_command(Json steps, Json columns = Json::array(),
                                      Json user_input = nullptr) {
  Json c{{"name", "test"}, {"method", "vavorezi"}, {"steps", steps}, {"columns", columns}};
  if (!user_input.is_null()) c["user_input"] = user_input;
  auto command = std::make_shared<Command>();
  command->from_json(c);
  return command;
}

Json serial_get() {
  return Json{{"path", "/configuration/device/serialnumber"}};
}

// controller.json from the fleet directory is the descriptor both devices serve, and downloads are
// compared against it.
Json fleet_descriptor() {
  std::ifstream in(DevsimProcess::fleet_dir() / "controller.json");
  return Json::parse(in);
}

class VAvoreziJobsTest : public ::testing::Test {
 protected:
  // plain answers its serial with CT-777, a bare reply to reboot and a status object to
  // factoryreset, and has two sub-devices. secure requires TLS and answers CT-778.
  static void SetUpTestSuite() {
    port_ = e2e::free_tcp_port(kPlainIp);
    Json fleet = {
        {"devices",
         {{{"hostname", "plain"},
           {"bind", kPlainIp},
           {"telnet", false},
           {"descriptor", "controller.json"},
           {"values", {{"/configuration/device/serialnumber", "CT-777"}}},
           {"exec_replies",
            {{"/configuration/device/reboot", nullptr},
             {"/configuration/device/factoryreset", {{"status", "scheduled"}}}}},
           {"sub_devices",
            {{{"name", "Amp1"}, {"classname", "Amplifier"}, {"descriptor", "amplifier.json"}},
             {{"name", "Amp2"},
              {"classname", "Amplifier"},
              {"devicestate", "standby"},
              {"descriptor", "amplifier.json"}}}}},
          {{"hostname", "secure"},
           {"bind", kSecureIp},
           {"telnet", false},
           {"tls_required", true},
           {"descriptor", "controller.json"},
           {"values", {{"/configuration/device/serialnumber", "CT-778"}}}}}}};
    sim_ = new DevsimProcess(fleet,
                             {"--vavorezi-port", std::to_string(port_), "--discovery-port", "0"});
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }

  VAvoreziJobsOptions options() {
    VAvoreziJobsOptions o;
    o.port = port_;
    o.local_host_name = "PC1";
    return o;
  }

  UnitPtr unit_at(const std::string& ip, const std::string& hostname = "") {
    UnitFields f;
    f.ip_address = ip;
    f.hostname = hostname;
    return make_unit(f);
  }

  // Runs one job on a fresh worker and returns it.
  JobPtr run(UnitPtr unit, std::shared_ptr<Command> command,
             std::optional<std::string> job_name = {}, std::optional<std::string> target = {}) {
    // A new worker for each call, so no worker state carries over from one run to the next.
    VAvoreziJobs worker(bus_, options());
    auto job = make_job(std::move(unit), std::move(command));
    job->job = std::move(job_name);
    job->target = std::move(target);
    worker.run(*job);
    return job;
  }

  // Bytes the device received on its connections so far, one string per connection.
  std::vector<std::string> received(const std::string& hostname) {
    std::vector<std::string> out;
    // Recordings are numbered from 1, and the loop stops at the first missing number.
    for (int n = 1;; ++n) {
      auto path = sim_->record_dir() / (hostname + ".vavorezi." + std::to_string(n) + ".bin");
      if (!std::filesystem::exists(path)) break;
      out.push_back(sim_->recorded(hostname, "vavorezi", n));
    }
    return out;
  }

  static DevsimProcess* sim_;
  static std::uint16_t port_;
  SignalBus bus_;
  e2e::BusRecorder rec_{bus_};
};

DevsimProcess* VAvoreziJobsTest::sim_ = nullptr;
std::uint16_t VAvoreziJobsTest::port_ = 0;

TEST_F(VAvoreziJobsTest, GetStepFillsTheColumnsOfItsAttribute) {
  auto unit = unit_at(kPlainIp);
  auto job =
      run(unit,
          make_command(Json::array({step("get", serial_get(), "serial")}),
                       Json::array({column("Serial Number", "serial"), column("Other", "other")})));
  EXPECT_EQ(unit->status(), "Success");
  EXPECT_EQ(unit->attribute("serial_number"), Json("CT-777"));
  EXPECT_FALSE(unit->has_attribute("other"));
  EXPECT_EQ(rec_.refreshes,
            (std::vector<std::string>{"127.0.77.1 Connecting", "127.0.77.1 Success"}));
  ASSERT_EQ(rec_.responses.size(), 1u);
  EXPECT_EQ(rec_.responses[0]["value"], "CT-777");
  // After one step, step_number is 0.
  EXPECT_EQ(job->step_number, 0);
  // The sent line is written with a space after each colon, while the reply is shown exactly as
  // received.
  EXPECT_EQ(
      rec_.debug_texts(),
      (std::vector<std::string>{
          R"(127.0.77.1 >>> get {"path": "/configuration/device/serialnumber"})",
          R"(127.0.77.1 <<< @get {"path":"/configuration/device/serialnumber","value":"CT-777"})"}));
}

TEST_F(VAvoreziJobsTest, RepliesWithoutValueBareExecAndUnknownActions) {
  // A get without "value" writes no column but is published; a bare "@exec" is an empty
  // object; an unknown action is skipped and the command still succeeds.
  auto unit = unit_at(kPlainIp);
  // Four steps: an invalid path, an unknown "launch" action, a bare reboot reply and a
  // factoryreset reply. Three responses are expected because the unknown action publishes nothing.
  run(unit, make_command(
                Json::array(
                    {step("get", Json{{"path", "/no/such"}}, "serial"), step("launch", "rockets"),
                     step("exec", Json{{"command", "reboot"}, {"path", "/configuration/device/"}}),
                     step("exec",
                          Json{{"command", "factoryreset"}, {"path", "/configuration/device/"}})}),
                Json::array({column("Serial", "serial")})));
  EXPECT_EQ(unit->status(), "Success");
  EXPECT_FALSE(unit->has_attribute("serial"));
  ASSERT_EQ(rec_.responses.size(), 3u);
  EXPECT_EQ(rec_.responses[0], (Json{{"error", "invalid path"}}));
  EXPECT_TRUE(rec_.responses[1].is_object() && rec_.responses[1].empty());
  EXPECT_EQ(rec_.responses[2], (Json{{"status", "scheduled"}}));
  // No debug line may contain the unknown action's command text.
  for (const auto& line : rec_.debug_texts()) EXPECT_EQ(line.find("rockets"), std::string::npos);
}

TEST_F(VAvoreziJobsTest, WaitStepAnnouncesAndPauses) {
  auto unit = unit_at(kPlainIp);
  auto started = std::chrono::steady_clock::now();
  // The wait duration is given as the string "3"; the run must take at least three seconds.
  run(unit, make_command(Json::array({step("wait", "3")})));
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 3s);
  EXPECT_EQ(unit->status(), "Success");
  EXPECT_EQ(rec_.debug_texts(),
            (std::vector<std::string>{"127.0.77.1 === Waiting 3 seconds, as requested"}));
  EXPECT_TRUE(rec_.responses.empty());
}

TEST_F(VAvoreziJobsTest, DiscoFillsOnlyTheNamesItGotAndPublishesNoResponse) {
  auto unit = unit_at(kPlainIp);
  // The disco step asks for name and serial, and only "Device Name" is filled, as "device_name".
  run(unit, make_command(Json::array({step("disco", Json{{"params", {"name", "serial"}}})}),
                         Json::array({column("Device Name", "name"), column("Serial", "serial")})));
  EXPECT_EQ(unit->status(), "Success");
  EXPECT_EQ(unit->attribute("device_name"), Json("plain"));
  EXPECT_FALSE(unit->has_attribute("serial"));
  EXPECT_TRUE(rec_.responses.empty());
  // "Connecting" at the start and again for the disco step.
  EXPECT_EQ(rec_.refreshes,
            (std::vector<std::string>{"127.0.77.1 Connecting", "127.0.77.1 Connecting",
                                      "127.0.77.1 Success"}));
}

TEST_F(VAvoreziJobsTest, SetStepCarriesTheTypedUserInput) {
  Json user_input = {{"user_input_fields", {{{"display_name", "Name"}, {"input_type", "text"}}}}};
  auto command =
      make_command(Json::array({step("set", Json{{"path", "/configuration/device/name"}}, "Name")}),
                   Json::array(), user_input);
  // bind_user_values inserts "42" into the set step whose attribute matches the field's display
  // name "Name".
  auto bound = bind_user_values(*command, {"42"});
  auto unit = unit_at(kPlainIp);
  const auto before = received("plain").size();
  run(unit, bound);
  EXPECT_EQ(unit->status(), "Success");
  ASSERT_EQ(rec_.responses.size(), 1u);
  EXPECT_EQ(rec_.responses[0]["value"], "42");
  auto conns = received("plain");
  ASSERT_EQ(conns.size(), before + 1);
  // The whole connection is one line, with the value sent as the string "42".
  EXPECT_EQ(conns.back(), "set {\"path\": \"/configuration/device/name\", \"value\": \"42\"}\n");
}

TEST_F(VAvoreziJobsTest, TlsRequiredRerunsTheWholeCommandOnceOverTls) {
  auto unit = unit_at(kSecureIp);
  const auto before = received("secure").size();
  // The first connection gets TLS Required. The unit is then marked tls_required and the whole
  // command runs again once over TLS, announced by a single "Switching to TLS" line.
  run(unit, make_command(Json::array({step("get", serial_get(), "serial"),
                                      step("exec", Json{{"command", "reboot"},
                                                        {"path", "/configuration/device/"}})}),
                         Json::array({column("Serial", "serial")})));
  EXPECT_TRUE(unit->tls_required());
  EXPECT_EQ(unit->status(), "Success");
  EXPECT_EQ(unit->attribute("serial"), Json("CT-778"));
  auto texts = rec_.debug_texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "127.0.77.2 === Switching to TLS"), 1);

  // First connection: the one refused request and nothing more. Second: the upgrade, then
  // every step from the first.
  auto conns = received("secure");
  // Exactly two new connections: the refused one and the rerun.
  ASSERT_EQ(conns.size(), before + 2);
  EXPECT_EQ(conns[before], "get {\"path\": \"/configuration/device/serialnumber\"}\n");
  const std::string& rerun = conns[before + 1];
  EXPECT_EQ(rerun.rfind("starttls {}\n", 0), 0u) << rerun;
  EXPECT_NE(rerun.find("get {\"path\": \"/configuration/device/serialnumber\"}\n"),
            std::string::npos);
  EXPECT_NE(rerun.find("exec {\"command\": \"reboot\""), std::string::npos);
  // The rerun's two replies, then the refused attempt's own publish.
  EXPECT_EQ(rec_.responses.size(), 3u);
}

TEST_F(VAvoreziJobsTest, TlsRequiredOverTlsIsAnOrdinaryError) {
  auto unit = unit_at(kSecureIp);
  auto job = make_job(unit);
  job->response = Json{{"error", "TLS Required"}};
  VAvoreziJobs worker(bus_, options());
  // A TLS Required error with the flag set is returned as failure, tls_required is left unchanged,
  // and the response is still published once.
  EXPECT_FALSE(worker.send_response(job, true));
  EXPECT_FALSE(unit->tls_required());
  EXPECT_EQ(rec_.responses.size(), 1u);
}

TEST_F(VAvoreziJobsTest, DescriptorDownloadsPlainOverTlsAndThroughAQueryStep) {
  auto plain = unit_at(kPlainIp);
  plain->set_loading_config(true);
  // get_configuration with no command downloads the descriptor, clears loading_config and
  // publishes no response.
  run(plain, nullptr, "get_configuration");
  EXPECT_EQ(plain->status(), "Success");
  EXPECT_FALSE(plain->loading_config());
  EXPECT_EQ(plain->vavorezi_config(), fleet_descriptor());
  EXPECT_TRUE(rec_.responses.empty());

  auto secure = unit_at(kSecureIp);
  secure->set_loading_config(true);
  // A query step on the TLS device also downloads the descriptor, after switching to TLS.
  run(secure, make_command(Json::array({step("query", nullptr)})));
  EXPECT_TRUE(secure->tls_required());
  EXPECT_FALSE(secure->loading_config());
  EXPECT_EQ(secure->vavorezi_config(), fleet_descriptor());
  EXPECT_EQ(secure->status(), "Success");
}

TEST_F(VAvoreziJobsTest, SubDeviceDownloadsAreAddressed) {
  auto amp = unit_at(kPlainIp, "Amp1");
  // The target "plain&Amp1" addresses the sub-device's descriptor.
  run(amp, nullptr, "get_sub_device_configuration", "plain&Amp1");
  EXPECT_EQ(amp->status(), "Success");
  std::ifstream in(DevsimProcess::fleet_dir() / "amplifier.json");
  EXPECT_EQ(amp->vavorezi_config(), Json::parse(in));
  std::vector<std::string> sent;
  for (const auto& line : rec_.debug_texts())
    if (line.find(" >>> ") != std::string::npos) sent.push_back(line);
  // Location, getfile, at least one block's acknowledgement, "@block {}", the end.
  ASSERT_GE(sent.size(), 5u);
  for (const auto& line : sent)
    EXPECT_NE(line.find(">>> [plain&Amp1][PC1] "), std::string::npos) << line;
}

TEST_F(VAvoreziJobsTest, DownloadFailuresBecomeTheStatusAndClearLoading) {
  // An unknown sub-device answers the location request with an error and no "value".
  auto ghost = unit_at(kPlainIp);
  ghost->set_loading_config(true);
  // The descriptor stored before the run must survive the failed download.
  ghost->set_vavorezi_config(Json{{"kept", true}});
  run(ghost, nullptr, "get_sub_device_configuration", "plain&Nobody");
  EXPECT_EQ(ghost->status(), "Unable to get VAvorezi descriptor");
  EXPECT_FALSE(ghost->loading_config());
  EXPECT_EQ(ghost->vavorezi_config(), (Json{{"kept", true}}));

  // Nothing listens at this address.
  auto absent = unit_at("127.0.77.99");
  absent->set_loading_config(true);
  // A refused connection becomes the status and still clears loading_config.
  run(absent, nullptr, "get_configuration");
  EXPECT_EQ(absent->status(), "Connection refused");
  EXPECT_FALSE(absent->loading_config());
}

TEST_F(VAvoreziJobsTest, ListingKeepsTheUnitsOwnSubDevicesAndRefreshesItsName) {
  auto unit = unit_at(kPlainIp, "old-name");
  // list_sub_devices replaces the unit's hostname with the device's and publishes the sub-device
  // rows in one response.
  auto job = run(unit, nullptr, "list_sub_devices");
  EXPECT_EQ(unit->status(), "Success");
  EXPECT_EQ(unit->hostname(), "plain");
  ASSERT_EQ(rec_.responses.size(), 1u);
  const Json& rows = rec_.responses[0];
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  EXPECT_EQ(rows[0]["name"], "Amp1");
  EXPECT_EQ(rows[0]["classname"], "Amplifier");
  EXPECT_EQ(rows[1]["name"], "Amp2");
  EXPECT_EQ(rows[1]["devicestate"], "standby");
  // Each row has six keys.
  EXPECT_EQ(rows[1].size(), 6u);
  // The response is published with the job that asked for it.
  EXPECT_EQ(rec_.response_jobs[0], job);

  // Over TLS after the device asks for it; the response is published once.
  auto secure = unit_at(kSecureIp);
  run(secure, nullptr, "list_sub_devices");
  EXPECT_TRUE(secure->tls_required());
  EXPECT_EQ(secure->status(), "Success");
  EXPECT_EQ(secure->hostname(), "secure");
  EXPECT_EQ(rec_.responses.size(), 2u);
  // secure has no sub-devices, so its listing is an empty array, published once after the TLS
  // rerun.
  EXPECT_TRUE(rec_.responses[1].is_array() && rec_.responses[1].empty());
}

TEST(FilterSubDevices, KeepsEmbeddedEndpointsOfTheParentOnly) {
  Json endpoints = Json::parse(R"([
    {"container": "container", "realIP": "10.0.0.5", "name": "Amp1", "classname": "Amp",
     "guid": "g1", "model": "m", "family": "f", "devicestate": "online", "extra": 1},
    {"container": "device", "realIP": "10.0.0.5", "name": "Self"},
    {"container": "container", "realIP": "10.0.0.6", "name": "Elsewhere"},
    {"container": "container", "realIP": "10.0.0.5", "name": "Amp2"}
  ])");
  // Keeps only "container" entries whose realIP is the parent's. Each row gets the same six keys
  // in a fixed order, missing ones as "" and extra ones such as "extra" dropped.
  Json rows = filter_sub_devices(endpoints, "10.0.0.5");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(
      rows[0].dump(),
      R"({"name":"Amp1","classname":"Amp","guid":"g1","model":"m","family":"f","devicestate":"online"})");
  EXPECT_EQ(rows[1].dump(),
            R"({"name":"Amp2","classname":"","guid":"","model":"","family":"","devicestate":""})");
}

TEST_F(VAvoreziJobsTest, FailuresEndTheJobWithTheirText) {
  // A listing of an unreachable unit is published as an error response.
  auto absent = unit_at("127.0.77.99");
  run(absent, nullptr, "list_sub_devices");
  EXPECT_EQ(absent->status(), "Connection refused");
  ASSERT_EQ(rec_.responses.size(), 1u);
  // A failed listing also publishes the error as a response.
  EXPECT_EQ(rec_.responses[0], (Json{{"error", "Connection refused"}}));

  // A command that cannot connect publishes nothing but the status.
  auto absent2 = unit_at("127.0.77.98");
  run(absent2, make_command(Json::array({step("get", serial_get())})));
  EXPECT_EQ(absent2->status(), "Connection refused");
  // The count stays at 1: this failure adds no response.
  EXPECT_EQ(rec_.responses.size(), 1u);

  // A failing step stops the command: its error is the status and the response.
  auto unit = unit_at(kPlainIp);
  // "soon" is not a whole number, so the wait fails, the command stops and the get is never sent.
  run(unit, make_command(Json::array({step("wait", "soon"), step("get", serial_get())})));
  EXPECT_EQ(unit->status(), "Wait needs a whole number of seconds, not \"soon\"");
  ASSERT_EQ(rec_.responses.size(), 2u);
  EXPECT_EQ(rec_.responses[1]["error"], unit->status());
  for (const auto& line : rec_.debug_texts()) EXPECT_EQ(line.find(">>> get"), std::string::npos);
}

// The single command window shows the debug lines of its own jobs only, so a connection that
// is refused or a reply that never comes must be one of them, not only the unit's status.
TEST_F(VAvoreziJobsTest, ARefusedConnectionOrATimeOutIsADebugLineOfItsJob) {
  // The peer reads the request and then blocks on a second read until the client closes, so no
  // reply ever comes.
  test::ScriptedPeer silent([](test::PeerConnection& c) {
    c.read_line();
    c.read_line();  // returns when the client gives up and closes
  });
  struct Case {
    const char* name;
    std::string ip;
    std::uint16_t port;
    std::string status;
  };
  const Case cases[] = {
      {"refused", "127.0.77.97", port_, "Connection refused"},
      {"no reply", "127.0.0.1", silent.port(), std::string(kTimedOut)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::mutex m;
    std::vector<std::pair<const Job*, std::string>> lines;
    auto sub = bus_.subscribe<Debug>([&](const Debug& d) {
      std::lock_guard l(m);
      lines.emplace_back(d.job.get(), d.data);
    });
    VAvoreziJobsOptions o = options();
    o.port = k.port;
    // A one-second time-out keeps the no-reply case short.
    o.timeout = 1s;
    VAvoreziJobs worker(bus_, o);
    auto job = make_job(unit_at(k.ip), make_command(Json::array({step("get", serial_get())})));
    worker.run(*job);
    // Each case must end with its own failure status.
    EXPECT_EQ(job->unit->status(), k.status);
    std::lock_guard l(m);
    std::vector<std::string> of_job;
    for (const auto& [from, line] : lines)
      if (from == job.get()) of_job.push_back(line.substr(13));
    ASSERT_FALSE(of_job.empty());
    // The job's last line is the failure, in the form "<ip> !!!  !!! <status>".
    EXPECT_EQ(of_job.back(), k.ip + " !!!  !!! " + k.status) << ::testing::PrintToString(of_job);
  }
}

TEST_F(VAvoreziJobsTest, UnknownJobNamesAreDroppedAndShutdownStopsTakingJobs) {
  VAvoreziJobs worker(bus_, options());
  auto unit = unit_at(kPlainIp);
  unit->set_status("untouched");
  auto job = make_job(unit);
  job->job = "bogus";
  testing::LogCapture log("VavoreziJobs");
  worker.run(*job);
  // The unknown job name is logged as an error, and the unit's status and refreshes are left
  // alone.
  EXPECT_TRUE(log.contains("error|Unknown VAvorezi job: bogus"));
  EXPECT_EQ(unit->status(), "untouched");
  EXPECT_TRUE(rec_.refreshes.empty());

  bus_.publish(Shutdown{});
  // After Shutdown, shutdown() reports true and run no longer touches the unit.
  EXPECT_TRUE(worker.shutdown());
  auto after = make_job(unit, make_command(Json::array({step("get", serial_get())})));
  worker.run(*after);
  EXPECT_EQ(unit->status(), "untouched");
}

}  // namespace
}  // namespace tavrin
