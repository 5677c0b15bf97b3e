// wxApp for GUI tests: gtest runs from OnRun, so windows, timers and posted calls all work.
#include "gui/support/gui_test_main.hpp"

#include <thread>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/evtloop.h>
#include <wx/utils.h>
#include <wx/window.h>

#ifdef __WXMSW__
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <windows.h>
#include <wx/msw/winundef.h>
#endif

// GTK, GLib and fontconfig keep allocations for the life of the process and never free them;
// leak checking a GUI test would report only those. (Read by LeakSanitizer when linked in.)
extern "C" const char* __lsan_default_options() {
  return "detect_leaks=0";
}

namespace tavrin::test {
namespace {

#ifdef __WXMSW__
// A test that waits on a window nobody answers (a dialog, a window that never gets focus) would
// hold the program until ctest's time-out, which says nothing of where it stopped. After two
// minutes in one test this names the test and the program's visible windows, then ends it.
class HangWatchdog : public testing::EmptyTestEventListener {
 public:
  static constexpr std::chrono::seconds kLimit{120};

  // Made on the thread the tests run on, whose stack a report shows.
  HangWatchdog() : thread_([this] { watch(); }) {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &tests_thread_, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
  }
  ~HangWatchdog() override {
    {
      std::lock_guard l(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    CloseHandle(tests_thread_);
  }
  void OnTestStart(const testing::TestInfo& info) override {
    std::lock_guard l(m_);
    name_ = std::string(info.test_suite_name()) + "." + info.name();
    started_ = std::chrono::steady_clock::now();
    running_ = true;
  }
  void OnTestEnd(const testing::TestInfo&) override {
    std::lock_guard l(m_);
    running_ = false;
  }

 private:
  void watch() {
    std::unique_lock l(m_);
    while (!stop_) {
      cv_.wait_for(l, std::chrono::seconds(1));
      if (running_ && std::chrono::steady_clock::now() - started_ > kLimit) {
        std::fprintf(stderr, "%s: still running after %lld s; the program's windows:\n",
                     name_.c_str(), static_cast<long long>(kLimit.count()));
        // InternalGetWindowText sends the window nothing, so a stuck UI thread cannot stop it.
        EnumWindows(
            [](HWND w, LPARAM) -> BOOL {
              DWORD pid = 0;
              GetWindowThreadProcessId(w, &pid);
              if (pid != GetCurrentProcessId() || !IsWindowVisible(w)) return TRUE;
              wchar_t title[256] = {};
              InternalGetWindowText(w, title, 256);
              char kind[128] = {};
              GetClassNameA(w, kind, sizeof kind);
              std::fprintf(stderr, "  \"%ls\" (%s)\n", title, kind);
              return TRUE;
            },
            0);
        print_tests_thread_stack();
        std::fflush(stderr);
        std::fflush(stdout);
        std::_Exit(3);
      }
    }
  }

  // The return addresses on the tests' thread, as offsets into the module that holds each
  // (tests/windows/name_stack.py names them).
  void print_tests_thread_stack() {
    if (!tests_thread_ || SuspendThread(tests_thread_) == static_cast<DWORD>(-1)) return;
    CONTEXT context{};
    context.ContextFlags = CONTEXT_FULL;
    if (GetThreadContext(tests_thread_, &context)) {
      std::fprintf(stderr, "  the tests' thread:\n");
      for (int depth = 0; depth < 64 && context.Rip; ++depth) {
        DWORD64 image_base = 0;
        char module[MAX_PATH] = "?";
        if (RtlPcToFileHeader(reinterpret_cast<void*>(context.Rip),
                              reinterpret_cast<void**>(&image_base)))
          GetModuleFileNameA(reinterpret_cast<HMODULE>(image_base), module, sizeof module);
        std::fprintf(stderr, "    #%d %s+0x%llx\n", depth, module,
                     static_cast<unsigned long long>(context.Rip - image_base));
        RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
        if (!function) {  // a leaf function: the return address is on top of the stack
          context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
          context.Rsp += 8;
          continue;
        }
        void* handler_data = nullptr;
        DWORD64 frame = 0;
        RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context,
                         &handler_data, &frame, nullptr);
      }
    }
    ResumeThread(tests_thread_);
  }

  HANDLE tests_thread_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  std::string name_;
  std::chrono::steady_clock::time_point started_;
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the members above are made
};
#endif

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
    auto& listeners = testing::UnitTest::GetInstance()->listeners();
    auto* watchdog = new HangWatchdog;
    listeners.Append(watchdog);
    const int status = RUN_ALL_TESTS();
    delete listeners.Release(watchdog);
    return status;
#else
    return RUN_ALL_TESTS();
#endif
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
