// Child processes started at the same moment from several threads, as the pingers start theirs.
// Each child's output pipe must reach that child only: a sibling that inherited another's pipe
// would keep it open after that child is terminated, and the reader (the pinger and its stop)
// would wait for the sibling to end.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "net/child_process.hpp"

using namespace tavrin;
using namespace std::chrono_literals;

TEST(ChildProcess, TerminatedChildsOutputEndsWhileSiblingsStartedAlongsideRun) {
  constexpr int kChildren = 12;
  std::vector<std::unique_ptr<ChildProcess>> children(kChildren);
  {
    std::vector<std::thread> starters;
    for (int i = 0; i < kChildren; ++i)
      starters.emplace_back([&, i] {
        children[i] =
            std::make_unique<ChildProcess>(TAVRIN_CHILD_SLEEPER, std::vector<std::string>{"120"});
      });
    for (auto& t : starters) t.join();
  }
  for (auto& c : children) {
    auto line = c->read_line();
    ASSERT_TRUE(line);
    if (!line->empty() && line->back() == '\r') line->pop_back();  // a Windows console line end
    ASSERT_EQ(*line, "ready");
  }

  // End the children one at a time; each one's output must end while the others still run.
  bool all_ended_alone = true;
  for (int i = 0; i < kChildren && all_ended_alone; ++i) {
    children[i]->terminate();
    auto rest = std::async(std::launch::async, [&c = *children[i]] { return c.read_line(); });
    if (rest.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "child " << i << "'s output stayed open after it was terminated";
      all_ended_alone = false;
      // Release the reader: its pipe is held by a sibling.
      for (auto& c : children) c->terminate();
    }
    EXPECT_EQ(rest.get(), std::nullopt);
  }
  for (auto& c : children) c.reset();
}
