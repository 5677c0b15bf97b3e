// The last exchange window's controls.
#include "gui/layouts/last_exchange_layout.hpp"

#include <wx/panel.h>
#include <wx/sizer.h>

namespace tavrin {

// The frame opens at 820 by 460 and floats above its parent.
LastExchangeLayout::LastExchangeLayout(wxWindow* parent, const wxString& title)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxSize(820, 460),
              wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT) {
  auto* panel = new wxPanel(this);
  auto* top = new wxBoxSizer(wxVERTICAL);
  about_text = new wxStaticText(panel, wxID_ANY, wxString());
  top->Add(about_text, 0, wxEXPAND | wxALL, 6);
  // Read-only, with no wrapping and a horizontal scroll bar, so long debug lines stay intact on
  // one line.
  exchange_text = new wxTextCtrl(panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                 wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP | wxHSCROLL);
  // A 9-point fixed-width font keeps columns in the debug text aligned.
  exchange_text->SetFont(wxFont(wxFontInfo(9).Family(wxFONTFAMILY_TELETYPE)));
  // Proportion 1 gives the text box all the spare height.
  top->Add(exchange_text, 1, wxEXPAND | wxLEFT | wxRIGHT, 6);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  save_button = new wxButton(panel, wxID_ANY, "Save...");
  close_button = new wxButton(panel, wxID_ANY, "Close");
  buttons->Add(save_button, 0, wxRIGHT, 5);
  buttons->Add(close_button, 0);
  top->Add(buttons, 0, wxEXPAND | wxALL, 6);
  panel->SetSizer(top);
  // The frame's own sizer makes the panel fill the whole frame.
  auto* frame_sizer = new wxBoxSizer(wxVERTICAL);
  frame_sizer->Add(panel, 1, wxEXPAND);
  SetSizer(frame_sizer);
  Layout();
}

}  // namespace tavrin
