// wxApp for GUI tests: gtest runs from OnRun, so windows, timers and posted calls all work.
#include "gui/support/gui_test_main.hpp"

#include <thread>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/evtloop.h>
#include <wx/utils.h>
#include <wx/window.h>

// GTK, GLib and fontconfig keep allocations for the life of the process and never free them;
// leak checking a GUI test would report only those. (Read by LeakSanitizer when linked in.)
extern "C" const char* __lsan_default_options() {
  return "detect_leaks=0";
}

namespace tavrin::test {
namespace {

class GuiTestApp : public wxApp {
 public:
  bool OnInit() override {
    // A failed wx assertion fails the test that hit it. wx's own handler would show a dialog
    // (or, on Windows without a debugger, stop the program at a breakpoint) and the test
    // program would wait until its time-out.
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func,
                          const wxString& cond, const wxString& msg) {
      ADD_FAILURE() << "wx assertion \"" << cond.utf8_string() << "\" failed in "
                    << func.utf8_string() << " (" << file.utf8_string() << ":" << line
                    << "): " << msg.utf8_string();
    });
    return true;
  }
  // OnExit's return value is ignored by wx, so the suite's result leaves through OnRun.
  int OnRun() override {
#ifdef __WXMSW__
    // The tests pump events with Yield. On Windows, Yield hands each message to the active loop
    // and stops at the first one when no loop is active, so timers, input and paints would never
    // arrive; the loop made active here is never run, only yielded through.
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
#endif
    return RUN_ALL_TESTS();
  }
};

}  // namespace

int run_gui_tests(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Test discovery runs without a display; listing needs no toolkit.
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  wxApp::SetInitializerFunction([]() -> wxAppConsole* { return new GuiTestApp; });
  return wxEntry(argc, argv);
}

bool run_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    wxTheApp->Yield(true);
    wxTheApp->ProcessIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void pump_events(std::chrono::milliseconds duration) {
  run_until([] { return false; }, duration);
}

void show_and_wait(wxWindow* top) {
  top->Show();
  top->Raise();
  run_until([top] { return top->IsShownOnScreen() && top->GetClientSize().x > 0; });
  pump_events(std::chrono::milliseconds(100));
  top->SetFocus();
}

}  // namespace tavrin::test
