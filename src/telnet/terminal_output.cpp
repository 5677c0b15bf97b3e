// The terminal's bounded hand-off and scroll-back rule.
#include "telnet/terminal_output.hpp"

#include <utility>

namespace tavrin {

bool TerminalOutput::push(std::string_view text) {
  std::unique_lock l(m_);
  // The wait checks the size before appending, so a single push can take pending_ past
  // kMaxPendingBytes.
  cv_.wait(l, [&] { return closed_ || pending_.size() < kMaxPendingBytes; });
  if (closed_) return false;
  pending_ += text;
  // Only the first push after a take returns true. Later pushes add to text the UI has not yet
  // taken.
  return !std::exchange(wake_posted_, true);
}

std::string TerminalOutput::take() {
  std::string out;
  {
    std::lock_guard l(m_);
    out.swap(pending_);
    wake_posted_ = false;
  }
  cv_.notify_all();
  return out;
}

void TerminalOutput::close() {
  {
    std::lock_guard l(m_);
    closed_ = true;
    // Swapping with an empty string releases the buffer's memory, not only its contents.
    std::string().swap(pending_);
  }
  cv_.notify_all();
}

std::size_t scroll_back_excess(std::size_t pane_chars, std::size_t limit) {
  if (pane_chars <= limit) return 0;
  // For example, with limit 262144 and 300000 characters, the pane keeps 262144 - 32768 = 229376
  // characters, so 70624 are removed.
  return pane_chars - (limit - limit / 8);
}

}  // namespace tavrin
