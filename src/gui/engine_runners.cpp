// Context-menu tools of the main window. Features that have not been built yet answer with a
// short notice instead of doing nothing silently.
#include "gui/engine_runners.hpp"

#include <wx/msgdlg.h>

#include "gui/tavrin_frame.hpp"
#include "gui/telnet_terminal.hpp"

namespace tavrin {

namespace {

void not_available(Tavrin_Frame& frame, const wxString& what) {
  wxMessageBox(what + " is not available yet.", "Tavrin", wxOK, &frame);
}

}  // namespace

void on_ping_devices(Tavrin_Frame& frame) {
  if (frame.check_for_none_selected()) return;
  not_available(frame, "Ping");
}

void on_telnet_terminal(Tavrin_Frame& frame) {
  if (frame.check_for_none_selected()) return;
  open_telnet_terminals(&frame, frame.list_view()->get_selected_objects(),
                        frame.engine().settings().telnet_port);
}

void on_list_sub_devices(Tavrin_Frame& frame) {
  if (frame.check_for_none_selected()) return;
  not_available(frame, "The sub-device list");
}

}  // namespace tavrin
