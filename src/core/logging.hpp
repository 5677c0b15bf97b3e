// Named diagnostic channels on standard error: "HH:MM:SS LEVEL:Channel: message".
#pragma once

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace tavrin::log {

// The channel of that name (created on first use at the level the channel table gives:
// debug for DebugJobs, TelnetJobs, VavoreziJobs, VAvoreziDiscovery and
// "Simple HTTP Server Window"; information for every other).
std::shared_ptr<spdlog::logger> channel(const std::string& name);
// The general channel for messages without a channel of their own.
std::shared_ptr<spdlog::logger> general();
// Raises every channel, present and future, to at least this level (the headless runner keeps
// standard error for its own output and shows only errors unless asked for more).
void set_level_floor(spdlog::level::level_enum floor);
// Flushes every channel (before the process ends at once).
void flush_all();

}  // namespace tavrin::log
