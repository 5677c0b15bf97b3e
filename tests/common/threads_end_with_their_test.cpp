// Every test of a binary without a window must end the threads it started before it returns: a
// thread left running can touch the test's locals or the process's globals after they are gone,
// and fails some later run by chance. After each test the threads are back to those that ran
// when the test began (threads already told to stop get a little time to return), or the binary
// stops at once with the test's name. The one thread kept for the life of the process on
// purpose, the Telnet connections' shared I/O thread, may be started by any test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "net/telnet_client.hpp"

namespace {

#ifdef __linux__
std::string thread_name(const std::string& id) {
  std::ifstream comm("/proc/self/task/" + id + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    auto id = it->path().filename().string();
    if (thread_name(id) != tavrin::kSharedIoThreadName) ids.insert(std::move(id));
  }
  return ids;
}

int thread_count() {
  return static_cast<int>(thread_ids().size());
}

// The names of the threads that were not there before (what a thread calls itself, else
// the program's name).
std::string new_thread_names(const std::set<std::string>& before) {
  std::string names;
  for (const auto& id : thread_ids()) {
    if (!before.contains(id)) names += (names.empty() ? "" : ", ") + id + " " + thread_name(id);
  }
  return names;
}

class ThreadsEndWithTheirTest : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    ids_before_ = thread_ids();
    before_ = static_cast<int>(ids_before_.size());
  }

  void OnTestEnd(const testing::TestInfo& info) override {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int now = thread_count();
    while (now > before_ && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      now = thread_count();
    }
    if (now <= before_) return;
    std::fprintf(stderr, "%s.%s returned with %d of its threads still running (%s)\n",
                 info.test_suite_name(), info.name(), now - before_,
                 new_thread_names(ids_before_).c_str());
    std::fflush(stderr);
    std::_Exit(3);
  }

  std::set<std::string> ids_before_;
  int before_ = 0;
};

[[maybe_unused]] const bool registered = [] {
#ifdef __SANITIZE_THREAD__
  // ThreadSanitizer's runtime starts a thread of its own with the program's first thread and
  // keeps it: it is started here, before any test counts the threads it began with.
  std::thread([] {}).join();
#endif
  testing::UnitTest::GetInstance()->listeners().Append(new ThreadsEndWithTheirTest);
  return true;
}();
#endif

}  // namespace
