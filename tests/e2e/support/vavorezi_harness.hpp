// Test support for VAvorezi workers: a free TCP port for a whole simulated fleet (so one
// worker can reach every device on the same port, as in the field), and a recorder of what
// the workers publish on the bus.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/signal_bus.hpp"
#include "core/signals.hpp"

namespace tavrin::e2e {

// A TCP port that is free on addr right now (bound, read back, released).
inline std::uint16_t free_tcp_port(const std::string& addr) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = 0;
  ::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind " + addr);
  }
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

// Everything the workers publish, in arrival order.
struct BusRecorder {
  explicit BusRecorder(SignalBus& bus)
      : debug_sub(bus.subscribe<Debug>([this](const Debug& d) { add(debug, d.data); })),
        refresh_sub(bus.subscribe<RefreshUnit>([this](const RefreshUnit& r) {
          add(refreshes, r.unit->ip_address() + " " + r.unit->status());
        })),
        response_sub(bus.subscribe<VAvoreziResponse>([this](const VAvoreziResponse& r) {
          std::lock_guard l(m);
          responses.push_back(r.response);
          response_jobs.push_back(r.job);
          cv.notify_all();
        })),
        progress_sub(bus.subscribe<ProgressBar>([this](const ProgressBar& p) {
          std::lock_guard l(m);
          progress.push_back(p);
          cv.notify_all();
        })) {}

  void add(std::vector<std::string>& to, std::string line) {
    std::lock_guard l(m);
    to.push_back(std::move(line));
    cv.notify_all();
  }

  // Debug lines without their time stamp ("HH:MM:SS:mmm ").
  std::vector<std::string> debug_texts() {
    std::lock_guard l(m);
    std::vector<std::string> out;
    for (const auto& line : debug) out.push_back(line.substr(13));
    return out;
  }

  // Waits until pred (called under the lock) holds; false after the time-out.
  bool wait_for(const std::function<bool()>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock l(m);
    return cv.wait_for(l, timeout, pred);
  }

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> debug;
  std::vector<std::string> refreshes;  // "ip status"
  std::vector<nlohmann::ordered_json> responses;
  std::vector<JobPtr> response_jobs;
  std::vector<ProgressBar> progress;

  SignalBus::Subscription debug_sub, refresh_sub, response_sub, progress_sub;
};

}  // namespace tavrin::e2e
