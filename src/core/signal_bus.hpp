// Typed publish/subscribe bus. Receivers run on the publisher's thread in subscription order;
// an exception in one receiver is logged and the others still run; a receiver may unsubscribe
// (destroy its Subscription) during a publish, its own or another thread's. Ending a
// subscription waits until its receiver is no longer running on any other thread, so the
// receiver's owner may be destroyed as soon as its Subscription is.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrin {

class SignalBus {
  struct Entry {
    std::uint64_t id;
    std::function<void(const void*)> fn;
    std::atomic<bool> alive{true};
    // The threads inside fn right now (one entry per call, so a receiver that publishes and is
    // called again on the same thread counts twice). Guarded by m; cv wakes a waiting reset.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::thread::id> running;
  };
  struct Channel {
    std::string_view name;
    std::vector<std::shared_ptr<Entry>> entries;
  };

 public:
  // RAII handle: the receiver owns it; destroying it (or reset()) ends the subscription.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& o) noexcept { *this = std::move(o); }
    Subscription& operator=(Subscription&& o) noexcept {
      if (this != &o) {
        reset();
        bus_ = std::move(o.bus_);
        type_ = o.type_;
        entry_ = std::move(o.entry_);
      }
      return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    // Ends the subscription: the receiver is not called again, and calls already running on
    // other threads have returned when reset does. A call on this thread (reset from inside the
    // receiver, or from something it published) is not waited for: it is this thread's caller.
    void reset();
    bool active() const { return entry_ && entry_->alive.load(); }

   private:
    friend class SignalBus;
    std::weak_ptr<SignalBus*> bus_;
    std::type_index type_{typeid(void)};
    std::shared_ptr<Entry> entry_;
  };

  SignalBus();
  ~SignalBus();
  SignalBus(const SignalBus&) = delete;
  SignalBus& operator=(const SignalBus&) = delete;

  template <class S>
  [[nodiscard]] Subscription subscribe(std::function<void(const S&)> fn) {
    auto e = std::make_shared<Entry>();
    e->fn = [f = std::move(fn)](const void* p) { f(*static_cast<const S*>(p)); };
    add(std::type_index(typeid(S)), S::name, e);
    Subscription s;
    s.bus_ = self_;
    s.type_ = std::type_index(typeid(S));
    s.entry_ = std::move(e);
    return s;
  }

  template <class S>
  void publish(const S& signal) {
    dispatch(std::type_index(typeid(S)), S::name, &signal);
  }

  // Number of live receivers of a signal type (for tests and diagnostics).
  template <class S>
  std::size_t receiver_count() const {
    return count(std::type_index(typeid(S)));
  }

 private:
  void add(std::type_index t, std::string_view name, std::shared_ptr<Entry> e);
  void remove(std::type_index t, const std::shared_ptr<Entry>& e);
  void dispatch(std::type_index t, std::string_view name, const void* payload);
  std::size_t count(std::type_index t) const;

  mutable std::mutex m_;
  std::unordered_map<std::type_index, Channel> channels_;
  std::uint64_t next_id_ = 1;
  std::shared_ptr<SignalBus*> self_;
};

}  // namespace tavrin
