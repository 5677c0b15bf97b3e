// Unbounded first-in-first-out queue, safe for many producers and many consumers.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace tavrin {

template <class T>
class BlockingQueue {
 public:
  void put(T item) {
    {
      std::lock_guard l(m_);
      q_.push_back(std::move(item));
    }
    cv_.notify_one();
  }

  // Waits for an item; returns nullopt once stop is requested on st (even with items left). A
  // waiting taker sees the request when wake_all() is called after it.
  std::optional<T> take(std::stop_token st = {}) {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return st.stop_requested() || !q_.empty(); });
    if (st.stop_requested()) return std::nullopt;
    T item = std::move(q_.front());
    q_.pop_front();
    return item;
  }

  // Wakes every waiter to look at its stop token again. The stop's wake-up is this call, not a
  // std::stop_callback: with MinGW's GCC 12 a callback removed while the stopping thread still
  // runs it waits on the library's atomic wait, which can miss its wake-up for good (a worker
  // pool's stop then joined that worker for ever and the program hung at close).
  void wake_all() {
    std::lock_guard l(m_);
    cv_.notify_all();
  }

  std::optional<T> try_take() {
    std::lock_guard l(m_);
    if (q_.empty()) return std::nullopt;
    T item = std::move(q_.front());
    q_.pop_front();
    return item;
  }

  // Everything queued now, in order (for batch draining on the UI thread).
  std::vector<T> take_all() {
    std::lock_guard l(m_);
    std::vector<T> out(std::make_move_iterator(q_.begin()), std::make_move_iterator(q_.end()));
    q_.clear();
    return out;
  }

  std::size_t size() const {
    std::lock_guard l(m_);
    return q_.size();
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<T> q_;
};

}  // namespace tavrin
