// Bus semantics: order, isolation of failing receivers, unsubscribing during a publish, and
// unsubscribing while a receiver runs on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/signal_bus.hpp"
#include "core/signals.hpp"

using namespace tavrin;

TEST(SignalBus, ReceiversRunInSubscriptionOrderAndOnlyForTheirType) {
  SignalBus bus;
  std::vector<std::string> seen;
  auto a = bus.subscribe<IncomingDHCP>(
      [&](const IncomingDHCP& s) { seen.push_back("a:" + s.ip_address); });
  auto b = bus.subscribe<IncomingDHCP>(
      [&](const IncomingDHCP& s) { seen.push_back("b:" + s.ip_address); });
  auto other =
      bus.subscribe<DiscoveredVAvoreziDevice>([&](const auto&) { seen.push_back("disco"); });
  bus.publish(IncomingDHCP{"h", "m", "10.0.0.1"});
  EXPECT_EQ(seen, (std::vector<std::string>{"a:10.0.0.1", "b:10.0.0.1"}));
  bus.publish(Shutdown{});  // nobody listens: nothing happens
  EXPECT_EQ(seen.size(), 2u);
}

TEST(SignalBus, ThrowingReceiverDoesNotStopOthersOrReachPublisher) {
  SignalBus bus;
  int after = 0;
  auto a = bus.subscribe<Shutdown>([](const Shutdown&) { throw std::runtime_error("boom"); });
  auto b = bus.subscribe<Shutdown>([&](const Shutdown&) { ++after; });
  EXPECT_NO_THROW(bus.publish(Shutdown{}));
  EXPECT_EQ(after, 1);
}

TEST(SignalBus, UnsubscribeDuringPublishSkipsTheRemovedReceiver) {
  SignalBus bus;
  int second_calls = 0, first_calls = 0;
  SignalBus::Subscription second;
  auto first = bus.subscribe<Shutdown>([&](const Shutdown&) {
    ++first_calls;
    second.reset();  // the later receiver is gone before its turn
  });
  second = bus.subscribe<Shutdown>([&](const Shutdown&) { ++second_calls; });
  bus.publish(Shutdown{});
  EXPECT_EQ(first_calls, 1);
  EXPECT_EQ(second_calls, 0);
  EXPECT_EQ(bus.receiver_count<Shutdown>(), 1u);

  // A receiver may end its own subscription while it runs.
  SignalBus::Subscription self;
  int self_calls = 0;
  self = bus.subscribe<RefreshUnit>([&](const RefreshUnit&) {
    ++self_calls;
    self.reset();
  });
  bus.publish(RefreshUnit{});
  bus.publish(RefreshUnit{});
  EXPECT_EQ(self_calls, 1);
}

TEST(SignalBus, SubscriptionEndsWithItsOwnerAndMayOutliveTheBus) {
  int calls = 0;
  SignalBus::Subscription survivor;
  {
    SignalBus bus;
    {
      auto sub = bus.subscribe<Shutdown>([&](const Shutdown&) { ++calls; });
      bus.publish(Shutdown{});
    }
    bus.publish(Shutdown{});
    EXPECT_EQ(calls, 1);
    survivor = bus.subscribe<Shutdown>([&](const Shutdown&) { ++calls; });
  }
  survivor.reset();  // the bus is gone: must not touch it
  EXPECT_FALSE(survivor.active());
}

TEST(SignalBus, ConcurrentPublishAndSubscribe) {
  SignalBus bus;
  std::atomic<int> calls{0};
  auto keep = bus.subscribe<Shutdown>([&](const Shutdown&) { ++calls; });
  std::jthread publisher([&] {
    for (int i = 0; i < 2000; ++i) bus.publish(Shutdown{});
  });
  for (int i = 0; i < 500; ++i) {
    auto s = bus.subscribe<Shutdown>([](const Shutdown&) {});
  }
  publisher.join();
  EXPECT_EQ(calls.load(), 2000);
}

// A receiver object as windows and controllers are: state of its own, and the subscription
// that calls into it, ended first when the object goes.
struct Receiver {
  explicit Receiver(SignalBus& bus, std::atomic<bool>* entered = nullptr)
      : text(std::make_unique<std::string>("seen:")) {
    sub = bus.subscribe<IncomingDHCP>([this, entered](const IncomingDHCP& s) {
      if (entered) {
        entered->store(true);
        // Keeps the receiver running while its owner is being destroyed on the other thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      std::lock_guard l(m);  // several publishers may call at once
      text->append(s.ip_address);
      finished.store(true);
    });
  }
  std::mutex m;
  std::unique_ptr<std::string> text;
  std::atomic<bool> finished{false};
  SignalBus::Subscription sub;
};

TEST(SignalBus, EndingASubscriptionWaitsForItsReceiverRunningOnAnotherThread) {
  SignalBus bus;
  std::atomic<bool> entered{false};
  auto receiver = std::make_unique<Receiver>(bus, &entered);
  std::jthread publisher([&] { bus.publish(IncomingDHCP{"h", "m", "10.0.0.1"}); });
  while (!entered.load()) std::this_thread::yield();
  receiver->sub.reset();
  // Once reset returns the receiver is no longer running, so its owner may go.
  EXPECT_TRUE(receiver->finished.load());
  receiver.reset();
  publisher.join();
  EXPECT_EQ(bus.receiver_count<IncomingDHCP>(), 0u);
}

TEST(SignalBus, ReceiversDestroyedWhilePublishersRunNeverRunAfterTheirOwner) {
  SignalBus bus;
  std::atomic<bool> stop{false};
  std::vector<std::jthread> publishers;
  for (int t = 0; t < 3; ++t)
    publishers.emplace_back([&] {
      while (!stop.load()) bus.publish(IncomingDHCP{"h", "m", "10.0.0.2"});
    });
  for (int i = 0; i < 300; ++i) {
    auto receiver = std::make_unique<Receiver>(bus);
    std::this_thread::yield();
    receiver.reset();  // the sanitizers see any call into the freed object
  }
  stop.store(true);
  for (auto& p : publishers) p.join();
  EXPECT_EQ(bus.receiver_count<IncomingDHCP>(), 0u);
}

TEST(SignalBus, AReceiverThatEndsSubscriptionsWhileItRunsDoesNotWaitForItself) {
  SignalBus bus;
  SignalBus::Subscription outer, inner;
  int inner_calls = 0;
  // outer publishes a signal whose receiver ends outer's subscription: the same thread is
  // inside outer's receiver, so waiting for it would never end.
  inner = bus.subscribe<RefreshUnit>([&](const RefreshUnit&) {
    ++inner_calls;
    outer.reset();
  });
  outer = bus.subscribe<Shutdown>([&](const Shutdown&) { bus.publish(RefreshUnit{}); });
  std::jthread publisher([&] { bus.publish(Shutdown{}); });
  publisher.join();
  EXPECT_EQ(inner_calls, 1);
  EXPECT_FALSE(outer.active());
}
