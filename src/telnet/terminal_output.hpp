// TerminalOutput: the hand-off of received text from a terminal's reader thread to its window,
// and the window's scroll-back rule. A device may send faster than a text pane can show; the
// reader then waits here, its connection's receive stalls and the device is slowed by TCP itself,
// so neither this queue nor the posted wake-ups grow with what the device sends.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace tavrin {

class TerminalOutput {
 public:
  // Text waiting for the window past which the reader waits (a single block may exceed it).
  static constexpr std::size_t kMaxPendingBytes = 256 * 1024;

  // Reader thread: waits while the window still has kMaxPendingBytes to take, then adds text.
  // True when the window must be woken (nothing was waiting before); false after close(), when
  // the text is dropped.
  bool push(std::string_view text);
  // UI thread: everything waiting, in order; the reader may go on.
  std::string take();
  // Ends every wait for good; later pushes are dropped.
  void close();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::string pending_;
  bool wake_posted_ = false;
  bool closed_ = false;
};

// The most characters the terminal pane keeps; the oldest go first.
inline constexpr std::size_t kTerminalScrollBackChars = 256 * 1024;

// How many characters to remove from the front of a pane holding `pane_chars` so that it keeps
// at most `limit`. Past the limit the cut goes an eighth of the limit further, so a steady
// stream costs one cut per many appends rather than one per append.
std::size_t scroll_back_excess(std::size_t pane_chars,
                               std::size_t limit = kTerminalScrollBackChars);

}  // namespace tavrin
