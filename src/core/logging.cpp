// Logging channels. One shared stderr sink; each channel has its own level.
#include "core/logging.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace tavrin::log {
namespace {

std::mutex g_mutex;
// The level that every channel, existing or created later, is held at or above; it starts at
// trace, so it restricts nothing until set_level_floor raises it.
spdlog::level::level_enum g_floor = spdlog::level::trace;  // under g_mutex

// Level names as they read in our logs: DEBUG, INFO, WARNING, ERROR, CRITICAL.
class LevelNameFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    // Indexed by spdlog's level value, trace through off in order; the name is written where the
    // pattern has the %* flag.
    static const char* names[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL", "OFF"};
    std::string_view n = names[static_cast<int>(msg.level)];
    dest.append(n.data(), n.data() + n.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelNameFlag>();
  }
};

spdlog::sink_ptr stderr_sink() {
  // Built on the first call only (function-local static initialisation is thread-safe), so every
  // channel writes through this one sink and its formatter.
  static spdlog::sink_ptr sink = [] {
    auto s = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    // 14:03:27 INFO:Tavrin_Frame: message
    auto f = std::make_unique<spdlog::pattern_formatter>();
    f->add_flag<LevelNameFlag>('*').set_pattern("%H:%M:%S %*:%n: %v");
    s->set_formatter(std::move(f));
    return s;
  }();
  return sink;
}

bool is_debug_channel(const std::string& name) {
  static const std::array<const char*, 5> debug_channels = {
      "DebugJobs", "TelnetJobs", "VavoreziJobs", "VAvoreziDiscovery", "Simple HTTP Server Window"};
  // Names must match exactly, including case.
  for (auto* c : debug_channels)
    if (name == c) return true;
  return false;
}

}  // namespace

std::shared_ptr<spdlog::logger> channel(const std::string& name) {
  std::lock_guard l(g_mutex);
  // Looking up and registering under the same lock keeps two threads from creating one channel
  // twice; a channel that already exists keeps its current level.
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, stderr_sink());
  logger->set_level(
      std::max(is_debug_channel(name) ? spdlog::level::debug : spdlog::level::info, g_floor));
  // Warnings and worse are written out at once instead of waiting in the buffer.
  logger->flush_on(spdlog::level::warn);
  spdlog::register_logger(logger);
  return logger;
}

std::shared_ptr<spdlog::logger> general() {
  static auto g = channel("root");
  return g;
}

void set_level_floor(spdlog::level::level_enum floor) {
  std::lock_guard l(g_mutex);
  g_floor = floor;
  spdlog::apply_all([floor](const std::shared_ptr<spdlog::logger>& logger) {
    // Levels only go up: a later, lower floor leaves levels that were already raised in place.
    logger->set_level(std::max(logger->level(), floor));
  });
}

void flush_all() {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
}

}  // namespace tavrin::log
