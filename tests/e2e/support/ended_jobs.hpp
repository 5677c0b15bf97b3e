// Counts the jobs the engine has finished, for tests that wait until N of them have.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavrin::test {

struct Ended {
  void add() {
    std::lock_guard l(m);
    ++count;
    cv.notify_all();
  }
  bool wait_for(int n) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(60), [&] { return count >= n; });
  }
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
};

}  // namespace tavrin::test
