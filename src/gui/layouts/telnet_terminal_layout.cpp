/*
 * Builds a resizable 800 by 400 frame whose only control is the terminal output, a multi-line rich
 * text control filling the frame.
 */
#include "gui/layouts/telnet_terminal_layout.hpp"

#include <wx/font.h>
#include <wx/sizer.h>

namespace tavrin {

TelnetTerminalLayout::TelnetTerminalLayout(wxWindow* parent, const wxString& title)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxSize(800, 400), wxDEFAULT_FRAME_STYLE) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  // Tab must reach the device instead of moving the focus.
  output_text = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxTE_MULTILINE | wxTE_RICH2 | wxTE_PROCESS_TAB);
  // A teletype (fixed-width) family keeps the device's output aligned in columns.
  output_text->SetFont(wxFont(10, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
  sizer->Add(output_text, 1, wxEXPAND | wxALL, 5);
  SetSizer(sizer);
  Layout();
}

}  // namespace tavrin
