// The real program under Xvfb: it starts, and the end of the session (SIGTERM) saves the unit
// list and ends the process with status 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/version.hpp"
#include "support/gui_test_main.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Forks and execs the built program with its storage in a fresh temporary root, waits for its
// start line in the captured stderr, sends SIGTERM, then checks the exit status and that the
// seeded unit is written back.
TEST(AppProcess, EndOfSessionSavesAndExitsWithZero) {
  fs::path root = fs::temp_directory_path() / ("tavrin-app-" + std::to_string(::getpid()));
  // Clearing first keeps a folder left by an earlier run with the same pid from handing the
  // program an old state file.
  fs::remove_all(root);
  fs::create_directories(root / "Tavrin");
  // A saved unit the program must write back unchanged.
  std::ofstream(root / "Tavrin" / "Tavrin.json")
      << R"({"main_list": [{"hostname": "keep-me", "mac_address": "aa:bb", "ip_address": "10.9.8.7",)"
      << R"( "status": "", "tls_required": false, "arrival_time": "2024-05-17T13:05:09.123456",)"
      << R"( "loading_config": false, "serial_number": "SN-1"}], "show_debug": true})";
  fs::path log = root / "stderr.txt";
  fs::path exe = fs::path(TAVRIN_BINARY_DIR) / "tavrin";
  ASSERT_TRUE(fs::exists(exe));

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // Child side: stderr goes to the log file so the parent can poll it; _exit(127) runs only when
  // execl fails.
  if (pid == 0) {
    ::setenv("LOCALAPPDATA", root.c_str(), 1);
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  auto read_log = [&] {
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  // Polls the log for up to 60 s; the assertion below reads it once more so a failure prints what
  // the program wrote.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (read_log().find(std::string("Tavrin ") + tavrin::kVersion + " started") ==
             std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_NE(read_log().find(std::string("Tavrin ") + tavrin::kVersion + " started"),
            std::string::npos)
      << read_log();
  std::this_thread::sleep_for(400ms);  // past the delayed opening of the debug pane

  ::kill(pid, SIGTERM);
  int status = 0;
  pid_t done = 0;
  // WNOHANG polling bounds the wait at 20 s; on timeout the child is killed and reaped before the
  // failure is reported.
  deadline = std::chrono::steady_clock::now() + 20s;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "did not end after SIGTERM\n" << read_log();
  }
  ASSERT_TRUE(WIFEXITED(status)) << read_log();
  EXPECT_EQ(WEXITSTATUS(status), 0) << read_log();

  // The checks search the raw text, so they also require the exact "serial_number": "SN-1" spacing
  // and the full fractional-second arrival time.
  std::ifstream in(root / "Tavrin" / "Tavrin.json");
  std::stringstream ss;
  ss << in.rdbuf();
  auto saved = ss.str();
  EXPECT_NE(saved.find("keep-me"), std::string::npos);
  EXPECT_NE(saved.find("\"serial_number\": \"SN-1\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("2024-05-17T13:05:09.123456"), std::string::npos);
  fs::remove_all(root);
}

int main(int argc, char** argv) {
  return tavrin::test::run_gui_tests(argc, argv);
}
