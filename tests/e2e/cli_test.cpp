// tavrin-cli end to end: the real executable against the device simulator (and busybox telnetd
// for a Telnet command), asserting on the JSON it prints, its standard error and exit status.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/config_validation.hpp"
#include "core/json_text.hpp"
#include "net/udp_socket.hpp"
#include "support/busybox_telnetd.hpp"
#include "support/devsim_process.hpp"
#include "support/vavorezi_harness.hpp"
#include "vavorezi/vavorezi_session.hpp"

// The child gets the test process's own environment, so variables such as TAVRIN_CLI_WINE reach
// tavrin-cli and Wine unchanged.
extern char** environ;

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using e2e::DevsimProcess;
namespace fs = std::filesystem;

// tavrin-cli is looked for in the same build folder as the simulator binary.
fs::path cli_executable() {
  return DevsimProcess::binary_dir() / "tavrin-cli";
}

// The Windows tier (scripts/windows-tests.sh) runs these tests against the Windows build under
// Wine: TAVRIN_CLI_WINE names wine, TAVRIN_CLI_EXE the tavrin-cli.exe it starts.
std::vector<std::string> cli_command() {
  // Both variables must be set and non-empty; with only one of them set the native executable
  // runs.
  const char* wine = std::getenv("TAVRIN_CLI_WINE");
  const char* exe = std::getenv("TAVRIN_CLI_EXE");
  if (wine && *wine && exe && *exe) return {wine, exe};
  return {cli_executable().string()};
}
// True exactly when the command has two parts, the Wine launcher and the .exe.
bool windows_cli() {
  return cli_command().size() > 1;
}

// Standard output and error as the program meant them: a Windows program writes its line ends as
// CR LF in text mode.
std::string without_carriage_returns(std::string text) {
  // Natively the output is compared byte for byte, so a stray CR from the native build still fails
  // an assertion.
  if (windows_cli()) std::erase(text, '\r');
  return text;
}
// The command files shipped with the program, copied into the build folder.
fs::path default_config(const std::string& name) {
  return DevsimProcess::binary_dir() / "default_configs" / name;
}

// getline drops each LF; "a\nb\n" gives two lines and no empty third one, and "" gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Any line that is not JSON throws a parse error, which fails the test that called it.
std::vector<Json> json_lines(const std::string& text) {
  std::vector<Json> out;
  for (const auto& line : lines_of(text)) out.push_back(Json::parse(line));
  return out;
}

// tavrin-cli as a child process with its standard output and error on pipes.
class CliProcess {
 public:
  // Runs in the folder `cwd` when it is given, else in the test's own.
  explicit CliProcess(std::vector<std::string> args, const fs::path& cwd = {}) {
    // The command is put in front, so argv[0] is the executable or the Wine launcher.
    const auto command = cli_command();
    args.insert(args.begin(), command.begin(), command.end());
    std::vector<char*> argv;
    // The pointers point into args, which outlives posix_spawn inside this constructor.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the write ends become standard output and error.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The child then closes all four original descriptors, keeping only its fds 1 and 2; a read
    // end left open in the child would be a reader that never reads.
    for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    // A non-portable extension: the change of folder happens in the child before the program
    // starts, so the test's own folder is untouched.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // posix_spawn does not search PATH, so argv[0] must be a path to the program, which also holds
    // for TAVRIN_CLI_WINE.
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends; while it holds them, read never returns 0 and finish
    // would wait for its deadline.
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    // posix_spawn returns an error number instead of setting errno; non-zero means no child was
    // started.
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  }
  // pid_ is above zero only while finish has not reaped the child; such a child is killed and
  // reaped so no process or zombie outlives the test.
  ~CliProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_fd_);
    close(err_fd_);
  }

  // The next whole line of standard output, or nullopt when none came in time.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout) {
    // Lines are served from out_ starting at taken_, so out() still returns the whole output
    // afterwards; a line without its LF waits for more bytes.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto lf = out_.find('\n', taken_); lf != std::string::npos) {
        std::string line = out_.substr(taken_, lf - taken_);
        taken_ = lf + 1;
        return without_carriage_returns(line);
      }
      // pump returns false at the deadline or once both pipes are closed, so a last line without
      // an LF is never returned here.
      if (!pump(deadline)) return std::nullopt;
    }
  }

  // Waits for the exit; reads everything written.
  int finish(std::chrono::milliseconds timeout = 120s) {
    // Both pipes are read until EOF first, so everything the program wrote is captured before it
    // is reaped.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_fd_ >= 0 || err_fd_ >= 0) {
      if (!pump(deadline)) break;
    }
    int status = 0;
    // WNOHANG polls every 10 ms; past the deadline the child is killed and its status then tells
    // of a signal.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    // Marks the child as reaped so the destructor does not kill it again.
    pid_ = -1;
    // A child ended by a signal, including the deadline's SIGKILL, gives -1, which no expected
    // exit status equals.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string out() const { return without_carriage_returns(out_); }
  std::string err() const { return without_carriage_returns(err_); }
  void signal(int sig) const { kill(pid_, sig); }

 private:
  // Reads what is available from either pipe; false at the deadline or when both are closed.
  bool pump(std::chrono::steady_clock::time_point deadline) {
    // Both pipes closed: nothing more can arrive.
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    // poll ignores entries whose fd is negative, so a closed pipe is skipped; a time-out or error
    // returns true and the caller's deadline check ends the wait.
    if (poll(p, 2, static_cast<int>(left.count())) <= 0) return true;
    for (int i = 0; i < 2; ++i) {
      // revents may hold only POLLHUP; read then returns 0 and the pipe is closed below.
      if (p[i].revents == 0) continue;
      int& fd = i == 0 ? out_fd_ : err_fd_;
      char buffer[65536];
      ssize_t n = read(fd, buffer, sizeof buffer);
      // EOF or a read error closes that pipe and sets its descriptor to -1 for later polls and
      // finish's loop.
      if (n <= 0) {
        close(fd);
        fd = -1;
      } else {
        (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
      }
    }
    return true;
  }

  // -1 means there is no child to kill or wait for.
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_, err_;
  // Offset in out_ of the first byte not yet handed out by next_line.
  std::size_t taken_ = 0;
};

// status is finish's result, -1 for a child ended by a signal.
struct CliResult {
  int status = -1;
  std::string out, err;
};

// At most two runs: the retry happens only on the first attempt, so the second result is returned
// whatever it holds.
CliResult run_cli(const std::vector<std::string>& args, const fs::path& cwd = {}) {
  for (int attempt = 1;; ++attempt) {
    CliProcess p(args, cwd);
    CliResult r;
    r.status = p.finish();
    r.out = p.out();
    r.err = p.err();
    // Now and then a process under Wine loses its line to the Wine server ("wine client
    // error:...: sendmsg: Socket operation on non-socket") and ends with status 1 whatever the
    // program did; that says nothing about tavrin-cli, so such a run is tried again, once.
    if (attempt == 1 && windows_cli() && r.err.find("wine client error:") != std::string::npos) {
      std::fprintf(stderr, "Wine failed around tavrin-cli.exe; trying again:\n%s\n", r.err.c_str());
      continue;
    }
    return r;
  }
}

// ---- usage ----

struct UsageCase {
  std::vector<std::string> args;
  // Matched as a substring of the single standard error line, so file paths and parser text after
  // it may differ.
  std::string message;  // part of the one error line
};

// Every case must exit with status 2, print nothing on standard output and exactly one standard
// error line that starts with "tavrin-cli: " and contains the case's message.
TEST(CliUsage, BadInputGetsOneLineAndStatusTwo) {
  // The process id in the name keeps concurrent runs of the suite from sharing files.
  const fs::path dir = fs::temp_directory_path() / ("tavrin-cli-usage-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // broken.json is cut-off JSON and wrong.json is valid JSON of the wrong shape, so the
  // "unreadable" and "invalid" messages are told apart.
  std::ofstream(dir / "broken.json") << R"({"configuration_name": "x", "commands": [)";
  std::ofstream(dir / "wrong.json") << R"({"configuration_name": "x", "commands": {"a": 1}})";
  const std::string vz = default_config("VAvorezi.json").string();
  const std::string broken = (dir / "broken.json").string();
  const std::string wrong = (dir / "wrong.json").string();

  // The cases run in order, one tavrin-cli process each.
  const std::vector<UsageCase> cases = {
      {{}, "no subcommand given"},
      {{"launch"}, "unknown subcommand 'launch'"},
      {{"--fast"}, "unknown option --fast"},
      {{"run", vz, "Identify", "127.0.0.1", "--colour"}, "unknown option --colour for run"},
      {{"descriptor", "127.0.0.1", "--input", "a=b"}, "unknown option --input for descriptor"},
      {{"run", vz, "Identify", "127.0.0.1", "--threads"}, "--threads needs a value"},
      {{"run", vz, "Identify", "127.0.0.1", "--threads=0"}, "invalid value '0' for --threads"},
      {{"single", "get", "{}", "127.0.0.1", "--vavorezi-port", "70000"},
       "invalid value '70000' for --vavorezi-port"},
      {{"run", vz, "Identify"}, "run needs FILE, COMMAND and at least one IP address"},
      {{"run", vz, "Identify", "10.0.0.256"}, "invalid address '10.0.0.256'"},
      {{"single", "get", "{}", "127.0.0.1", "printer.local"}, "invalid address 'printer.local'"},
      {{"single", "get", "{}", "127.0.0.1", "--fingerprint", "127.0.0.1"},
       "--fingerprint needs \"IP=SHA256\", not '127.0.0.1'"},
      {{"single", "get", "{}", "127.0.0.1", "--fingerprint", "127.0.0.1=ab:cd"},
       "invalid SHA-256 fingerprint 'ab:cd'"},
      {{"run", (dir / "absent.json").string(), "Identify", "127.0.0.1"},
       "command file not found: "},
      {{"run", broken, "Identify", "127.0.0.1"}, "unreadable command file " + broken + ": "},
      {{"run", wrong, "Identify", "127.0.0.1"}, "invalid command file " + wrong + ": "},
      {{"run", vz, "Make Coffee", "127.0.0.1"}, "no command named 'Make Coffee' in " + vz},
      {{"run", vz, "Set Device Name", "127.0.0.1", "--input", "Colour=red"},
       "command 'Set Device Name' has no user-input field 'Colour'"},
      {{"run", vz, "Set Device Name", "127.0.0.1", "--input", "no equals sign"},
       "--input needs \"DISPLAY NAME=VALUE\""},
      {{"single", "put", "{}", "127.0.0.1"}, "invalid action 'put' (one of get, set, exec, disco)"},
      {{"single", "get", R"({"path":)", "127.0.0.1"}, "invalid JSON body: "},
      {{"descriptor", "127.0.0.1", "127.0.0.2"}, "descriptor needs exactly one IP address"},
      {{"send-file", (dir / "absent.bin").string(), "127.0.0.1"}, "file to send not found: "},
      {{"discover", "--no-dhcp", "--no-vavorezi"}, "leave nothing to listen for"},
      {{"discover", "--seconds", "soon"}, "invalid value 'soon' for --seconds"},
      {{"explore", "127.0.0.1", "127.0.0.2"}, "explore needs exactly one IP address"},
      {{"explore", "127.0.0.1", "--section"}, "--section needs a value"},
      {{"explore", "127.0.0.1", "--section="}, "--section needs a value"},
      {{"set", "127.0.0.1", "/audio/volume"}, "set needs IP, PATH and VALUE"},
      {{"set", "127.0.0.1", "audio/volume", "3"}, "invalid path 'audio/volume'"},
      {{"set", "audio", "/audio/volume", "3"}, "invalid address 'audio'"},
      {{"set", "127.0.0.1", "/audio/volume", "-3"}, "unknown option -3 for set"},
      {{"set", "127.0.0.1", "/audio/volume", "3", "--section", "Audio"},
       "unknown option --section for set"},
      {{"ping"}, "ping needs at least one IP address"},
      {{"ping", "127.0.0.1", "printer.local"}, "invalid address 'printer.local'"},
      {{"ping", "127.0.0.1", "--seconds", "-1"}, "invalid value '-1' for --seconds"},
      {{"ping", "127.0.0.1", "--log-dir"}, "--log-dir needs a value"},
      {{"ping", "127.0.0.1", "--port", "80"}, "unknown option --port for ping"},
      {{"serve"}, "serve needs exactly one folder"},
      {{"serve", "a", "b"}, "serve needs exactly one folder"},
      {{"serve", ".", "--port", "65536"}, "invalid value '65536' for --port"},
      {{"serve", ".", "--port", "80a"}, "invalid value '80a' for --port"},
      {{"serve", ".", "--seconds", "3"}, "unknown option --seconds for serve"},
      {{"run", vz, "Identify", "127.0.0.1", "--failed-to"}, "--failed-to needs a value"},
      {{"run", vz, "Identify", "127.0.0.1", "--summary=yes"}, "--summary takes no value"},
      {{"run", vz, "Identify", "127.0.0.1", "--transcripts="}, "--transcripts needs a value"},
      {{"send-file", vz, "127.0.0.1", "--transcripts", "t"},
       "unknown option --transcripts for send-file"},
      {{"single", "get", "{}", "127.0.0.1", "--summary"}, "unknown option --summary for single"},
      {{"check"}, "check needs at least one command file"},
      {{"check", "--fast", vz}, "unknown option --fast for check"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += " " + a;
    SCOPED_TRACE("tavrin-cli" + shown);
    CliResult r = run_cli(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    auto lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    // rfind with position 0 only looks at the start, so this is a starts-with check.
    EXPECT_EQ(lines[0].rfind("tavrin-cli: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
  }
  fs::remove_all(dir);
}

// Each subcommand's help must start with its usage line, name the --telnet-port option, exit 0 and
// write nothing to standard error.
TEST(CliUsage, EverySubcommandHasItsHelp) {
  for (const std::string sub : {"run", "single", "descriptor", "sub-devices", "send-file",
                                "discover", "explore", "set", "ping", "serve", "check"}) {
    SCOPED_TRACE(sub);
    CliResult r = run_cli({sub, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: tavrin-cli " + sub + " ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--telnet-port P"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
  // The help without a subcommand lists the subcommands, among them discover, ping and serve.
  CliResult overview = run_cli({"--help"});
  EXPECT_EQ(overview.status, 0);
  EXPECT_NE(overview.out.find("tavrin-cli discover"), std::string::npos);
  EXPECT_NE(overview.out.find("tavrin-cli ping IP..."), std::string::npos);
  EXPECT_NE(overview.out.find("tavrin-cli serve DIR"), std::string::npos);
}

// ---- checking command files ----

fs::path check_fixture(const std::string& name) {
  // TAVRIN_SOURCE_DIR comes from the build, so the fixtures are read from the source tree, not the
  // build folder.
  return fs::path(TAVRIN_SOURCE_DIR) / "tests" / "e2e" / "fixtures" / "check" / name;
}

// The expected form of one marked field; command is null for a mark on the file itself, such as
// its configuration_name.
Json mark_line(const std::string& file, const Json& command, const std::string& field,
               const std::string& message) {
  return Json{{"file", file}, {"command", command}, {"field", field}, {"message", message}};
}

// Clean files give status 0 and no output on either stream.
TEST(CliCheck, ShippedExamplesCheckClean) {
  std::vector<std::string> args = {"check"};
  for (const char* name :
       {"VX-RX_TX.json", "DEZiro4v60.json", "VAvorezi.json", "VID-1300.json", "ZIRedaro.json"})
    args.push_back(default_config(name).string());
  CliResult r = run_cli(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Marks go to standard output as one JSON line per field, with status 1 and nothing on standard
// error.
TEST(CliCheck, EveryMarkedFieldIsOneLineInTheEditorsOrder) {
  const std::string f = check_fixture("marked.json").string();
  CliResult r = run_cli({"check", f});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<Json> expected = {
      mark_line(f, nullptr, "configuration_name", "Must not be blank"),
      mark_line(f, "Read Firmware", "steps[0].command", "Must not be blank"),
      mark_line(f, "Read Firmware", "steps[1].timeout", "Must be a number"),
      mark_line(f, "Read Firmware", "steps[2].regex[0]", regex_tip()),
      mark_line(f, "Read Firmware", "columns[0].attribute", "Must reference a regex capture group"),
      mark_line(f, "Read Firmware", "columns[0].width", "Width of 0 will not be shown"),
      mark_line(f, "Set Level", "warning", "Must not be blank"),
      mark_line(f, "Set Level", "steps[0].attribute",
                "Must match an existing user input display name"),
  };
  EXPECT_EQ(json_lines(r.out), expected);
}

// Each refused file gives one line with "error" in place of the marks; the clean file gives no
// line, so four files give three lines.
TEST(CliCheck, RefusedFilesGiveTheLoadersReasonAndTheOthersAreStillChecked) {
  const std::string shape = check_fixture("wrong_shape.json").string();
  const std::string not_json = check_fixture("not_json.json").string();
  const std::string absent = check_fixture("absent.json").string();
  const std::string clean = default_config("VAvorezi.json").string();
  CliResult r = run_cli({"check", shape, clean, not_json, absent});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  const Json shape_line = {{"file", shape},
                           {"error", "commands[0].steps: expected an array, found object"}};
  EXPECT_EQ(lines[0], shape_line);
  EXPECT_EQ(lines[1]["file"], not_json);
  EXPECT_NE(lines[1]["error"].get<std::string>().find("parse error"), std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[2], (Json{{"file", absent}, {"error", "cannot open the file"}}));

  // A refused file alone is a failure too.
  EXPECT_EQ(run_cli({"check", shape}).status, 1);
}

// A file whose folder and name hold letters of other scripts is found and named as typed: on
// Windows the arguments must be read as Unicode, not in the ANSI code page, which has no Omega.
TEST(CliCheck, FileNamesInAnyScriptAreReadAndPrintedAsTyped) {
  // A u8 literal builds the path from UTF-8 whatever the system's narrow encoding.
  fs::path dir = fs::temp_directory_path() / fs::path(u8"tavrin-Ωmega-Объект-");
  dir += std::to_string(getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path marked = dir / fs::path(u8"Müller Ω.json");
  const fs::path clean = dir / fs::path(u8"Чистый.json");
  fs::copy_file(check_fixture("marked.json"), marked);
  fs::copy_file(default_config("VAvorezi.json"), clean);
  // u8string returns std::u8string; its bytes are copied into a std::string so they can go into
  // argv and be compared with the printed names.
  const auto text = [](const fs::path& p) {
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
  };

  CliResult r = run_cli({"check", text(clean), text(marked)});
  // Removed before the assertions, so a failing assertion leaves no folder behind.
  fs::remove_all(dir);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = json_lines(r.out);
  ASSERT_FALSE(lines.empty()) << r.out;
  EXPECT_EQ(lines.front(),
            mark_line(text(marked), nullptr, "configuration_name", "Must not be blank"));
  // The clean file has no marks, so every line must name the marked file.
  for (const auto& line : lines) EXPECT_EQ(line["file"], text(marked)) << line;
}

// ---- the engine against the simulator ----

constexpr const char* kCtlA = "127.0.88.1";
constexpr const char* kCtlB = "127.0.88.2";  // requires TLS
constexpr const char* kCtlC = "127.0.88.3";
constexpr const char* kNobody = "127.0.88.9";  // nothing listens: connection refused

// One simulator process serves every test of the suite; its devices keep the values that earlier
// tests set.
class CliDevsim : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One free port is found on the first address; every device listens on that port at its own
    // address.
    port_ = e2e::free_tcp_port(kCtlA);
    // Builds a simulated device with Telnet off, its descriptor file, a block size for file
    // transfers and two stored values.
    auto device = [](const char* hostname, const char* bind, const char* serial) {
      return Json{
          {"hostname", hostname},
          {"bind", bind},
          {"telnet", false},
          {"model", "CTL-700"},
          {"descriptor", "controller.json"},
          {"putfile_blocksize", 4096},
          {"values",
           {{"/configuration/device/serialnumber", serial}, {"/status/system/temperature", 41.5}}}};
    };
    Json a = device("ctl-a", kCtlA, "CT-1");
    // Amp2 has no model and no family, which the sub-device listing shows as "".
    a["sub_devices"] = {{{"name", "Amp1"},
                         {"classname", "Amplifier"},
                         {"guid", "g-1"},
                         {"model", "AMP-2X"},
                         {"family", "Audio"},
                         {"descriptor", "amplifier.json"}},
                        {{"name", "Amp2"},
                         {"classname", "Amplifier"},
                         {"guid", "g-2"},
                         {"devicestate", "standby"},
                         {"descriptor", "amplifier.json"}}};
    Json b = device("ctl-b", kCtlB, "CT-2");
    b["tls_required"] = true;
    Json fleet = {{"devices", {a, b, device("ctl-c", kCtlC, "CT-3")}}};
    // A discovery port of 0 leaves discovery off this simulator.
    sim_ = new DevsimProcess(fleet,
                             {"--vavorezi-port", std::to_string(port_), "--discovery-port", "0"});
  }
  // Deleting the DevsimProcess ends the simulator.
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }

  // The engine's options first, as a user would type them.
  static CliResult cli(std::vector<std::string> args, const fs::path& cwd = {}) {
    // The options go right after the subcommand: {"run", FILE, ...} becomes {"run",
    // "--vavorezi-port", PORT, FILE, ...}; args must not be empty.
    args.insert(args.begin() + 1, {"--vavorezi-port", std::to_string(port_)});
    return run_cli(std::move(args), cwd);
  }
  // The descriptor files the simulator serves, for comparing downloads.
  static Json fleet_json(const std::string& name) {
    std::ifstream in(DevsimProcess::fleet_dir() / name);
    return Json::parse(in);
  }

  static DevsimProcess* sim_;
  static std::uint16_t port_;
};

DevsimProcess* CliDevsim::sim_ = nullptr;
std::uint16_t CliDevsim::port_ = 0;

TEST_F(CliDevsim, RunAnExampleCommandFillsTheColumnsInTheOrderGiven) {
  // A disco step: model, name and serial number come back in the order of the file's columns.
  CliResult r =
      cli({"run", default_config("VAvorezi.json").string(), "Get Model and Name", kNobody, kCtlA});
  // Status 1 because one of the units failed; the rows come in the order the addresses were given.
  EXPECT_EQ(r.status, 1) << r.err;
  auto rows = json_lines(r.out);
  ASSERT_EQ(rows.size(), 2u) << r.out;
  EXPECT_EQ(rows[0]["ip_address"], kNobody);
  EXPECT_EQ(rows[0]["status"], "Connection refused");
  // The dump compares key order too: a unit that failed still has every column, each "".
  EXPECT_EQ(rows[0]["columns"].dump(), R"({"model":"","device_name":"","serial_number":""})");
  EXPECT_EQ(rows[1]["ip_address"], kCtlA);
  EXPECT_EQ(rows[1]["status"], "Success");
  EXPECT_EQ(rows[1]["columns"].dump(),
            R"({"model":"CTL-700","device_name":"ctl-a","serial_number":"CT-1"})");
  // Every row, failed or not, carries its elapsed time as a whole number of milliseconds.
  for (const auto& row : rows) EXPECT_TRUE(row["elapsed_ms"].is_number_integer());
  // The printed form is the one-line ", " / ": " writer's.
  EXPECT_EQ(lines_of(r.out)[1], dump_compact(rows[1]));

  // A get step on a unit that demands TLS: the worker's rerun over TLS fills the column.
  CliResult ok =
      cli({"run", default_config("VAvorezi.json").string(), "Get Serial Number", kCtlA, kCtlB});
  // Both units succeed, the one requiring TLS included, so the status is 0.
  EXPECT_EQ(ok.status, 0) << ok.err;
  auto serials = json_lines(ok.out);
  ASSERT_EQ(serials.size(), 2u);
  EXPECT_EQ(serials[0]["columns"], (Json{{"serial_number", "CT-1"}}));
  EXPECT_EQ(serials[1]["columns"], (Json{{"serial_number", "CT-2"}}));
}

TEST_F(CliDevsim, ADiscoStepRefusedForWantOfTlsRerunsTheCommandOverTls) {
  CliResult r = cli(
      {"run", default_config("VAvorezi.json").string(), "Get Model and Name", kCtlB, "--debug"});
  // --debug sends the debug lines to standard error, where they are counted below.
  EXPECT_EQ(r.status, 0) << r.err;
  auto rows = json_lines(r.out);
  ASSERT_EQ(rows.size(), 1u) << r.out;
  EXPECT_EQ(rows[0]["status"], "Success");
  EXPECT_EQ(rows[0]["columns"].dump(),
            R"({"model":"CTL-700","device_name":"ctl-b","serial_number":"CT-2"})");
  // One refusal, one switch, and the disco step sent once on each connection.
  const auto err = lines_of(r.err);
  auto count = [&](const std::string& text) {
    return std::count_if(err.begin(), err.end(), [&](const std::string& l) {
      // 13 characters are the "HH:MM:SS:mmm " time stamp, so the address starts at 13.
      return l.size() > 13 && l.substr(13).rfind(text, 0) == 0;
    });
  };
  EXPECT_EQ(count(std::string(kCtlB) + " === Switching to TLS"), 1) << r.err;
  // Twice: once on the plain connection that was refused, once on the TLS one.
  EXPECT_EQ(count(std::string(kCtlB) + " >>> disco "), 2) << r.err;
}

TEST_F(CliDevsim, RunTakesInputsOrDefaultsAndTheFirstCommandOfItsName) {
  CliResult r = cli({"run", default_config("VAvorezi.json").string(), "Set Device Name", kCtlC,
                     "--input", "Device Name=lab=7"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto rows = json_lines(r.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["columns"], (Json{{"device_name", "lab=7"}}));

  // A disabled file; the first "Read" reads a number (its type kept), the second never runs;
  // the untouched field goes out with its default.
  const fs::path file = sim_->work_dir() / "mine.json";
  // A disabled file still runs; the set step's attribute names the user input "Name", which is not
  // given on the command line, so its default "fallback" is written and then read back.
  std::ofstream(file) << Json{
      {"configuration_name", "Mine"},
      {"enabled", false},
      {"commands",
       {{{"name", "Read"},
         {"method", "vavorezi"},
         {"steps",
          {{{"action", "set"},
            {"command", {{"path", "/configuration/device/name"}}},
            {"attribute", "Name"}},
           {{"action", "get"},
            {"command", {{"path", "/configuration/device/name"}}},
            {"attribute", "name"}},
           {{"action", "get"},
            {"command", {{"path", "/status/system/temperature"}}},
            {"attribute", "temp"}}}},
         {"columns",
          {{{"title", "Name"}, {"attribute", "name"}},
           {{"title", "Temperature C"}, {"attribute", "temp"}}}},
         {"user_input",
          {{"user_input_fields", {{{"display_name", "Name"}, {"default_value", "fallback"}}}}}}},
        {{"name", "Read"},
         {"method", "telnet"},
         {"steps",
          Json::array()}}}}}.dump();
  // Two commands are named "Read"; the vavorezi one comes first and is the one run.
  CliResult mine = cli({"run", file.string(), "Read", kCtlC});
  EXPECT_EQ(mine.status, 0) << mine.err;
  auto got = json_lines(mine.out);
  ASSERT_EQ(got.size(), 1u);
  // Column keys come from the titles: "Temperature C" becomes "temperature_c", and 41.5 stays a
  // number.
  EXPECT_EQ(got[0]["columns"].dump(), R"({"name":"fallback","temperature_c":41.5})");
}

TEST_F(CliDevsim, SingleSendsOneMessagePerUnitAndRerunsOverTlsWhenAsked) {
  CliResult r = cli({"single", "get", R"({"path": "/configuration/device/serialnumber"})", kCtlA,
                     kCtlB, kNobody, "--debug"});
  // Status 1 because the third unit refuses the connection.
  EXPECT_EQ(r.status, 1);
  auto rows = json_lines(r.out);
  ASSERT_EQ(rows.size(), 3u) << r.out;
  EXPECT_EQ(rows[0]["status"], "Success");
  EXPECT_EQ(rows[0]["response"],
            (Json{{"path", "/configuration/device/serialnumber"}, {"value", "CT-1"}}));
  EXPECT_EQ(rows[1]["response"]["value"], "CT-2");
  // A unit that failed prints a null response.
  EXPECT_TRUE(rows[2]["response"].is_null());
  // Debug lines as the pane shows them, one switch to TLS for the unit that asked for it.
  auto err = lines_of(r.err);
  auto has = [&](const std::string& text) {
    return std::count_if(err.begin(), err.end(), [&](const std::string& l) {
      // Exact equality after the 13-character time stamp, unlike the prefix match of the earlier
      // test.
      return l.size() > 13 && l.substr(13) == text;
    });
  };
  EXPECT_EQ(has(std::string(kCtlA) + R"( >>> get {"path": "/configuration/device/serialnumber"})"),
            1);
  EXPECT_EQ(has(std::string(kCtlB) + " === Switching to TLS"), 1);
  // A unit that needs no TLS never switches.
  EXPECT_EQ(has(std::string(kCtlA) + " === Switching to TLS"), 0);

  // --tls starts on TLS: no refusal, no switch.
  CliResult tls =
      cli({"single", "exec", R"({"command": "reboot", "path": "/configuration/device/"})", kCtlB,
           "--tls", "--debug"});
  EXPECT_EQ(tls.status, 0) << tls.err;
  // The exec reply is an empty object.
  EXPECT_EQ(json_lines(tls.out).at(0)["response"], Json::object());
  EXPECT_EQ(tls.err.find("Switching to TLS"), std::string::npos);
}

TEST_F(CliDevsim, AGivenFingerprintIsTheOnlyCertificateTrusted) {
  const std::string body = R"({"path": "/configuration/device/serialnumber"})";
  // As the simulator prints it (upper case, colons); the session compares it whatever the case.
  const std::string right = sim_->device("ctl-b").fingerprint;
  // 95 characters: 32 bytes as 64 hex digits with 31 colons between them.
  ASSERT_EQ(right.size(), 95u) << right;
  CliResult trusted = cli(
      {"single", "get", body, kCtlB, "--tls", "--fingerprint", std::string(kCtlB) + "=" + right});
  EXPECT_EQ(trusted.status, 0) << trusted.err;
  EXPECT_EQ(json_lines(trusted.out).at(0)["response"]["value"], "CT-2");

  std::string wrong = right;
  // The first character stays a hex digit, so the value is still a well-formed fingerprint, only a
  // different one.
  wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
  CliResult refused = cli(
      {"single", "get", body, kCtlB, "--tls", "--fingerprint", std::string(kCtlB) + "=" + wrong});
  EXPECT_EQ(refused.status, 1);
  const Json row = json_lines(refused.out).at(0);
  // The given fingerprint is taken as the stored one, so the upgrade's comparison fails with the
  // changed-certificate text as the unit's status.
  EXPECT_EQ(row["status"], std::string(tavrin::kCertificateChanged));
  EXPECT_TRUE(row["response"].is_null());
}

TEST_F(CliDevsim, DescriptorOfAUnitAndOfASubDevice) {
  // The descriptor is printed indented with one LF after it.
  CliResult r = cli({"descriptor", kCtlA});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out), fleet_json("controller.json"));
  EXPECT_EQ(r.out, dump_indented(fleet_json("controller.json")) + "\n");

  const fs::path out = sim_->work_dir() / "amp1.json";
  // The target is the parent's host name, "&" and the sub-device's name; with --output the file
  // gets the indented text with no LF after it and standard output stays empty.
  CliResult sub = cli({"descriptor", kCtlA, "--target", "ctl-a&Amp1", "--output", out.string()});
  EXPECT_EQ(sub.status, 0) << sub.err;
  EXPECT_EQ(sub.out, "");
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, dump_indented(fleet_json("amplifier.json")));

  CliResult failed = cli({"descriptor", kNobody});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  // The unit's status, as the status column would show it.
  ASSERT_FALSE(failed.err.empty());
  // The last standard error line is the unit's status.
  EXPECT_EQ(lines_of(failed.err).back(), "Connection refused") << failed.err;
}

TEST_F(CliDevsim, SubDevicesPrintsTheUnitsOwnEndpoints) {
  CliResult r = cli({"sub-devices", kCtlA});
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 1u);
  // The other simulated units are reported too, as independent devices, and left out.
  EXPECT_EQ(Json::parse(lines[0]).dump(),
            R"([{"name":"Amp1","classname":"Amplifier","guid":"g-1","model":"AMP-2X",)"
            R"("family":"Audio","devicestate":"online"},)"
            R"({"name":"Amp2","classname":"Amplifier","guid":"g-2","model":"","family":"",)"
            R"("devicestate":"standby"}])");

  CliResult none = cli({"sub-devices", kCtlC});
  EXPECT_EQ(none.status, 0);
  // A unit without sub-devices prints an empty array.
  EXPECT_EQ(none.out, "[]\n");

  CliResult failed = cli({"sub-devices", kNobody});
  EXPECT_EQ(failed.status, 1);
  // A failed listing prints nothing on standard output.
  EXPECT_EQ(failed.out, "");
}

TEST_F(CliDevsim, SendFileReportsEachTenthAndTheFinalStatuses) {
  const fs::path file = sim_->work_dir() / "firmware.bin";
  std::string bytes(100000, '\0');
  // A fixed seed gives the same bytes on every run.
  std::mt19937 rng(7);
  for (auto& b : bytes) b = static_cast<char>(rng());
  std::ofstream(file, std::ios::binary) << bytes;

  // Two worker threads for three units.
  CliResult r = cli({"send-file", file.string(), kCtlA, kNobody, kCtlC, "--threads", "2"});
  EXPECT_EQ(r.status, 1) << r.err;
  auto rows = json_lines(r.out);
  ASSERT_EQ(rows.size(), 3u) << r.out;
  // Rows come in the order the addresses were given.
  EXPECT_EQ(rows[0], (Json{{"ip_address", kCtlA}, {"status", "Transfer Complete"}}));
  EXPECT_EQ(rows[1]["ip_address"], kNobody);
  EXPECT_NE(rows[1]["status"], "Transfer Complete");
  EXPECT_EQ(rows[2], (Json{{"ip_address", kCtlC}, {"status", "Transfer Complete"}}));
  for (const char* host : {"ctl-a", "ctl-c"}) {
    std::ifstream in(sim_->output_dir() / host / "firmware.bin", std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // EXPECT_TRUE keeps a mismatch from printing both 100000-byte strings.
    EXPECT_TRUE(got == bytes) << host;
  }

  // Standard error is a pipe here: lines, not bars. 33 blocks of 4096 characters: one line per
  // tenth passed, then the end of the blocks.
  std::vector<std::string> mine;
  for (const auto& line : lines_of(r.err))
    if (line.rfind(std::string(kCtlA) + ": ", 0) == 0) mine.push_back(line.substr(12));
  // Twelve lines: the waiting line, one per tenth and the final line.
  ASSERT_EQ(mine.size(), 12u) << r.err;
  EXPECT_EQ(mine.front(), "Waiting for file to load");
  for (int tenth = 0; tenth < 10; ++tenth) {
    const std::string& line = mine[static_cast<std::size_t>(tenth) + 1];
    SCOPED_TRACE(line);
    // stoi reads the leading percentage; dividing by 10 must give each tenth once, in order.
    const int pct = std::stoi(line);
    EXPECT_EQ(pct / 10, tenth);
    EXPECT_NE(line.find(" of 33 -- Estimated time remaining: "), std::string::npos);
  }
  EXPECT_EQ(mine.back(), "100% all blocks sent");
}

TEST_F(CliDevsim, RunSummaryFailedUnitsAndTranscriptsAndTheFailedRunAgain) {
  // Results go into the simulator's work folder.
  const fs::path dir = sim_->work_dir() / "run-results";
  const fs::path failed = dir / "failed.txt";
  const fs::path transcripts = dir / "transcripts";
  fs::create_directories(dir);
  const std::string vz = default_config("VAvorezi.json").string();
  CliResult r =
      cli({"run", vz, "Set Device Name", kCtlA, kNobody, kCtlC, "--input", "Device Name=cli-7",
           "--summary", "--failed-to", failed.string(), "--transcripts", transcripts.string()});
  // Status 1 because one of the three units fails.
  EXPECT_EQ(r.status, 1) << r.err;
  auto rows = json_lines(r.out);
  // Three unit rows and one summary row last.
  ASSERT_EQ(rows.size(), 4u) << r.out;
  EXPECT_EQ(rows[1]["ip_address"], kNobody);
  const Json summary = rows[3]["summary"];
  EXPECT_EQ(summary["total"], 3);
  EXPECT_EQ(summary["by_status"].dump(), R"({"Success":2,"Connection refused":1})");
  EXPECT_TRUE(summary["seconds"].is_number());
  EXPECT_GT(summary["seconds"].get<double>(), 0.0);
  // The summary row holds the summary key alone.
  EXPECT_EQ(rows[3].size(), 1u);

  std::ifstream in(failed);
  const std::string failed_text((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  // The failed units file holds one address per line.
  EXPECT_EQ(failed_text, std::string(kNobody) + "\n");

  // One transcript per unit, named after its address, holding that unit's lines only.
  std::vector<std::string> names;
  for (const auto& f : fs::directory_iterator(transcripts))
    names.push_back(f.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{std::string(kCtlA) + ".txt", std::string(kCtlC) + ".txt",
                                      std::string(kNobody) + ".txt"}));
  for (const char* ip : {kCtlA, kCtlC}) {
    SCOPED_TRACE(ip);
    std::ifstream t(transcripts / (std::string(ip) + ".txt"));
    const auto lines = lines_of(
        std::string((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>()));
    ASSERT_GE(lines.size(), 4u);
    // Every transcript line has its unit's address at offset 13, after the time stamp, followed by
    // a space.
    for (const auto& line : lines)
      EXPECT_EQ(line.substr(13, std::strlen(ip) + 1), ip + std::string(" "));
    // The first line is the set with the input's value.
    EXPECT_NE(lines[0].find(" >>> set "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("cli-7"), std::string::npos) << lines[0];
  }

  // The failed addresses as the next run's arguments: only they run again.
  std::vector<std::string> again = {"run", vz, "Set Device Name", "--summary"};
  // The failed units file is read back as the next run's addresses.
  for (const auto& ip : lines_of(failed_text)) again.push_back(ip);
  CliResult second = cli(again);
  EXPECT_EQ(second.status, 1);
  auto second_rows = json_lines(second.out);
  ASSERT_EQ(second_rows.size(), 2u) << second.out;
  EXPECT_EQ(second_rows[0]["ip_address"], kNobody);
  EXPECT_EQ(second_rows[1]["summary"]["by_status"].dump(), R"({"Connection refused":1})");

  // A run where everything succeeds leaves an empty list of failed units.
  CliResult ok = cli({"run", vz, "Get Serial Number", kCtlA, "--failed-to", failed.string()});
  EXPECT_EQ(ok.status, 0) << ok.err;
  // A later run with no failures overwrites the file with nothing.
  EXPECT_EQ(fs::file_size(failed), 0u);
}

TEST_F(CliDevsim, SendFileSummaryAndFailedUnits) {
  const fs::path file = sim_->work_dir() / "small.bin";
  // 9000 bytes of one letter.
  std::ofstream(file, std::ios::binary) << std::string(9000, 's');
  const fs::path failed = sim_->work_dir() / "send-failed.txt";
  // The summary and failed units file work for send-file as for run.
  CliResult r = cli(
      {"send-file", file.string(), kNobody, kCtlC, "--summary", "--failed-to", failed.string()});
  EXPECT_EQ(r.status, 1) << r.err;
  auto rows = json_lines(r.out);
  ASSERT_EQ(rows.size(), 3u) << r.out;
  EXPECT_EQ(rows[2]["summary"]["total"], 2);
  EXPECT_EQ(rows[2]["summary"]["by_status"].dump(),
            R"({"Transfer Complete":1,"Connection refused":1})");
  std::ifstream in(failed);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            std::string(kNobody) + "\n");
}

TEST_F(CliDevsim, SendFileNamesTheFullLocalPathWhateverWasTyped) {
  const fs::path dir = sim_->work_dir() / "typed";
  fs::create_directories(dir);
  std::ofstream(dir / "patch.bin", std::ios::binary) << std::string(5000, 'p');
  // The simulator records each connection's bytes; the transfer's is the next one.
  int connection = 1;
  while (fs::exists(sim_->record_dir() / ("ctl-c.vavorezi." + std::to_string(connection) + ".bin")))
    ++connection;

  // The file is named relative to the child's folder dir.
  CliResult r = cli({"send-file", "patch.bin", kCtlC}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json_lines(r.out),
            std::vector<Json>{(Json{{"ip_address", kCtlC}, {"status", "Transfer Complete"}})});
  const auto lines = lines_of(sim_->recorded("ctl-c", "vavorezi", connection));
  ASSERT_FALSE(lines.empty());
  // The first recorded line is the putfile request; substr(8) skips "putfile " to reach its JSON.
  ASSERT_EQ(lines[0].rfind("putfile ", 0), 0u) << lines[0];
  // The folder as the operating system names it (the process's current directory).
  EXPECT_EQ(Json::parse(lines[0].substr(8))["path"],
            "/\\" + (fs::canonical(dir) / "patch.bin").string());
}

// ---- the explorer without a window ----

constexpr const char* kSwitch = "127.0.88.21";
// Needs --tls or the switch after the refusal.
constexpr const char* kSwitchTls = "127.0.88.22";  // requires TLS
// Requires TLS and breaks the connection at its third TLS upgrade (after the descriptor's
// download and the first relay's query, when asked one job at a time): that job ends without a
// reply, and every later one succeeds.
constexpr const char* kSwitchFlaky = "127.0.88.23";

// A second simulator with switcher devices for explore and set.
class CliExplore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    port_ = e2e::free_tcp_port(kSwitch);
    // The lab switcher's values plus one sub-device with its own serial number.
    Json lab = {{"hostname", "sw-lab"},
                {"bind", kSwitch},
                {"telnet", false},
                {"descriptor", "switcher.json"},
                {"values",
                 {{"/network/hostname", "sw-lab"},
                  {"/status/uptime", 4242},
                  {"/relay/2/label", "Door"},
                  {"/relay/3/mode", "On"}}},
                {"sub_devices",
                 {{{"name", "Amp1"},
                   {"descriptor", "amplifier.json"},
                   {"values", {{"/configuration/device/serialnumber", "AMP-777"}}}}}}};
    // Needs TLS; used by the set test, whose values later explores read back.
    Json tls = {{"hostname", "sw-tls"},
                {"bind", kSwitchTls},
                {"telnet", false},
                {"tls_required", true},
                {"descriptor", "switcher.json"},
                {"values", {{"/status/uptime", 7}}}};
    // Needs TLS; the fault keys make the simulator break one connection as the comment above
    // describes.
    Json flaky = {{"hostname", "sw-flaky"},
                  {"bind", kSwitchFlaky},
                  {"telnet", false},
                  {"descriptor", "switcher.json"},
                  {"values", {{"/relay/8/label", "Last"}}},
                  {"tls_required", true},
                  {"fault", "close_mid_line"},
                  {"fault_keywords", {"starttls"}},
                  {"fault_after", 2},
                  {"fault_count", 1}};
    sim_ = new DevsimProcess(Json{{"devices", {lab, tls, flaky}}},
                             {"--vavorezi-port", std::to_string(port_), "--discovery-port", "0"});
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  // The same option placement as CliDevsim::cli.
  static CliResult cli(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--vavorezi-port", std::to_string(port_)});
    return run_cli(std::move(args));
  }
  // explore's lines by path, and the paths in the order printed.
  static std::map<std::string, Json> by_path(const std::string& out,
                                             std::vector<std::string>* order = nullptr) {
    std::map<std::string, Json> rows;
    for (const auto& row : json_lines(out)) {
      rows[row["path"].get<std::string>()] = row;
      if (order) order->push_back(row["path"].get<std::string>());
    }
    return rows;
  }
  // The standard error lines that contain needle.
  static std::vector<std::string> sent(const std::string& err, const std::string& needle) {
    std::vector<std::string> out;
    for (const auto& line : lines_of(err))
      if (line.find(needle) != std::string::npos) out.push_back(line);
    return out;
  }

  static DevsimProcess* sim_;
  static std::uint16_t port_;
};

DevsimProcess* CliExplore::sim_ = nullptr;
std::uint16_t CliExplore::port_ = 0;

TEST_F(CliExplore, ExplorePrintsWhatTheFormShowsAfterItsQueries) {
  CliResult r = cli({"explore", kSwitch, "--debug"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> order;
  auto rows = by_path(r.out, &order);
  ASSERT_FALSE(order.empty()) << r.err;
  // The exact first line checks the one-line writer's ", " and ": " separators and the key order.
  EXPECT_EQ(lines_of(r.out)[0],
            R"({"path": "/version", "name": "Version", "type": "string", "access": "c", )"
            R"("value": "1.2.0.0"})");
  // Tab order: General, Ip settings, Status, the eight relays, Service.
  EXPECT_EQ(order[2], "/network/hostname");
  EXPECT_EQ(order.back(), "/service/token");
  // 39 rows: General 2, Ip settings 7, Status 4, the relays 24 (three per relay) and Service 2.
  EXPECT_EQ(order.size(), 2u + 7u + 4u + 24u + 2u);
  EXPECT_EQ(rows.count("/network/wins"), 0u);  // a type the form shows no row for
  // Everything asked in one array request ("Query All Values").
  EXPECT_EQ(sent(r.err, ">>> get [").size(), 1u) << r.err;

  struct Case {
    std::string path;
    Json value;
  };
  // Values from the device, from defaults and from the descriptor, as the form shows them.
  const std::vector<Case> cases = {
      {"/location", "Rack 1"},  // the device's default
      {"/network/hostname", "sw-lab"},
      {"/network/dhcp", true},
      {"/network/macaddress", "00:60:9f:00:00:00"},  // a constant, from the descriptor
      {"/network/ports", 8},
      {"/status/uptime", 4242},
      {"/status/temperature", 35.5},
      {"/relay/2/label", "Door"},
      {"/relay/3/mode", "Auto On"},  // the device's "On": the first choice containing it
      {"/relay/4/mode", "Off"},
      {"/service/debuglevel", "Errors"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(rows.count(c.path), 1u);
    EXPECT_EQ(rows[c.path]["value"], c.value);
  }
  // The access key as the form reports it.
  EXPECT_EQ(rows["/status/uptime"]["access"], "ro");
  EXPECT_EQ(rows["/network/fanspeed"]["type"], "integer");
}

TEST_F(CliExplore, OneSectionIsAskedAsItsTabAsksWhenShown) {
  struct Case {
    std::vector<std::string> args;
    std::size_t lines;
    std::size_t requests;  // array get requests sent
    std::string path;
    Json value;
  };
  // Each case gives the section's row count, its number of array requests and one path whose value
  // is checked.
  const std::vector<Case> cases = {
      // By label, name or key; the relays' tab asks nothing itself, each item asks its own.
      {{"--section", "Ip settings"}, 7, 1, "/network/advanced/vlan", 1},
      {{"--section", "network"}, 7, 1, "/network/hostname", "sw-lab"},
      {{"--section", "relay"}, 24, 8, "/relay/2/label", "Door"},
      // "General" fills its constants and asks nothing.
      {{"--section", "General"}, 2, 0, "/location", ""},
      // A unit that demands TLS, without --tls: the download switches and the query follows.
      {{"--section", "Status", "--target-tls"}, 4, 1, "/status/uptime", 7},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"explore", kSwitch, "--debug"};
    // "--target-tls" is this test's own marker: it swaps the address for kSwitchTls and is not
    // passed to tavrin-cli.
    for (const auto& a : c.args) {
      if (a == "--target-tls")
        args[1] = kSwitchTls;
      else
        args.push_back(a);
    }
    // c.args[1] is the section's name, the second entry of every case.
    SCOPED_TRACE(args[1] + " " + c.args[1]);
    CliResult r = cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    auto rows = by_path(r.out);
    EXPECT_EQ(rows.size(), c.lines) << r.out;
    EXPECT_EQ(sent(r.err, ">>> get [").size(), c.requests);
    ASSERT_EQ(rows.count(c.path), 1u);
    EXPECT_EQ(rows[c.path]["value"], c.value);
  }
}

// Each case: the typed value, the exact set line expected on the wire, the value in the reply and
// what a later explore shows.
TEST_F(CliExplore, SetSendsTheApplyRequestAndTheDeviceKeepsTheValue) {
  struct Case {
    std::string path, value;
    std::string line;  // the set line on the wire
    Json reply_value, shown;
  };
  const std::vector<Case> cases = {
      {"/network/hostname", "sw-new",
       R"(set {"path": "/network/hostname", "value": "sw-new", "format": "string"})", "sw-new",
       "sw-new"},
      {"/network/banner", "Hello there",
       R"(set {"path": "/network/banner", "value": "Hello there"})", "Hello there", "Hello there"},
      {"/network/fanspeed", "1800", R"(set {"path": "/network/fanspeed", "value": 1800})", 1800,
       1800},
      {"/network/dhcp", "false", R"(set {"path": "/network/dhcp", "value": false})", false, false},
      {"/relay/5/mode", "On", R"(set {"path": "/relay/5/mode", "value": "On"})", "On", "Auto On"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // --tls from the start, so no refusal or switch comes between.
    CliResult r = cli({"set", kSwitchTls, c.path, c.value, "--tls", "--debug"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out;
    // The device's reply to the set is the one line printed.
    EXPECT_EQ(Json::parse(out[0]), (Json{{"path", c.path}, {"value", c.reply_value}}));
    // The set line must appear once among the debug lines, with the address and ">>>" in front.
    EXPECT_EQ(sent(r.err, std::string(kSwitchTls) + " >>> " + c.line).size(), 1u) << r.err;
  }
  // A second explore reads every value back, as the form shows it.
  auto rows = by_path(cli({"explore", kSwitchTls, "--tls"}).out);
  // The relay mode typed as "On" reads back as "Auto On", the form's reading.
  for (const auto& c : cases) EXPECT_EQ(rows[c.path]["value"], c.shown) << c.path;
  // The simulator holds the typed value, not the form's reading of it.
  CliResult held = cli({"single", "get", R"({"path": "/relay/5/mode"})", kSwitchTls, "--tls"});
  EXPECT_EQ(json_lines(held.out).at(0)["response"]["value"], "On");
}

// Each refusal exits with status 2, no standard output and one "tavrin-cli: " line.
TEST_F(CliExplore, SetRefusesWhatTheFormCouldNotSend) {
  const std::vector<UsageCase> cases = {
      {{"set", kSwitch, "/network/nothing", "1"}, "no parameter at '/network/nothing'"},
      {{"set", kSwitch, "/network", "1"}, "no parameter at '/network'"},
      {{"set", kSwitch, "/status/uptime", "5"}, "'/status/uptime' is read only"},
      {{"set", kSwitch, "/network/macaddress", "x"}, "'/network/macaddress' is read only"},
      {{"set", kSwitch, "/network/fanspeed", "70000"}, "'70000' is outside 0..65535"},
      {{"set", kSwitch, "/relay/1/mode", "Maybe"}, "'Maybe' is not one of the choices"},
      {{"explore", kSwitch, "--section", "Lights"}, "no section 'Lights'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2]);
    CliResult r = cli(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    auto lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("tavrin-cli: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
  }
  // Nobody there: the unit's status, exit 1.
  CliResult refused = cli({"set", "127.0.88.29", "/network/fanspeed", "1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(lines_of(refused.err).back(), "Connection refused");
}

// The items of an array are asked by a job each. One item whose job fails fails the run even
// when the jobs after it succeed, and only that item is reported.
TEST_F(CliExplore, AnArraySectionIsJudgedJobByJob) {
  // One thread asks the relays one job at a time, so the flaky device's break falls on one known
  // job.
  CliResult r = cli({"explore", kSwitchFlaky, "--section", "Relays", "--threads", "1", "--tls"});
  EXPECT_EQ(r.status, 1) << r.err;
  // One standard error line: only the failed item is reported.
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  // The descriptor came, and the relays after the broken one were read.
  auto rows = by_path(r.out);
  // All 24 relay rows are printed, values read after the broken job included.
  EXPECT_EQ(rows.size(), 24u) << r.out;
  EXPECT_EQ(rows["/relay/8/label"]["value"], "Last");
}

TEST_F(CliExplore, ASubDeviceThroughItsParent) {
  // The parent's host name, "&" and the sub-device's name.
  const std::string target = "sw-lab&Amp1";
  CliResult r = cli({"explore", kSwitch, "--target", target, "--debug"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto rows = by_path(r.out);
  EXPECT_EQ(rows["/configuration/device/serialnumber"]["value"], "AMP-777");
  EXPECT_EQ(rows["/configuration/device/fileextensions"]["value"], "fw");
  EXPECT_EQ(rows["/power/mode"]["value"], "Normal");
  // A descriptor of version 1.0.0.1: one addressed request per non-constant parameter.
  const auto gets = sent(r.err, ">>> [" + target + "][");
  std::size_t queries = 0;
  for (const auto& line : gets)
    queries += line.find(R"(] get {"format": "string", )") != std::string::npos;
  EXPECT_EQ(queries, 11u) << r.err;

  CliResult set = cli({"set", kSwitch, "/power/mode", "Boost", "--target", target});
  EXPECT_EQ(set.status, 0) << set.err;
  // A set through the parent prints the sub-device's reply.
  EXPECT_EQ(Json::parse(set.out), (Json{{"path", "/power/mode"}, {"value", "Boost"}}));
  auto power = by_path(cli({"explore", kSwitch, "--target", target, "--section", "Power"}).out);
  // The Power section alone has three rows.
  EXPECT_EQ(power.size(), 3u);
  EXPECT_EQ(power["/power/mode"]["value"], "Boost");
  // The parent itself has no such parameter.
  EXPECT_EQ(cli({"set", kSwitch, "/power/mode", "Boost"}).status, 2);
}

// ---- Telnet ----

TEST(CliTelnet, RunAnExampleTelnetCommandCapturesWithItsPatterns) {
  // Skipped where the installed busybox has no telnetd applet.
  if (!test::BusyboxTelnetd::available()) GTEST_SKIP() << "busybox has no telnetd applet";
  // The shell that telnetd runs: it shows the "ZIR>" prompt, answers ipconfig with two CR LF lines
  // and exits on bye.
  test::BusyboxTelnetd server(R"(printf 'ZIR>'
while IFS= read -r line; do
  case "$line" in
    ipconfig*) printf 'Subnet Mask . . . : 255.255.252.0\r\nDefault Gateway . . : 10.4.0.1\r\n' ;;
    bye*) exit 0 ;;
  esac
  printf 'ZIR>'
done
)");
  // The Telnet port given in the "--telnet-port=P" form, which the usage tests show is accepted.
  CliResult r = run_cli({"run", default_config("ZIRedaro.json").string(), "Get Network Settings",
                         "127.0.0.1", "--telnet-port=" + std::to_string(server.port()), "--debug"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto rows = json_lines(r.out);
  ASSERT_EQ(rows.size(), 1u) << r.out;
  EXPECT_EQ(rows[0]["status"], "Success");
  EXPECT_EQ(rows[0]["columns"].dump(), R"({"subnet_mask":"255.255.252.0","gateway":"10.4.0.1"})");
  // The sent command appears as a ">>>" debug line.
  EXPECT_NE(r.err.find(" 127.0.0.1 >>> ipconfig\n"), std::string::npos) << r.err;
  // The "===" line is written when the capture sets the gateway.
  EXPECT_NE(r.err.find(" 127.0.0.1 === Setting gateway to 10.4.0.1\n"), std::string::npos);
}

// ---- discovery ----

std::uint16_t free_udp_port() {
  // Bound to port 0 so the system picks a free port; the socket closes on return, leaving the port
  // free for the caller to pass on.
  UdpSocket probe;
  probe.bind("127.0.0.1", 0, false);
  return probe.local_port();
}

// A simulator whose two devices answer discovery on the loopback broadcast address, with VAvorezi
// off.
class CliDiscover : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    device_port_ = free_udp_port();
    auto device = [](const char* hostname, const char* mac, const char* bind) {
      return Json{{"hostname", hostname}, {"mac", mac},      {"bind", bind},
                  {"vavorezi_port", 0},   {"telnet", false}, {"descriptor", "controller.json"}};
    };
    Json fleet = {{"discovery_port", device_port_},
                  {"discovery_listen", {"127.255.255.255"}},
                  {"devices",
                   {device("disco-1", "00:60:9f:88:00:01", "127.0.89.1"),
                    device("disco-2", "00:60:9f:88:00:02", "127.0.89.2")}}};
    sim_ = new DevsimProcess(fleet);
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }

  // Each call takes a fresh reply port; the discovery requests go to the loopback broadcast
  // address.
  std::vector<std::string> discover_args(int seconds, std::uint16_t dhcp_port) {
    return {"discover",
            "--seconds",
            std::to_string(seconds),
            "--dhcp-port",
            std::to_string(dhcp_port),
            "--discovery-port",
            std::to_string(device_port_),
            "--discovery-reply-port",
            std::to_string(free_udp_port()),
            "--broadcast",
            "127.255.255.255"};
  }

  static DevsimProcess* sim_;
  static std::uint16_t device_port_;
};

DevsimProcess* CliDiscover::sim_ = nullptr;
std::uint16_t CliDiscover::device_port_ = 0;

// Expected arrival line; keys in the order printed.
Json disco(const char* name, const char* mac, const char* ip) {
  return Json{{"source", "Disco"}, {"hostname", name}, {"mac_address", mac}, {"ip_address", ip}};
}

TEST_F(CliDiscover, ArrivalsArePrintedAsTheyHappen) {
  const std::uint16_t dhcp_port = free_udp_port();
  // CliProcess, not run_cli, so lines can be read while discover still runs.
  CliProcess cli(discover_args(14, dhcp_port));
  std::vector<Json> seen;
  auto next = [&](std::chrono::milliseconds timeout) {
    auto line = cli.next_line(timeout);
    if (line) seen.push_back(Json::parse(*line));
    return line.has_value();
  };
  // Both devices answer long before the run ends. The first request may go out before the
  // listener is bound and its answers be lost; the next one follows 5 seconds later.
  while (seen.size() < 2 && next(12s)) {
  }
  ASSERT_EQ(seen.size(), 2u) << cli.err();
  // The two devices may answer in either order, so the lines are sorted by host name.
  std::sort(seen.begin(), seen.end(), [](const Json& a, const Json& b) {
    return a["hostname"].get<std::string>() < b["hostname"].get<std::string>();
  });
  EXPECT_EQ(seen[0], disco("disco-1", "00:60:9f:88:00:01", "127.0.89.1"));
  EXPECT_EQ(seen[1], disco("disco-2", "00:60:9f:88:00:02", "127.0.89.2"));

  // A device asking for an address; the listener may still be starting, so ask until heard.
  bool heard = false;
  // Up to ten tries; each runs the simulator's dhcp command and reads lines until 1.5 s pass
  // without one.
  for (int attempt = 0; attempt < 10 && !heard; ++attempt) {
    const std::string command = DevsimProcess::executable().string() +
                                " dhcp --mac 00:60:9f:12:ab:cd --ip 192.168.1.23 --hostname "
                                "ctrl-7 --to 127.0.0.1 --port " +
                                std::to_string(dhcp_port);
    ASSERT_EQ(std::system(command.c_str()), 0);
    while (next(1500ms))
      if (seen.back()["source"] == "DHCP") heard = true;
  }
  ASSERT_TRUE(heard) << cli.err();
  EXPECT_EQ(seen.back(), (Json{{"source", "DHCP"},
                               {"hostname", "ctrl-7"},
                               {"mac_address", "00:60:9f:12:ab:cd"},
                               {"ip_address", "192.168.1.23"}}));
  // The 14-second run ends by itself with status 0.
  EXPECT_EQ(cli.finish(), 0);
}

TEST_F(CliDiscover, ASocketThatCannotBeSetUpIsReportedAndTheRestGoesOn) {
  // Bound without address reuse: nobody else may bind the port.
  UdpSocket holder;
  // Holding the DHCP port makes discover's DHCP socket fail to bind.
  holder.bind("", 0, false);
  CliResult r = run_cli(discover_args(7, holder.local_port()));  // two requests
  // Still status 0: the failure is reported on standard error and discovery goes on.
  EXPECT_EQ(r.status, 0);
  auto err = lines_of(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_EQ(err[0].rfind("DHCP listening unavailable: ", 0), 0u) << err[0];
  auto seen = json_lines(r.out);
  ASSERT_GE(seen.size(), 2u);
  // Every arrival comes from Disco; no DHCP listener ran.
  for (const auto& arrival : seen) EXPECT_EQ(arrival["source"], "Disco");
}

// ---- network tools: the system's ping program on loopback, and the HTTP server ----

TEST(CliPing, PrintsEveryResultThenASummaryPerAddressAndLogsWhenAsked) {
  // The log folder is removed first, so only this run's logs are found.
  const fs::path dir = fs::temp_directory_path() / ("tavrin-cli-ping-" + std::to_string(getpid()));
  fs::remove_all(dir);
  // 127.0.0.1 twice: pinged once.
  CliResult r = run_cli(
      {"ping", "127.0.0.1", "127.0.0.2", "127.0.0.1", "--seconds", "3", "--log-dir", dir.string()});
  // All pings to loopback must succeed.
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = json_lines(r.out);
  ASSERT_GE(lines.size(), 4u) << r.out;
  // The last two lines are the summaries, one per distinct address, in the order first given.
  const std::vector<Json> summaries(lines.end() - 2, lines.end());
  std::map<std::string, std::vector<Json>> results;
  for (auto it = lines.begin(); it != lines.end() - 2; ++it) {
    const Json& line = *it;
    ASSERT_EQ(line.size(), 4u) << line.dump();
    // The key order of each result line is checked too.
    const std::vector<std::string> keys = {"ip_address", "time", "ms_delay", "success"};
    std::size_t k = 0;
    for (auto& [key, value] : line.items()) EXPECT_EQ(key, keys[k++]);
    // Date and time with six digits of fractions of a second.
    EXPECT_TRUE(std::regex_match(line["time"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6})")))
        << line.dump();
    EXPECT_TRUE(std::regex_match(line["ms_delay"].get<std::string>(), std::regex(R"(\d+\.\d+)")))
        << line.dump();
    EXPECT_EQ(line["success"], "Yes");
    results[line["ip_address"]].push_back(line);
  }
  ASSERT_EQ(results.size(), 2u);
  const std::vector<std::string> order = {"127.0.0.1", "127.0.0.2"};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(order[i]);
    const Json& s = summaries[i];
    const auto& mine = results[order[i]];
    ASSERT_GE(mine.size(), 2u);
    EXPECT_EQ(s["ip_address"], order[i]);
    // success equals the number of result lines printed for the address.
    EXPECT_EQ(s["success"], mine.size());
    EXPECT_EQ(s["failed"], 0);
    EXPECT_EQ(s["loss_percent"], 0.0);
    // low starts above any loopback delay, so the first delay replaces it.
    double low = 1e9, high = 0, sum = 0;
    for (const auto& m : mine) {
      const double ms = std::stod(m["ms_delay"].get<std::string>());
      low = std::min(low, ms);
      high = std::max(high, ms);
      sum += ms;
    }
    EXPECT_DOUBLE_EQ(s["min_ms"].get<double>(), low);
    EXPECT_DOUBLE_EQ(s["max_ms"].get<double>(), high);
    // The average must agree within 0.0006 ms of the mean of the printed delays.
    EXPECT_NEAR(s["avg_ms"].get<double>(), sum / mine.size(), 0.0006);

    // The log file holds exactly the printed results, in order.
    std::vector<fs::path> logs;
    // Each address gets one log file under ping_logs, named "device_", the address and "_time_".
    for (const auto& e : fs::directory_iterator(dir / "ping_logs"))
      if (e.path().filename().string().rfind("device_" + order[i] + "_time_", 0) == 0)
        logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);
    std::ifstream in(logs[0], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string expected;
    for (const auto& m : mine) {
      std::string time = m["time"];
      // In the log a time with all-zero fractions loses its ".000000"; fields are quoted and lines
      // end in CR LF.
      if (time.ends_with(".000000")) time.resize(time.size() - 7);
      expected += "\"" + time + "\",\"" + m["ms_delay"].get<std::string>() + "\",\"Yes\"\r\n";
    }
    EXPECT_EQ(text, expected);
  }
  fs::remove_all(dir);
}

// Pinging until stopped is ended with Ctrl-C (or a service manager's SIGTERM): the summaries
// still come, counting every result printed.
TEST(CliPing, PrintsItsSummaryWhenInterruptedOrTerminated) {
  // Each signal in turn, with a fresh process.
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    CliProcess cli({"ping", "127.0.0.1", "--seconds", "600"});
    std::size_t results = 0;
    // Two results are read before the signal, so the summary has counts to give.
    while (results < 2) {
      auto line = cli.next_line(20s);
      ASSERT_TRUE(line) << cli.err();
      ASSERT_EQ(Json::parse(*line).value("ip_address", ""), "127.0.0.1") << *line;
      ++results;
    }
    cli.signal(sig);
    // An interrupted or terminated ping still exits with status 0.
    EXPECT_EQ(cli.finish(20s), 0) << cli.err();
    const auto lines = json_lines(cli.out());
    ASSERT_GE(lines.size(), 3u) << cli.out();
    const Json& summary = lines.back();
    EXPECT_EQ(summary["ip_address"], "127.0.0.1");
    EXPECT_TRUE(summary.contains("loss_percent")) << summary.dump();
    // The last line is the summary; every line before it is a counted result.
    EXPECT_EQ(summary["success"], lines.size() - 1) << "every result printed is counted";
  }
}

TEST(CliServe, ServesLogsEachRequestAndStopsOnSigterm) {
  const fs::path dir = fs::temp_directory_path() / ("tavrin-cli-serve-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "hello.txt") << "hello";
  // Port 0 lets the system pick; the first line names the port chosen.
  CliProcess cli({"serve", dir.string(), "--port", "0"});
  auto first = cli.next_line(20s);
  ASSERT_TRUE(first) << cli.err();
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(*first, m, std::regex("Serving " + dir.string() + " on port (\\d+)")))
      << *first;
  const int port = std::stoi(m[1]);
  ASSERT_GT(port, 0);
  EXPECT_EQ(cli.next_line(20s), "Server started on port " + std::to_string(port) + " ....");

  // A plain loopback connection sending one HTTP/1.0 request; the server closes the connection
  // after its answer, which ends the recv loop.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = "GET /hello.txt HTTP/1.0\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
  ::close(fd);
  // The answer is HTTP/1.1 though the request was HTTP/1.0.
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nhello")) << answer;

  auto logged = cli.next_line(20s);
  ASSERT_TRUE(logged);
  // The request is logged as a line with the client address, time, request line and status.
  EXPECT_TRUE(std::regex_match(
      *logged,
      std::regex(
          R"(127\.0\.0\.1 - - \[\d\d/[A-Z][a-z]{2}/\d{4} \d\d:\d\d:\d\d\] "GET /hello\.txt HTTP/1\.0" 200 -)")))
      << *logged;

  cli.signal(SIGTERM);
  EXPECT_EQ(cli.finish(), 0) << cli.err();
  // After the logged request only the stopping lines follow.
  EXPECT_EQ(cli.out().substr(cli.out().find(*logged) + logged->size()),
            "\nServer stopping....\nServer stopped, no new requests will be served.\n");
  fs::remove_all(dir);
}

TEST(CliServe, APortInUseIsReportedWithStatusOne) {
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // addr is zeroed, so the socket binds the any address on a system-chosen port.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  CliResult r = run_cli({"serve", ".", "--port", port});
  ::close(holder);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The whole standard error is one line with the system's error text.
  EXPECT_EQ(r.err, "tavrin-cli: cannot serve . on port " + port + ": Address already in use\n");
}

}  // namespace
}  // namespace tavrin
