// Signal bus: registry of receivers per signal type.
#include "core/signal_bus.hpp"

#include <algorithm>
#include <exception>

#include "core/logging.hpp"

namespace tavrin {

SignalBus::SignalBus() : self_(std::make_shared<SignalBus*>(this)) {}

SignalBus::~SignalBus() {
  // Subscriptions that outlive the bus see an expired weak pointer and do nothing.
  self_.reset();
}

void SignalBus::Subscription::reset() {
  if (!entry_) return;
  {
    // Under the entry's lock no publish is between its alive check and its call: once alive
    // is false here, no new call starts, and the ones already started are in running.
    std::unique_lock l(entry_->m);
    entry_->alive.store(false);
    const auto self = std::this_thread::get_id();
    entry_->cv.wait(l, [&] {
      return std::all_of(entry_->running.begin(), entry_->running.end(),
                         [&](std::thread::id t) { return t == self; });
    });
  }
  if (auto b = bus_.lock()) (*b)->remove(type_, entry_);
  entry_.reset();
  bus_.reset();
}

void SignalBus::add(std::type_index t, std::string_view name, std::shared_ptr<Entry> e) {
  std::lock_guard l(m_);
  e->id = next_id_++;
  auto& ch = channels_[t];
  ch.name = name;
  ch.entries.push_back(std::move(e));
}

void SignalBus::remove(std::type_index t, const std::shared_ptr<Entry>& e) {
  std::lock_guard l(m_);
  auto it = channels_.find(t);
  if (it == channels_.end()) return;
  auto& v = it->second.entries;
  v.erase(std::remove(v.begin(), v.end(), e), v.end());
}

void SignalBus::dispatch(std::type_index t, std::string_view name, const void* payload) {
  std::vector<std::shared_ptr<Entry>> receivers;
  {
    std::lock_guard l(m_);
    auto it = channels_.find(t);
    if (it == channels_.end()) return;
    receivers = it->second.entries;
  }
  const auto self = std::this_thread::get_id();
  for (auto& e : receivers) {
    {
      std::lock_guard l(e->m);
      if (!e->alive.load()) continue;  // unsubscribed during this publish
      e->running.push_back(self);
    }
    try {
      e->fn(payload);
    } catch (const std::exception& ex) {
      log::general()->error("Receiver of \"{}\" failed: {}", name, ex.what());
    } catch (...) {
      log::general()->error("Receiver of \"{}\" failed with an unknown error", name);
    }
    {
      std::lock_guard l(e->m);
      e->running.erase(std::find(e->running.begin(), e->running.end(), self));
    }
    e->cv.notify_all();
  }
}

std::size_t SignalBus::count(std::type_index t) const {
  std::lock_guard l(m_);
  auto it = channels_.find(t);
  return it == channels_.end() ? 0 : it->second.entries.size();
}

}  // namespace tavrin
