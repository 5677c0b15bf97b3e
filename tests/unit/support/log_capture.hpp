// Captures what one log channel writes while in scope (messages only), at debug level.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/logging.hpp"

namespace tavrin::testing {

// Adds a ring-buffer sink to the channel's logger for the object's lifetime and raises the logger
// to debug level. The destructor removes the sink and restores the earlier level.
class LogCapture {
 public:
  explicit LogCapture(const std::string& channel)
      : logger_(log::channel(channel)),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)),
        old_level_(logger_->level()) {
    // No time stamp or logger name is included, so tests can compare the exact "level|message"
    // text.
    sink_->set_pattern("%l|%v");
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::debug);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    // Only this sink is removed; any other sinks on the channel stay attached.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(old_level_);
  }
  // "level|message" lines, oldest first.
  std::vector<std::string> lines() const {
    // The formatter ends each line with a line break, which is stripped so lines compare as plain
    // text.
    auto formatted = sink_->last_formatted();
    for (auto& l : formatted)
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return formatted;
  }
  // Matches a whole line exactly, level prefix included.
  bool contains(const std::string& line) const {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum old_level_;
};

}  // namespace tavrin::testing
