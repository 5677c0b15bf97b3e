// Program entry: the application object creates the main window and runs the event loop; every
// way out ends the process at once with status 0.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <wx/timer.h>
#include <wx/wx.h>

#include "core/logging.hpp"
#include "gui/tavrin_frame.hpp"

namespace {

// On Linux the session manager ends a desktop session by sending SIGTERM (or SIGHUP when the
// terminal goes away); both are treated as the end of the session so the unit list is saved.
std::atomic<bool> g_end_session{false};

extern "C" void on_terminate_signal(int) {
  g_end_session.store(true);
}

class TavrinApp : public wxApp {
 public:
  bool OnInit() override {
    SetAppName("Tavrin");
    wxInitAllImageHandlers();
    frame_ = new tavrin::Tavrin_Frame(nullptr);
    frame_->Show();
    SetTopWindow(frame_);
    std::signal(SIGTERM, on_terminate_signal);
#ifdef SIGHUP
    std::signal(SIGHUP, on_terminate_signal);
#endif
    signal_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      if (!g_end_session.load()) return;
      wxCloseEvent e(wxEVT_END_SESSION);
      frame_->on_end_session(e);
    });
    signal_timer_.Start(100);
    tavrin::log::channel("Tavrin_Frame")->info("{} {} started", frame_->name, frame_->version);
    return true;
  }
  int OnExit() override {
    tavrin::log::flush_all();
    std::fflush(nullptr);
    std::_Exit(0);
  }

 private:
  tavrin::Tavrin_Frame* frame_ = nullptr;
  wxTimer signal_timer_;
};

}  // namespace

wxIMPLEMENT_APP(TavrinApp);
