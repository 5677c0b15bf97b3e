// The batching queue between busy producers and the UI thread: one wake-up per batch, nothing
// lost or reordered, and a push during a drain wakes the consumer again.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/batch_queue.hpp"

namespace tavrin {
namespace {

TEST(BatchQueue, OneWakeUpPerBatchAndItemsInPushOrder) {
  int wakes = 0;
  BatchQueue<int> q([&] { ++wakes; });
  for (int i = 0; i < 1000; ++i) q.push(i);
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(q.size(), 1000u);

  auto batch = q.take_all();
  ASSERT_EQ(batch.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(batch[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(q.take_all().empty());

  q.push(7);  // the first push after a drain wakes again
  q.push(8);
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(q.take_all(), (std::vector<int>{7, 8}));
}

TEST(BatchQueue, APushFromInsideTheDrainIsNotLost) {
  // The consumer is woken, takes its batch, and a producer pushes before the consumer is done:
  // that item must bring a fresh wake-up, or it would sit in the queue until the next burst.
  int wakes = 0;
  BatchQueue<std::string> q;
  q.set_wake([&] { ++wakes; });
  q.push("a");
  auto first = q.take_all();
  q.push("b");  // arrives while "a" is being drawn
  EXPECT_EQ(first, std::vector<std::string>{"a"});
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(q.take_all(), std::vector<std::string>{"b"});
}

TEST(BatchQueue, ManyProducersLoseNothingAndKeepEachProducersOrder) {
  constexpr int kProducers = 4;
  constexpr int kEach = 20000;
  std::atomic<int> wakes{0};
  BatchQueue<std::pair<int, int>> q([&] { ++wakes; });
  std::vector<std::pair<int, int>> seen;
  std::atomic<int> done{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) q.push({p, i});
      ++done;
    });
  // The consumer drains whenever it likes, as the UI thread would.
  while (done < kProducers || q.size() > 0) {
    auto batch = q.take_all();
    seen.insert(seen.end(), batch.begin(), batch.end());
  }
  for (auto& t : producers) t.join();
  auto rest = q.take_all();
  seen.insert(seen.end(), rest.begin(), rest.end());

  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kProducers * kEach));
  std::vector<int> next(kProducers, 0);
  for (const auto& [p, i] : seen) ASSERT_EQ(i, next[static_cast<std::size_t>(p)]++);
  EXPECT_GE(wakes.load(), 1);
}

}  // namespace
}  // namespace tavrin
