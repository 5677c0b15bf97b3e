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

  // Waits for an item; returns nullopt only when stop is requested (even with items left).
  std::optional<T> take(std::stop_token st = {}) {
    std::unique_lock l(m_);
    if (!cv_.wait(l, st, [&] { return !q_.empty(); }) || st.stop_requested()) return std::nullopt;
    T item = std::move(q_.front());
    q_.pop_front();
    return item;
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
  std::condition_variable_any cv_;
  std::deque<T> q_;
};

}  // namespace tavrin
