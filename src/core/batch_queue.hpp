// BatchQueue: the road from a high-volume producer (debug lines, progress payloads) to the UI
// thread. Producers push from any thread; only the push that finds no wake-up outstanding calls
// wake, so a burst of thousands of items costs one posted call and one drain, not one event per
// item. The consumer takes everything queued so far in one go, in push order, and the next push
// after that wakes it again.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace tavrin {

template <class T>
class BatchQueue {
 public:
  using Wake = std::function<void()>;

  BatchQueue() = default;
  explicit BatchQueue(Wake wake) : wake_(std::move(wake)) {}
  BatchQueue(const BatchQueue&) = delete;
  BatchQueue& operator=(const BatchQueue&) = delete;

  // Set before the first push; wake runs on the pushing thread, outside the queue's lock.
  void set_wake(Wake wake) {
    std::lock_guard l(m_);
    wake_ = std::move(wake);
  }

  void push(T item) {
    Wake wake;
    {
      std::lock_guard l(m_);
      items_.push_back(std::move(item));
      if (wake_pending_) return;
      wake_pending_ = true;
      wake = wake_;
    }
    if (wake) wake();
  }

  // Everything queued, oldest first. The wake-up is rearmed before the items are handed over,
  // so an item pushed while the consumer works on this batch wakes it again.
  std::vector<T> take_all() {
    std::lock_guard l(m_);
    wake_pending_ = false;
    return std::exchange(items_, {});
  }

  std::size_t size() const {
    std::lock_guard l(m_);
    return items_.size();
  }

 private:
  mutable std::mutex m_;
  std::vector<T> items_;
  bool wake_pending_ = false;
  Wake wake_;
};

}  // namespace tavrin
