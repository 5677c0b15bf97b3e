// The Telnet terminal window on real connections: typing into busybox telnetd and seeing its
// echo and reply, the bytes keys send, the end messages, and closing while the reader waits.
#include <gtest/gtest.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "e2e/support/busybox_telnetd.hpp"
#include "e2e/support/process_memory.hpp"
#include "e2e/support/scripted_peer.hpp"
#include "gui/support/gui_test_main.hpp"
#include "gui/telnet_terminal.hpp"
#include "telnet/terminal_output.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test::pump_events;
using test::run_until;

constexpr const char* kDeviceScript = R"(printf 'dev> '
while IFS= read -r line; do
  case "$line" in
    "show ip") printf 'IP address: 10.1.2.3\n' ;;
    "exit") exit 0 ;;
    *) printf 'got [%s]\n' "$line" ;;
  esac
  printf 'dev> '
done
)";

bool pane_has(TelnetTerminal* t, const char* text) {
  return t->pane_text().Contains(text);
}

void send_char(TelnetTerminal* t, int unicode, int key_code) {
  wxKeyEvent event(wxEVT_CHAR);
  event.m_uniChar = static_cast<wxChar>(unicode);
  event.m_keyCode = key_code;
  event.SetEventObject(t->output_pane());
  t->output_pane()->GetEventHandler()->ProcessEvent(event);
}

TEST(TelnetTerminal, TypingReachesBusyboxAndTheEchoAndReplyAppear) {
  if (!test::BusyboxTelnetd::available()) GTEST_SKIP() << "busybox has no telnetd applet";
  test::BusyboxTelnetd server(kDeviceScript);
  auto* terminal = new TelnetTerminal(nullptr, "127.0.0.1", server.port());
  test::show_and_wait(terminal);
  EXPECT_EQ(terminal->GetTitle(), "Telnet Client 127.0.0.1");
  ASSERT_TRUE(run_until([&] { return pane_has(terminal, "dev> "); }, 10s)) << terminal->pane_text();
  EXPECT_TRUE(
      terminal->pane_text().StartsWith("Connecting to 127.0.0.1:" + std::to_string(server.port()) +
                                       "...\nConnected successfully.\n"));
  EXPECT_TRUE(terminal->pane_editable());

  // Real key presses into the pane.
  wxUIActionSimulator sim;
  const wxRect pane = terminal->output_pane()->GetScreenRect();
  sim.MouseMove(pane.GetLeft() + pane.GetWidth() / 2, pane.GetTop() + pane.GetHeight() / 2);
  sim.MouseClick();
  pump_events(100ms);
  sim.Text("show ip");
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(run_until([&] { return pane_has(terminal, "IP address: 10.1.2.3"); }, 10s))
      << terminal->pane_text();
  // Nothing was echoed locally: the typed text is there once, as the device echoed it.
  EXPECT_EQ(terminal->pane_text().Freq('w'), 1) << terminal->pane_text();
  EXPECT_TRUE(pane_has(terminal, "dev> show ip")) << terminal->pane_text();

  sim.Text("exit");
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(
      run_until([&] { return pane_has(terminal, "Connection closed by remote host."); }, 10s))
      << terminal->pane_text();
  EXPECT_TRUE(terminal->pane_text().EndsWith("\nConnection closed by remote host.\n"));
  EXPECT_FALSE(terminal->pane_editable());
  EXPECT_FALSE(terminal->connected());
  terminal->Close();
  pump_events(100ms);
}

TEST(TelnetTerminal, KeysGoOutAsUtf8AndClosingWhileReadingEndsQuietly) {
  std::mutex m;
  std::string received;
  test::ScriptedPeer peer([&](test::PeerConnection& c) {
    c.write("\xff\xfc\x01\xff\xfd\x18> ");
    for (std::string chunk; !(chunk = c.receive(64)).empty();) {
      std::lock_guard l(m);
      received += chunk;
    }
  });
  auto* terminal = new TelnetTerminal(nullptr, "127.0.0.1", peer.port());
  test::show_and_wait(terminal);
  ASSERT_TRUE(run_until([&] { return pane_has(terminal, "> "); }, 10s)) << terminal->pane_text();

  send_char(terminal, 'a', 'a');
  send_char(terminal, 0xE9, 0);             // é
  send_char(terminal, WXK_NONE, WXK_LEFT);  // no character: one NUL byte
  const std::string expected = std::string("\xff\xfd\x01", 3) + "a\xc3\xa9" + std::string(1, '\0');
  ASSERT_TRUE(run_until(
      [&] {
        std::lock_guard l(m);
        return received.size() >= expected.size();
      },
      5s));
  {
    std::lock_guard l(m);
    EXPECT_EQ(received, expected);
  }
  EXPECT_FALSE(pane_has(terminal, "a")) << "typed keys are not echoed locally";

  // The reader is blocked waiting for data; closing must end it without writing anything.
  terminal->Close();
  EXPECT_TRUE(peer.wait_finished(1));
  pump_events(300ms);
  {
    std::lock_guard l(m);
    EXPECT_EQ(received, expected) << "closing sent bytes to the device";
  }
}

// A device that takes the connection and then stops reading: once its receive window and our
// send buffer are full, nothing more goes out.
class StalledPeer {
 public:
  StalledPeer()
      : peer_([this](test::PeerConnection& c) {
          c.write("> ");
          // Read nothing until released, then everything until the connection ends.
          std::unique_lock l(m_);
          cv_.wait_for(l, 60s, [&] { return released_; });
          l.unlock();
          while (!c.receive(1 << 16).empty()) {
          }
        }) {}
  ~StalledPeer() { release(); }
  std::uint16_t port() const { return peer_.port(); }
  void release() {
    {
      std::lock_guard l(m_);
      released_ = true;
    }
    cv_.notify_all();
  }
  bool wait_finished() const { return peer_.wait_finished(1); }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
  test::ScriptedPeer peer_;
};

// More than any loopback receive window and send buffer hold together.
const std::string kMoreThanTheBuffersHold(16 << 20, 'x');

TEST(TelnetTerminal, AKeyPressReturnsAtOnceWhenTheDeviceStopsReading) {
  StalledPeer peer;
  auto* terminal = new TelnetTerminal(nullptr, "127.0.0.1", peer.port());
  test::show_and_wait(terminal);
  ASSERT_TRUE(run_until([&] { return pane_has(terminal, "> "); }, 10s)) << terminal->pane_text();

  terminal->send_to_device(kMoreThanTheBuffersHold);
  send_char(terminal, 'a', 'a');
  // Both calls only queued their bytes: nothing has failed yet, the connection is still up.
  EXPECT_TRUE(terminal->connected());
  EXPECT_TRUE(terminal->pane_editable());
  EXPECT_FALSE(pane_has(terminal, "Connection Aborted Error")) << terminal->pane_text();

  // The stuck write runs out of time: that is not an aborted connection, and it is reported
  // once, even though the reader sees the connection end too.
  ASSERT_TRUE(run_until([&] { return !terminal->connected() && !terminal->pane_editable(); }, 20s))
      << terminal->pane_text();
  pump_events(300ms);
  const wxString text = terminal->pane_text();
  EXPECT_TRUE(text.EndsWith("> Connection failed: timed out\n")) << text;
  EXPECT_FALSE(text.Contains("Connection Aborted Error")) << text;
  EXPECT_FALSE(text.Contains("Connection closed by remote host.")) << text;
  terminal->Close();
  pump_events(100ms);
}

TEST(TelnetTerminal, ClosingDoesNotWaitForADeviceThatStoppedReading) {
  StalledPeer peer;
  wxWeakRef<TelnetTerminal> terminal(new TelnetTerminal(nullptr, "127.0.0.1", peer.port()));
  test::show_and_wait(terminal);
  ASSERT_TRUE(run_until([&] { return pane_has(terminal, "> "); }, 10s)) << terminal->pane_text();

  terminal->send_to_device(kMoreThanTheBuffersHold);
  EXPECT_TRUE(terminal->connected()) << terminal->pane_text();
  terminal->Close();
  ASSERT_TRUE(run_until([&] { return !terminal; }, 5s));
  // The device sees the connection end although the write never finished.
  peer.release();
  EXPECT_TRUE(peer.wait_finished());
}

TEST(TelnetTerminal, RefusedConnectionIsReportedAndThePaneStaysReadOnly) {
  const std::uint16_t port = [] {
    test::ScriptedPeer peer([](test::PeerConnection&) {});
    return peer.port();
  }();
  auto* terminal = new TelnetTerminal(nullptr, "127.0.0.1", port);
  test::show_and_wait(terminal);
  ASSERT_TRUE(run_until([&] { return pane_has(terminal, "Connection failed: "); }, 10s));
  EXPECT_TRUE(terminal->pane_text().EndsWith("Connection failed: Connection refused\n"))
      << terminal->pane_text();
  EXPECT_FALSE(terminal->pane_editable());
  // Keys on an ended connection are the pane's own (it is read-only, so nothing changes).
  send_char(terminal, 'x', 'x');
  pump_events(50ms);
  EXPECT_FALSE(pane_has(terminal, "x"));
  terminal->Close();
  pump_events(100ms);
}

// The number of the last whole "line N " in the pane, or -1 when it shows none.
long long newest_flood_line(TelnetTerminal* t) {
  const std::string text = t->pane_text().ToStdString();
  for (auto at = text.rfind("line "); at != std::string::npos;) {
    const auto end = text.find_first_not_of("0123456789", at + 5);
    // The last line may still be arriving: only a number with its space after it counts.
    if (end != at + 5 && end != std::string::npos && text[end] == ' ')
      return std::stoll(text.substr(at + 5, end - at - 5));
    if (at == 0) break;
    at = text.rfind("line ", at - 1);
  }
  return -1;
}

// A device that sends numbered lines at full speed for as long as the window takes them: the
// pane keeps only its scroll-back, the newest text last; memory stays flat; a timer keeps firing
// meanwhile; and closing the window ends the flood. How much of the flood the pane has shown by
// any moment depends on the machine's speed, so nothing here waits for a particular line.
TEST(TelnetTerminal, AFloodingDeviceLeavesTheWindowResponsiveAndItsScrollBackBounded) {
  // Many times the scroll-back, and more than the heap may grow by.
  constexpr std::size_t kFlood = 16 << 20;
  constexpr std::size_t kHeapBound = 14 << 20;
  std::atomic<std::size_t> streamed{0};
  std::atomic<bool> flood_ended{false};
  test::ScriptedPeer peer([&](test::PeerConnection& c) {
    for (std::size_t line = 0;;) {
      std::string chunk;
      for (int i = 0; i < 512; ++i)
        chunk += "line " + std::to_string(line++) + " 0123456789abcdefghijklmnopqrstuvwxyz\r\n";
      if (!c.write(chunk)) break;  // the window closed
      streamed += chunk.size();
    }
    flood_ended = true;
  });
  int ticks = 0;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++ticks; });
  timer.Start(20);

  wxWeakRef<TelnetTerminal> terminal(new TelnetTerminal(nullptr, "127.0.0.1", peer.port()));
  test::show_and_wait(terminal);
  long long first_seen = -1;
  ASSERT_TRUE(run_until([&] { return (first_seen = newest_flood_line(terminal)) >= 0; }, 10s))
      << terminal->pane_text().Left(200);
  const std::size_t heap_before = test::heap_in_use_bytes();

  std::size_t max_pane = 0;
  const bool flooded = run_until(
      [&] {
        max_pane = std::max<std::size_t>(max_pane, terminal->output_pane()->GetLastPosition());
        return streamed >= kFlood;
      },
      200s);
  ASSERT_TRUE(flooded) << streamed << " bytes sent";
  // Still flooding: the timer goes on firing.
  const int ticks_then = ticks;
  EXPECT_TRUE(run_until([&] { return ticks >= ticks_then + 5; }, 10s)) << ticks;
  EXPECT_FALSE(flood_ended);

  EXPECT_LE(max_pane, kTerminalScrollBackChars);
  const wxString text = terminal->pane_text();
  EXPECT_FALSE(text.Contains("Connecting to")) << "the oldest text goes first";
  EXPECT_TRUE(text.Contains("0123456789abcdefghijklmnopqrstuvwxyz"));
  // The newest lines are the ones shown: well past what the pane first held.
  EXPECT_GT(newest_flood_line(terminal), first_seen + 1000) << first_seen;
  // The pane with its layout, the hand-off and the client's receive buffer hold a few MB
  // between them; a pane that kept everything would hold the whole flood and more.
  EXPECT_LT(test::heap_in_use_bytes(), heap_before + kHeapBound) << "before: " << heap_before;

  terminal->Close();
  ASSERT_TRUE(run_until([&] { return !terminal; }, 10s));
  EXPECT_TRUE(run_until([&] { return flood_ended.load(); }, 20s));
  timer.Stop();
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  return tavrin::test::run_gui_tests(argc, argv);
}
