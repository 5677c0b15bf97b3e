// The pinger's thread. Results are stamped when their line is read; a set stop flag is
// honoured before each publish, and the ping program is ended whenever the thread stops.
#include "tools/win_ping.hpp"

#include <thread>

#include "core/logging.hpp"
#include "core/signals.hpp"
#include "net/child_process.hpp"

namespace tavrin {

WinPing::WinPing(std::shared_ptr<SignalBus> bus, UnitPtr obj, PingProgram program)
    : obj(std::move(obj)), bus_(std::move(bus)), program_(program) {}

WinPing::~WinPing() = default;

void WinPing::start() {
  {
    std::lock_guard l(m_);
    if (started_) return;
    started_ = true;
  }
  // Receivers hold the pinger weakly: a publish on another thread may still be calling one
  // while the last owner lets go of it.
  std::weak_ptr<WinPing> weak = weak_from_this();
  shutdown_sub_ = bus_->subscribe<Shutdown>([weak](const Shutdown&) {
    if (auto self = weak.lock()) self->shutdown_signal();
  });
  ping_shutdown_sub_ = bus_->subscribe<PingShutdown>([weak](const PingShutdown&) {
    if (auto self = weak.lock()) self->shutdown_signal();
  });
  std::thread([self = shared_from_this()] { self->run(); }).detach();
}

void WinPing::shutdown_signal() {
  shutdown_ = true;
  std::lock_guard l(m_);
  if (child_) child_->terminate();
}

void WinPing::wait() {
  std::unique_lock l(m_);
  done_cv_.wait(l, [this] { return done_ || !started_; });
}

bool WinPing::finished() const {
  std::lock_guard l(m_);
  return done_;
}

void WinPing::run() {
  const std::string ip = obj ? obj->ip_address() : std::string();
  std::shared_ptr<ChildProcess> child;
  if (!unpingable_address(ip) && !shutdown_) {
    try {
      child = std::make_shared<ChildProcess>("ping", ping_arguments(program_, ip));
    } catch (const std::exception& e) {
      log::general()->warn("Unable to ping {}: {}", ip, e.what());
    }
  }
  if (child) {
    {
      std::lock_guard l(m_);
      child_ = child;
    }
    // A stop that came while the program was starting found no program to end.
    if (shutdown_) child->terminate();
    while (auto line = child->read_line()) {
      auto result = classify_ping_line(program_, *line);
      if (!result) continue;
      const TimePoint time = now_local();
      if (shutdown_) break;
      bus_->publish(IncomingPing{this, obj, time, result->ms_delay, result->success_text()});
    }
    child->terminate();
  }
  std::lock_guard l(m_);
  child_.reset();
  done_ = true;
  done_cv_.notify_all();
}

}  // namespace tavrin
