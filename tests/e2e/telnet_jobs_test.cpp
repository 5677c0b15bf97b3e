// TelnetJobs against real Telnet servers: busybox telnetd running a small device script, the
// device simulator's Telnet service (which records every byte it receives), and scripted peers
// where exact bytes matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/command_records.hpp"
#include "core/dispatch.hpp"
#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "core/worker_pool.hpp"
#include "support/busybox_telnetd.hpp"
#include "support/devsim_process.hpp"
#include "support/scripted_peer.hpp"
#include "telnet/telnet_jobs.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using Json = ordered_json;
using SteadyClock = std::chrono::steady_clock;

// The device script: a prompt, and a few commands a controller's console might know.
constexpr const char* kDeviceScript = R"(printf 'dev> '
while IFS= read -r line; do
  case "$line" in
    "show ip") printf 'IP address: 10.1.2.3 \n' ;;
    "show ips") printf 'IP: 10.0.0.1\nIP: 10.0.0.2\n' ;;
    "slow") sleep 0.3 ;;
    "model") printf 'Model: VX-900\n' ;;
    "") ;;
    *) printf 'got [%s]\n' "$line" ;;
  esac
  printf 'dev> '
done
)";

// Builds one step from its action and command text, then copies each key of extra over it, so an
// extra key wins even over "action" or "command". For example, step("read_until", "dev> ",
// {{"attribute", "3"}}) gives {"action": "read_until", "command": "dev> ", "attribute": "3"}.
Json step(std::string action, Json command, Json extra = Json::object()) {
  Json s{{"action", std::move(action)}, {"command", std::move(command)}};
  for (auto& [k, v] : extra.items()) s[k] = v;
  return s;
}

// The first prompt comes before any command is typed.
Json prompt() {
  // For read_until the attribute is the time-out in seconds, as
  // ReadUntilTimeOutComesFromTheAttribute shows, so this waits up to three seconds for the
  // device's first prompt.
  return step("read_until", "dev> ", {{"attribute", "3"}});
}

// A regex step holds an array of pattern objects under "regex"; this one has a single pattern. Its
// named groups (?P<name>...) are what columns pick up.
Json regex_step(std::string pattern) {
  return Json{{"action", "regex"}, {"regex", Json::array({Json{{"pattern", std::move(pattern)}}})}};
}

// The command always has method "telnet"; an empty column list means nothing a regex captures is
// stored on the unit.
std::shared_ptr<Command> make_command(Json steps, Json columns = Json::array()) {
  auto c = std::make_shared<Command>();
  c->from_json(
      Json{{"name", "test"}, {"method", "telnet"}, {"steps", steps}, {"columns", columns}});
  return c;
}

UnitFields fields_at(std::string ip) {
  UnitFields f;
  f.ip_address = std::move(ip);
  return f;
}

// The unit attribute is named from the title, lower-cased with each space turned into an
// underscore ("Current IP" gives current_ip, "Address  Copy" gives address__copy). The attribute
// field names the regex group whose value it takes.
Json column(std::string title, std::string attribute) {
  return Json{{"title", std::move(title)}, {"attribute", std::move(attribute)}};
}

// A bus with a recorder of debug lines and refreshes.
struct Harness {
  // The bus is declared before the subscriptions so they are made after it and released before it.
  SignalBus bus;
  std::mutex m;
  std::vector<std::string> lines;
  std::vector<std::string> statuses;
  // Publishers may run on worker threads, so every push takes the mutex that texts() and the tests
  // also lock.
  SignalBus::Subscription debug_sub = bus.subscribe<Debug>([this](const Debug& d) {
    std::lock_guard l(m);
    lines.push_back(d.data);
  });
  SignalBus::Subscription refresh_sub = bus.subscribe<RefreshUnit>([this](const RefreshUnit& r) {
    std::lock_guard l(m);
    statuses.push_back(r.unit->status());
  });

  // Runs the command on a fresh unit at 127.0.0.1 and returns the unit.
  UnitPtr run(std::uint16_t port, std::shared_ptr<Command> command, UnitFields fields = {}) {
    // An empty address falls back to loopback, where the busybox server and the scripted peers
    // listen.
    if (fields.ip_address.empty()) fields.ip_address = "127.0.0.1";
    auto unit = make_unit(fields);
    // A fresh worker per run, always with a five-second connect time-out. run returns only when
    // the job has ended, so the unit's status is final on return.
    TelnetJobs worker(bus, port, 5s);
    auto job = make_job(unit, std::move(command));
    worker.run(*job);
    return unit;
  }

  // Debug lines without their time stamp.
  std::vector<std::string> texts() {
    std::lock_guard l(m);
    std::vector<std::string> out;
    // Drops the 12-character stamp and its space; a line shorter than 13 characters would make
    // substr throw std::out_of_range.
    for (auto& line : lines) out.push_back(line.substr(13));  // "HH:MM:SS:mmm "
    return out;
  }
};

class TelnetJobsBusybox : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping from SetUp leaves the test body unrun, so server_ is never used null.
    if (!test::BusyboxTelnetd::available()) GTEST_SKIP() << "busybox has no telnetd applet";
    // Each test gets its own telnetd running the device script, so no state carries over between
    // tests.
    server_ = std::make_unique<test::BusyboxTelnetd>(kDeviceScript);
  }
  std::uint16_t port() const { return server_->port(); }

  std::unique_ptr<test::BusyboxTelnetd> server_;
  Harness h_;
};

TEST_F(TelnetJobsBusybox, ShowIpCapturesAddressIntoColumnAttributeAndReportsEveryStep) {
  auto command = make_command(Json::array({step("read_until", "dev> ", {{"attribute", "3"}}),
                                           step("send", "show ip", {{"add_cr", true}}),
                                           step("read_until", "dev> ", {{"attribute", "3"}}),
                                           regex_step(R"(IP address: (?P<ip>\S+))")}),
                              Json::array({column("Current IP", "ip")}));
  auto unit = h_.run(port(), command);

  EXPECT_EQ(unit->status(), "Success");
  EXPECT_EQ(unit->attribute("current_ip"), Json("10.1.2.3"));
  // Exactly two refreshes: one when the connection starts and one with the final status, none per
  // step.
  EXPECT_EQ(h_.statuses, (std::vector<std::string>{"Connecting", "Success"}));
  const auto texts = h_.texts();
  // Seven lines: each read_until writes a "===" line and a "<<<" line, the send writes ">>>", and
  // the regex writes its search line and one line per value set.
  ASSERT_EQ(texts.size(), 7u) << ::testing::PrintToString(texts);
  EXPECT_EQ(texts[0], "127.0.0.1 === read_until: dev> ");
  // busybox starts with an empty issue text.
  EXPECT_EQ(texts[1], "127.0.0.1 <<< \\r\\r\\ndev> ");
  EXPECT_EQ(texts[2], "127.0.0.1 >>> show ip");
  EXPECT_EQ(texts[3], "127.0.0.1 === read_until: dev> ");
  // The pty echoes the command; its line ends come back as CR LF, escaped in the pane.
  EXPECT_EQ(texts[4], "127.0.0.1 <<< show ip\\r\\nIP address: 10.1.2.3 \\r\\ndev> ");
  EXPECT_EQ(texts[5], "127.0.0.1 === Searching response with regex: IP address: (?P<ip>\\S+)");
  EXPECT_EQ(texts[6], "127.0.0.1 === Setting ip to 10.1.2.3");
  // Every line of one step carries the one time stamp taken when the step began.
  std::lock_guard l(h_.m);
  EXPECT_EQ(h_.lines[3].substr(0, 12), h_.lines[4].substr(0, 12));
  EXPECT_EQ(h_.lines[5].substr(0, 12), h_.lines[6].substr(0, 12));
}

TEST_F(TelnetJobsBusybox, RegexAfterWaitHasNoResponseAndCapturesNothing) {
  auto command = make_command(
      Json::array({step("send", "show ip"), step("read_until", "dev> ", {{"attribute", "3"}}),
                   step("wait", "0"), regex_step(R"(IP address: (?P<ip>\S+))")}),
      Json::array({column("Current IP", "ip")}));
  // There is no opening prompt step here, so the send goes out before the banner is read.
  auto unit = h_.run(port(), command);
  EXPECT_EQ(unit->status(), "Success");
  EXPECT_FALSE(unit->has_attribute("current_ip"));
  const auto texts = h_.texts();
  // The wait is the last line logged: the regex step after it writes neither a search line nor a
  // setting line.
  EXPECT_EQ(texts.back(), "127.0.0.1 === Waiting 0 seconds, as requested");
}

TEST_F(TelnetJobsBusybox, ReadUntilTimeOutComesFromTheAttribute) {
  struct Case {
    Json attribute;
    double min_seconds, max_seconds;
  };
  // Empty, fractional and non-numeric time-outs fall back to 5 seconds; 1 waits one second;
  // 0 and negative numbers look only at what has already arrived.
  const Case cases[] = {
      {"", 4.8, 7.5}, {"2.5", 4.8, 7.5}, {"1", 0.9, 2.5}, {"0", 0, 0.5}, {"-4", 0, 0.5}};
  // A fresh Harness per case keeps each case's lines and statuses apart. The measured time also
  // covers the connect, so the bounds leave some slack above the nominal time-out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attribute.dump());
    Harness h;
    auto command =
        make_command(Json::array({step("read_until", "NEVER SENT", {{"attribute", c.attribute}})}));
    const auto start = SteadyClock::now();
    auto unit = h.run(port(), command);
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    // "NEVER SENT" never arrives, so every case ends in this status; only how long it takes
    // differs.
    EXPECT_EQ(unit->status(), "Check Debug! Did not find read_until: NEVER SENT");
    EXPECT_GE(seconds, c.min_seconds);
    EXPECT_LE(seconds, c.max_seconds);
  }
}

TEST_F(TelnetJobsBusybox, ZeroTimeOutTakesWhatAlreadyArrived) {
  // The one-second wait lets the echo, the reply and the next prompt arrive first. The time-out is
  // given once as the string "0" and once as the number 0; both must be accepted.
  auto command = make_command(Json::array({step("send", "model"), step("wait", "1"),
                                           step("read_until", "dev> ", {{"attribute", "0"}}),
                                           step("read_until", "dev> ", {{"attribute", 0}}),
                                           regex_step(R"(Model: (?P<model>\S+))")}),
                              Json::array({column("Model", "model")}));
  // The first zero-time-out read ends at the banner's prompt, and the second takes the rest
  // already buffered, which holds the model line the regex then finds.
  auto unit = h_.run(port(), command);
  EXPECT_EQ(unit->status(), "Success");
  EXPECT_EQ(unit->attribute("model"), Json("VX-900"));
}

TEST_F(TelnetJobsBusybox, MissingTextFailsWithStatusAndMultiLineDebugLine) {
  auto command = make_command(
      Json::array({step("send", "model"), step("read_until", "Serial:", {{"attribute", "1"}}),
                   step("send", "show ip")}));
  auto unit = h_.run(port(), command);
  EXPECT_EQ(unit->status(), "Check Debug! Did not find read_until: Serial:");
  const auto texts = h_.texts();
  // Three lines: the send, the read_until announcement and the failure line. The "show ip" send
  // after the failing step never runs.
  ASSERT_EQ(texts.size(), 3u);  // nothing after the failing step
  // The failure line separates its parts with raw CR characters, while the received text inside it
  // is escaped as \r\n.
  const std::string head = "127.0.0.1 !!!  !!! \rread_until:\r Serial:\rbut got:\r ";
  EXPECT_EQ(texts[2].substr(0, head.size()), head);
  EXPECT_NE(texts[2].find("Model: VX-900\\r\\ndev> "), std::string::npos) << texts[2];
  EXPECT_EQ(h_.statuses.back(), unit->status());
}

TEST_F(TelnetJobsBusybox, LaterMatchWinsAndEveryColumnNamingTheGroupGetsIt) {
  auto command = make_command(Json::array({prompt(), step("send", "show ips"),
                                           step("read_until", "dev> ", {{"attribute", "3"}}),
                                           regex_step(R"(^IP: (?P<ip>\S+))")}),
                              Json::array({column("Current IP", "ip"),
                                           column("Address  Copy", "ip"), column("Other", "x")}));
  auto unit = h_.run(port(), command);
  EXPECT_EQ(unit->status(), "Success");
  // "show ips" prints two IP lines. "^" matches at the start of each line, so both match, and the
  // second match overwrites the first in every column naming group ip.
  EXPECT_EQ(unit->attribute("current_ip"), Json("10.0.0.2"));
  EXPECT_EQ(unit->attribute("address__copy"), Json("10.0.0.2"));
  // No group x exists in the pattern, so the column naming it stays unset rather than empty.
  EXPECT_FALSE(unit->has_attribute("other"));
  const auto texts = h_.texts();
  // One setting line per match, not per column, even though two columns take the value.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "127.0.0.1 === Setting ip to 10.0.0.1"), 1);
  EXPECT_EQ(texts.back(), "127.0.0.1 === Setting ip to 10.0.0.2");
}

// An empty step list still connects and reports the same two statuses as a full run.
TEST_F(TelnetJobsBusybox, NoStepsConnectsAndSucceeds) {
  auto unit = h_.run(port(), make_command(Json::array()));
  EXPECT_EQ(unit->status(), "Success");
  EXPECT_EQ(h_.statuses, (std::vector<std::string>{"Connecting", "Success"}));
}

TEST_F(TelnetJobsBusybox, PutSendsTheBoundValueAndEmptyTextWithoutOne) {
  auto command = std::make_shared<Command>();
  command->from_json(Json{
      {"method", "telnet"},
      {"steps",
       Json::array({prompt(), step("put", "Host name"),
                    step("read_until", "dev> ", {{"attribute", "3"}}),
                    regex_step(R"(got \[(?P<name>[^\]]*)\])"), step("put", "Nobody typed this"),
                    step("read_until", "dev> ", {{"attribute", "3"}})})},
      {"columns", Json::array({column("Name", "name")})},
      {"user_input",
       Json{{"user_input_fields", Json::array({Json{{"display_name", "Host name"}}})}}}});
  // Values are bound to the user input fields in their order; put sends the value whose field's
  // display_name equals the step's command text.
  auto bound = bind_user_values(*command, {"lobby-amp"});
  auto unit = h_.run(port(), bound);
  EXPECT_EQ(unit->status(), "Success");
  EXPECT_EQ(unit->attribute("name"), Json("lobby-amp"));
  const auto texts = h_.texts();
  EXPECT_EQ(texts[2], "127.0.0.1 >>> lobby-amp");
  EXPECT_EQ(texts[7], "127.0.0.1 >>> ");
  // Only the CR went out: the device saw an empty line and gave its prompt again.
  EXPECT_EQ(texts[9], "127.0.0.1 <<< \\r\\ndev> ");
}

// frobnicate is not a known action; the run still ends in Success.
TEST_F(TelnetJobsBusybox, UnknownKeyIsOnlyReportedAndEnterWritesCarriageReturn) {
  auto command = make_command(
      Json::array({step("read_until", "dev> ", {{"attribute", "3"}}), step("press", "tab"),
                   step("press", "enter"), step("read_until", "dev> ", {{"attribute", "3"}}),
                   step("frobnicate", "x"), regex_step("(?P<any>.+)")}),
      Json::array({column("Any", "any")}));
  auto unit = h_.run(port(), command);
  EXPECT_EQ(unit->status(), "Success");
  const auto texts = h_.texts();
  // An unknown key writes nothing and does not fail the job.
  EXPECT_EQ(texts[2], "127.0.0.1 === I don't know how to press tab");
  EXPECT_EQ(texts[3], "127.0.0.1 === Pressing: enter");
  // The empty line from Enter gave a bare prompt back, and the unknown action cleared the
  // response, so the regex had nothing to search.
  EXPECT_EQ(texts[5], "127.0.0.1 <<< \\r\\ndev> ");
  EXPECT_FALSE(unit->has_attribute("any"));
}

TEST_F(TelnetJobsBusybox, PoolOfThreeWorkersRunsSevenUnitsThreeAtATime) {
  auto queue = std::make_shared<JobQueue>();
  TelnetJobs worker(h_.bus, port(), 5s);
  // Three pool threads share one TelnetJobs worker and take jobs from the one queue.
  WorkerPool pool("TelnetJobs", queue, 3, [&worker](Job& job) { worker.run(job); });

  std::mutex m;
  int running = 0, most = 0, finished = 0;
  // Counts concurrency from refreshes: "Connecting" starts a job and any other status ends it, so
  // most ends up as the peak number of jobs running at once.
  auto sub = h_.bus.subscribe<RefreshUnit>([&](const RefreshUnit& r) {
    std::lock_guard l(m);
    if (r.unit->status() == "Connecting") {
      most = std::max(most, ++running);
    } else {
      --running;
      ++finished;
    }
  });
  // "slow" makes the device sleep 0.3 s before its next prompt, so jobs overlap long enough for
  // three to run together.
  auto command = make_command(Json::array(
      {prompt(), step("send", "slow"), step("read_until", "dev> ", {{"attribute", "3"}})}));
  std::vector<UnitPtr> units;
  for (int i = 0; i < 7; ++i) {
    units.push_back(make_unit(fields_at("127.0.0.1")));
    queue->put(make_job(units.back(), command));
  }
  // Polls until all seven units have finished or 30 s pass; finished is read under the same mutex
  // the subscription writes it under.
  const auto deadline = SteadyClock::now() + 30s;
  while (SteadyClock::now() < deadline) {
    {
      std::lock_guard l(m);
      if (finished == 7) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::lock_guard l(m);
  EXPECT_EQ(finished, 7);
  // A peak of exactly three shows the pool filled all its threads and never ran a fourth job at
  // once.
  EXPECT_EQ(most, 3);
  for (auto& u : units) EXPECT_EQ(u->status(), "Success");
}

TEST_F(TelnetJobsBusybox, BranchFollowsUnitAttributeThenTypedValueThenWildcard) {
  // The choice's steps run on the same connection; the regex after the branch still searches
  // the response read before it.
  auto choice = [](std::string value, std::string cmd) {
    return Json{
        {"user_choice", std::move(value)},
        {"command",
         Json{{"steps", Json::array({step("send", std::move(cmd)),
                                     step("read_until", "dev> ", {{"attribute", "3"}})})}}}};
  };
  Json branch_step{
      {"action", "branch"},
      {"branch", Json{{"user_input_field", "Mode"},
                      {"choices", Json::array({choice("ip", "show ip"), choice("*", "other")})}}}};
  Json command_json{
      {"method", "telnet"},
      {"steps", Json::array({prompt(), step("send", "model"),
                             step("read_until", "dev> ", {{"attribute", "3"}}), branch_step,
                             regex_step(R"(Model: (?P<model>\S+))")})},
      {"columns", Json::array({column("Model", "model")})},
      {"user_input", Json{{"user_input_fields", Json::array({Json{{"display_name", "Mode"}}})}}}};
  // One command serves as the template for every case; each case binds its own copy.
  Command command;
  command.from_json(command_json);

  struct Case {
    std::optional<std::string> unit_value;
    std::string typed;
    std::string expected_sent;
  };
  // Order of choice: a unit attribute named like the field beats the typed value ("ip" wins over
  // "other"); without it the typed value picks the choice; "zz" matches no choice and falls to the
  // wildcard "*".
  const Case cases[] = {
      {"ip", "other", "show ip"}, {std::nullopt, "ip", "show ip"}, {std::nullopt, "zz", "other"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Harness h;
    UnitFields fields;
    // The attribute key must equal the branch's user_input_field, "Mode", to be used.
    if (c.unit_value) fields.attributes.emplace_back("Mode", *c.unit_value);
    auto unit = h.run(port(), bind_user_values(command, {c.typed}), fields);
    EXPECT_EQ(unit->status(), "Success");
    EXPECT_EQ(unit->attribute("model"), Json("VX-900"));
    const auto texts = h.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "127.0.0.1 >>> " + c.expected_sent),
              texts.end())
        << ::testing::PrintToString(texts);
  }
  // The binding gave each job its own choice commands: the template stays unbound.
  EXPECT_FALSE(command.steps[2].stored_value.has_value());
}

TEST_F(TelnetJobsBusybox, BranchWithoutMatchingChoiceOrNestedTooDeepFails) {
  Json no_match{{"action", "branch"},
                {"branch", Json{{"user_input_field", "Mode"},
                                {"choices", Json::array({Json{{"user_choice", "a"}}})}}}};
  UnitFields fields;
  fields.attributes.emplace_back("Mode", "b");
  auto unit = h_.run(port(), make_command(Json::array({no_match})), fields);
  // The status names the value that no choice matched.
  EXPECT_EQ(unit->status(), "No branch choice matches b");

  // A chain of 17 branches, each taking its only (wildcard) choice.
  Json inner = Json{{"steps", Json::array({step("send", "show ip")})}};
  // Each pass wraps the previous command in one more branch whose only choice is the wildcard, so
  // after 17 passes the outermost step list holds 17 nested branches around a single send.
  for (int i = 0; i < 17; ++i) {
    Json b{{"action", "branch"},
           {"branch",
            Json{{"user_input_field", "x"},
                 {"choices", Json::array({Json{{"user_choice", "*"}, {"command", inner}}})}}}};
    inner = Json{{"steps", Json::array({b})}};
  }
  auto deep = h_.run(port(), make_command(inner["steps"]));
  EXPECT_EQ(deep->status(), "Branches are nested more than 16 deep");
  // Sixteen levels are fine.
  auto sixteen = make_command(inner["steps"][0]["branch"]["choices"][0]["command"]["steps"]);
  EXPECT_EQ(h_.run(port(), sixteen)->status(), "Success");
}

TEST_F(TelnetJobsBusybox, BadWaitArgumentAndBadPatternFailTheJob) {
  struct Case {
    Json steps;
    std::string status_prefix;
  };
  // Only the start of each status is compared, since the rest (such as the pattern position) is
  // not fixed here.
  const Case cases[] = {
      {Json::array({step("wait", "soon")}), "Not a whole number of seconds: 'soon'"},
      {Json::array({step("wait", "-2")}), "sleep length must be non-negative"},
      {Json::array({step("send", "show ip"), step("read_until", "dev> ", {{"attribute", "3"}}),
                    regex_step("IP (?P<ip>\\S+")}),
       "missing closing parenthesis at position"},
      // A catastrophic pattern meets the match limit instead of holding the worker.
      {Json::array({step("send", std::string(40, 'a') + "!"),
                    step("read_until", "dev> ", {{"attribute", "3"}}),
                    step("read_until", "dev> ", {{"attribute", "3"}}),
                    regex_step("(?P<a>(a+)+)$")}),
       "The regular expression gave up on this response"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status_prefix);
    Harness h;
    auto unit = h.run(port(), make_command(c.steps));
    EXPECT_EQ(unit->status().substr(0, c.status_prefix.size()), c.status_prefix) << unit->status();
  }
}

TEST(TelnetJobs, ConnectionRefusedBecomesTheStatus) {
  Harness h;
  // The peer is built and destroyed inside the lambda, so its port was free a moment ago and
  // nothing listens on it now.
  const std::uint16_t port = [] {
    test::ScriptedPeer peer([](test::PeerConnection&) {});
    return peer.port();
  }();  // the peer is gone again: nothing listens there now
  auto unit = h.run(port, make_command(Json::array({step("send", "x")})));
  EXPECT_EQ(unit->status(), "Connection refused");
  EXPECT_EQ(h.statuses, (std::vector<std::string>{"Connecting", "Connection refused"}));
}

// (IAC IAC as a data byte is in the Telnet client's tests: 0xFF alone is not UTF-8, so a job
// would fail on it.)
TEST(TelnetJobs, AnswersWontEchoOnlyAndDropsCommandsNulAndDc1) {
  std::string received;
  // received collects every byte the client sends until receive returns an empty chunk, which
  // happens once the client closes.
  test::ScriptedPeer peer([&](test::PeerConnection& c) {
    // WONT ECHO, DO TERMINAL-TYPE, a sub-negotiation, then data with NUL and DC1.
    c.write(std::string("\xff\xfc\x01\xff\xfd\x18\xff\xfa\x18\x01\xff\xf0ok", 14) +
            std::string("\x00\x11 > ", 5));
    for (std::string chunk; !(chunk = c.receive(4096)).empty();) received += chunk;
  });
  Harness h;
  auto unit =
      h.run(peer.port(), make_command(Json::array({step("read_until", "> ", {{"attribute", "3"}}),
                                                   regex_step("(?P<all>.+)")}),
                                      Json::array({column("All", "all")})));
  // Waits for the peer's handler to end so received is complete before it is read.
  peer.wait_finished(1);
  EXPECT_EQ(unit->status(), "Success");
  // The NUL and DC1 bytes are gone, and the stored value stops at ">" without the prompt's
  // trailing space.
  EXPECT_EQ(unit->attribute("all"), Json("ok >"));
  // The only reply is DO ECHO to the WONT ECHO; DO TERMINAL-TYPE and the sub-negotiation get no
  // answer.
  EXPECT_EQ(received, std::string("\xff\xfd\x01", 3));
}

TEST(TelnetJobs, InvalidUtf8AndClosedConnectionFailTheJob) {
  struct Case {
    std::string device_sends;
    std::string status;
  };
  // IAC IAC turns into one data byte 0xFF right after "ab", hence position 2. In the second case
  // the device sends nothing and closes.
  const Case cases[] = {{std::string("ab\xff\xff > ", 7),
                         "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte"},
                        {"", "telnet connection closed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A new peer per case, each closing right after its write.
    test::ScriptedPeer peer([&](test::PeerConnection& conn) {
      conn.write(c.device_sends);
      conn.close_now();
    });
    Harness h;
    auto unit = h.run(peer.port(),
                      make_command(Json::array({step("read_until", "> ", {{"attribute", "3"}})})));
    EXPECT_EQ(unit->status(), c.status);
  }
}

TEST(TelnetJobs, SimulatorDeviceGetsShowIpWithCarriageReturnAndOptionAnswer) {
  // Ports of 0 leave the simulator to pick them; the chosen Telnet port and bind address are read
  // back through sim.device.
  Json dev{{"hostname", "tn"},
           {"mac", "00:60:9f:aa:00:05"},
           {"bind", "127.0.0.41"},
           {"vavorezi_port", 0},
           {"discovery_port", 0},
           {"telnet_port", 0},
           {"descriptor", "controller.json"},
           {"telnet", Json{{"prompt", "> "},
                           {"replies", Json::array({Json{{"command", "show ip"},
                                                         {"reply", "IP: 10.1.2.3 \r\n"}}})}}}};
  e2e::DevsimProcess sim(Json{{"devices", Json::array({dev})}});
  const auto& d = sim.device("tn");
  Harness h;
  auto command =
      make_command(Json::array({step("read_until", "> ", {{"attribute", "3"}}),
                                step("press", "tab"), step("send", "show ip", {{"add_cr", true}}),
                                step("read_until", "> ", {{"attribute", "3"}}),
                                regex_step(R"(IP: (?P<ip>\S+))")}),
                   Json::array({column("Current IP", "ip")}));
  auto unit = h.run(static_cast<std::uint16_t>(d.telnet_port), command, fields_at(d.bind));
  EXPECT_EQ(unit->status(), "Success");
  EXPECT_EQ(unit->attribute("current_ip"), Json("10.1.2.3"));
  // The device offered WONT ECHO and DO TERMINAL-TYPE: only the first is answered, the tab key
  // wrote nothing, and the command ends with one CR.
  const auto deadline = SteadyClock::now() + 5s;
  std::string recorded;
  // Eleven bytes are expected: three for DO ECHO and eight for "show ip" with its CR. Polls for up
  // to five seconds, since the simulator may record them after the job has ended.
  while ((recorded = sim.recorded("tn", "telnet", 1)).size() < 11 && SteadyClock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(recorded, std::string("\xff\xfd\x01", 3) + "show ip\r");
}

}  // namespace
}  // namespace tavrin
