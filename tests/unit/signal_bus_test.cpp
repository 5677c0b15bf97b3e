// Bus semantics: order, isolation of failing receivers, unsubscribing during a publish.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
