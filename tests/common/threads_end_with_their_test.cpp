// Every test of a binary without a window must end the threads it started before it returns: a
// thread left running can touch the test's locals or the process's globals after they are gone,
// and fails some later run by chance. After each test the thread count is back where it was
// when the test began (threads already told to stop get a little time to return), or the binary
// stops at once with the test's name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

#ifdef __linux__
int thread_count() {
  int n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  return n;
}

class ThreadsEndWithTheirTest : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { before_ = thread_count(); }

  void OnTestEnd(const testing::TestInfo& info) override {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int now = thread_count();
    while (now > before_ && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      now = thread_count();
    }
    if (now <= before_) return;
    std::fprintf(stderr, "%s.%s returned with %d of its threads still running\n",
                 info.test_suite_name(), info.name(), now - before_);
    std::fflush(stderr);
    std::_Exit(3);
  }

  int before_ = 0;
};

[[maybe_unused]] const bool registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ThreadsEndWithTheirTest);
  return true;
}();
#endif

}  // namespace
