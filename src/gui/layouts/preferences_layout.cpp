// Builds the Preferences dialog's controls.
#include "gui/layouts/preferences_layout.hpp"

#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

namespace tavrin {

PreferencesLayout::PreferencesLayout(wxWindow* parent) : wxDialog(parent, wxID_ANY, "Preferences") {
  auto* top = new wxBoxSizer(wxVERTICAL);

  auto* general = new wxStaticBoxSizer(wxVERTICAL, this, "General");
  auto* g = general->GetStaticBox();
  // Each check box is made a child of its group's static box window rather than of the dialog and
  // gets a 5-pixel border on every side. The lambda returns it so the caller can keep the pointer.
  auto add_check = [&](wxStaticBoxSizer* box, const wxString& label) {
    auto* c = new wxCheckBox(box->GetStaticBox(), wxID_ANY, label);
    box->Add(c, 0, wxALL, 5);
    return c;
  };
  dhcp_listen_check = add_check(general, "Listen for DHCP requests");
  vavorezi_discovery_check = add_check(general, "VAvorezi Discovery");
  be_nice_check = add_check(general, "Allow Verodudar Ivuziza to use Discovery Socket");
  be_nice_check->SetToolTip(
      "When enabled, Verodudar Ivuziza will block VAvorezi discovery while running. When "
      "disabled, Tavrin will block Verodudar Ivuziza discovery.");
  right_click_ping_check = add_check(general, "Right Click Ping menu item");
  right_click_terminal_check = add_check(general, "Right Click Telnet menu item");
  open_webpage_check = add_check(general, "Open in webpage menu item");
  auto* threads_row = new wxBoxSizer(wxHORIZONTAL);
  threads_row->Add(new wxStaticText(g, wxID_ANY, "Number of Threads"), 0,
                   wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // The spin control accepts 1 to 25, starts at 10 and can be stepped with the arrow keys.
  threads_spin = new wxSpinCtrl(g, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxSP_ARROW_KEYS, 1, 25, 10);
  threads_row->Add(threads_spin, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  threads_row->Add(new wxStaticText(g, wxID_ANY, "(requires program restart)"), 0,
                   wxALIGN_CENTER_VERTICAL | wxALL, 5);
  general->Add(threads_row, 0, wxEXPAND);
  top->Add(general, 0, wxEXPAND | wxALL, 5);

  auto* subnet = new wxStaticBoxSizer(wxVERTICAL, this, "Subnet Filter");
  subnet_filter_check = add_check(subnet, "Enable Subnet Filter");
  auto* cidr_row = new wxBoxSizer(wxHORIZONTAL);
  cidr_row->Add(new wxStaticText(subnet->GetStaticBox(), wxID_ANY, "CIDR"), 0,
                wxALIGN_CENTER_VERTICAL | wxALL, 5);
  cidr_text = new wxTextCtrl(subnet->GetStaticBox(), wxID_ANY);
  // With a 200-pixel minimum width and proportion 1, the CIDR field never shrinks below 200 pixels
  // and takes any width the row gains.
  cidr_text->SetMinSize(wxSize(200, -1));
  cidr_row->Add(cidr_text, 1, wxEXPAND | wxALL, 5);
  subnet->Add(cidr_row, 0, wxEXPAND);
  top->Add(subnet, 0, wxEXPAND | wxALL, 5);

  auto* notifications = new wxStaticBoxSizer(wxVERTICAL, this, "Notifications");
  play_sounds_check = add_check(notifications, "Play Sounds");
  randomize_sounds_check = add_check(notifications, "Randomize Sound Folder");
  top->Add(notifications, 0, wxEXPAND | wxALL, 5);

  // The standard button sizer puts OK and Cancel in the platform's usual order once Realize is
  // called. The stock ids give the buttons their stock labels and end a modal dialog with that id.
  auto* buttons = new wxStdDialogButtonSizer();
  ok_button = new wxButton(this, wxID_OK);
  cancel_button = new wxButton(this, wxID_CANCEL);
  buttons->AddButton(ok_button);
  buttons->AddButton(cancel_button);
  buttons->Realize();
  top->Add(buttons, 0, wxEXPAND | wxALL, 5);

  // SetSizerAndFit sizes the dialog to what the three groups and the buttons need, since the
  // constructor gives it no size of its own.
  SetSizerAndFit(top);
  CentreOnParent();
}

}  // namespace tavrin
