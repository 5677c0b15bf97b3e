// WinPing: the pinger of one target. Its thread runs the system ping program on the unit's
// address until stopped and publishes every result as "Incoming Ping".
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/signal_bus.hpp"
#include "core/unit.hpp"
#include "tools/ping_output.hpp"

namespace tavrin {

class ChildProcess;

class WinPing : public std::enable_shared_from_this<WinPing> {
 public:
  // Made through std::make_shared; start() subscribes to "Shutdown" and "Ping Shutdown" and
  // starts the thread.
  WinPing(std::shared_ptr<SignalBus> bus, UnitPtr obj, PingProgram program = kSystemPingProgram);
  ~WinPing();
  WinPing(const WinPing&) = delete;
  WinPing& operator=(const WinPing&) = delete;

  // Starts the thread. It keeps this object alive until it ends, so nobody has to join it.
  void start();

  // Sets the stop flag and ends the ping program at once (the process may end right after a
  // "Shutdown", so the program must not be left running); the thread then stops reading.
  void shutdown_signal();
  bool shutdown() const { return shutdown_.load(); }

  // Waits until the thread has ended (at once when it never started).
  void wait();
  bool finished() const;

  const UnitPtr obj;

 private:
  void run();

  std::shared_ptr<SignalBus> bus_;
  const PingProgram program_;
  std::atomic<bool> shutdown_{false};
  SignalBus::Subscription shutdown_sub_;
  SignalBus::Subscription ping_shutdown_sub_;

  mutable std::mutex m_;
  std::condition_variable done_cv_;
  bool started_ = false;
  bool done_ = false;
  std::shared_ptr<ChildProcess> child_;
};

}  // namespace tavrin
