// The text kept of a unit's most recent job: its debug lines, bounded in size. A job that talks
// to a slow or chatty device for an hour must not grow a unit without limit, so the oldest lines
// go first once the limit is reached, and the text says how much went.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace tavrin {

class ExchangeLog {
 public:
  static constexpr std::size_t kLimitBytes = 256 * 1024;

  explicit ExchangeLog(std::size_t limit_bytes = kLimitBytes) : limit_(limit_bytes) {}

  // Adds one debug line; drops the oldest lines (or, for a single line longer than the limit,
  // its beginning) until the text fits again.
  void append(std::string line);
  void clear();

  bool empty() const { return lines_.empty() && dropped_lines_ == 0; }
  std::size_t bytes() const { return bytes_; }
  std::size_t dropped_lines() const { return dropped_lines_; }
  std::size_t dropped_bytes() const { return dropped_bytes_; }

  // The lines as the debug pane shows them, one per text line (a carriage return inside a line
  // breaks it), each ended by a line feed; a note first when older text was dropped.
  std::string text() const;

 private:
  std::size_t limit_;
  std::deque<std::string> lines_;
  std::size_t bytes_ = 0;
  std::size_t dropped_lines_ = 0;
  std::size_t dropped_bytes_ = 0;
};

}  // namespace tavrin
