// Program entry: the application object creates the main window and runs the event loop; every
// way out ends the process at once with status 0.
#include <cstdio>
#include <cstdlib>

#include <wx/wx.h>

#include "core/logging.hpp"
#include "gui/tavrin_frame.hpp"

namespace {

class TavrinApp : public wxApp {
 public:
  bool OnInit() override {
    SetAppName("Tavrin");
    wxInitAllImageHandlers();
    auto* frame = new tavrin::Tavrin_Frame(nullptr);
    frame->Show();
    SetTopWindow(frame);
    return true;
  }
  int OnExit() override {
    tavrin::log::flush_all();
    std::fflush(nullptr);
    std::_Exit(0);
  }
};

}  // namespace

wxIMPLEMENT_APP(TavrinApp);
