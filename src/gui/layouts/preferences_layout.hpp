// Layout of the Preferences dialog: three groups of settings, then OK and Cancel.
// (Named PreferencesLayout so it does not clash with the Preferences record.)
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

namespace tavrin {

class PreferencesLayout : public wxDialog {
 public:
  explicit PreferencesLayout(wxWindow* parent);

 protected:
  wxCheckBox* dhcp_listen_check = nullptr;
  wxCheckBox* vavorezi_discovery_check = nullptr;
  wxCheckBox* be_nice_check = nullptr;
  wxCheckBox* right_click_ping_check = nullptr;
  wxCheckBox* right_click_terminal_check = nullptr;
  wxCheckBox* open_webpage_check = nullptr;
  wxSpinCtrl* threads_spin = nullptr;
  wxCheckBox* subnet_filter_check = nullptr;
  wxTextCtrl* cidr_text = nullptr;
  wxCheckBox* play_sounds_check = nullptr;
  wxCheckBox* randomize_sounds_check = nullptr;
  wxButton* ok_button = nullptr;
  wxButton* cancel_button = nullptr;
};

}  // namespace tavrin
