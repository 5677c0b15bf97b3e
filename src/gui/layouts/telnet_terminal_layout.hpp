// Layout of the Telnet terminal window: one multi-line output pane in a fixed-width 10-point
// font, filling the frame with a 5-pixel border.
#pragma once

#include <wx/frame.h>
#include <wx/textctrl.h>

namespace tavrin {

class TelnetTerminalLayout : public wxFrame {
 public:
  TelnetTerminalLayout(wxWindow* parent, const wxString& title);

 protected:
  wxTextCtrl* output_text = nullptr;
};

}  // namespace tavrin
