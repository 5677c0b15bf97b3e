// A unit's last exchange, bounded.
#include "core/exchange_log.hpp"

namespace tavrin {

void ExchangeLog::append(std::string line) {
  // Example: with a limit of 10, a 14-byte line loses its first 4 bytes, which count as dropped
  // bytes but not as a dropped line.
  if (line.size() > limit_) {
    // Keep the end of an oversized line: the newest text is what explains how the job ended.
    dropped_bytes_ += line.size() - limit_;
    line.erase(0, line.size() - limit_);
  }
  bytes_ += line.size();
  lines_.push_back(std::move(line));
  // The newest line is never evicted, and it already fits, so after this loop bytes_ is at most
  // limit_.
  while (bytes_ > limit_ && lines_.size() > 1) {
    bytes_ -= lines_.front().size();
    dropped_bytes_ += lines_.front().size();
    ++dropped_lines_;
    lines_.pop_front();
  }
}

// The dropped counters are reset as well, so text() after clear() shows no drop note.
void ExchangeLog::clear() {
  lines_.clear();
  bytes_ = 0;
  dropped_lines_ = 0;
  dropped_bytes_ = 0;
}

std::string ExchangeLog::text() const {
  std::string out;
  out.reserve(bytes_ + lines_.size() + 80);
  if (dropped_bytes_ > 0) {
    out += "[... ";
    out += std::to_string(dropped_bytes_);
    out += " bytes of older text dropped";
    if (dropped_lines_ > 0) {
      out += " (";
      out += std::to_string(dropped_lines_);
      out += dropped_lines_ == 1 ? " line)" : " lines)";
    }
    out += " ...]\n";
  }
  for (const auto& line : lines_) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      // A CR LF pair and a lone CR each become one line feed; e.g. "a\r\nb\rc" becomes three text
      // lines.
      if (line[i] == '\r') {
        if (i + 1 < line.size() && line[i + 1] == '\n') ++i;
        out += '\n';
      } else {
        out += line[i];
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace tavrin
