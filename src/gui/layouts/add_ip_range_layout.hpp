// Layout of the IP-range dialog: Start IP and End IP rows in an unlabelled box, then
// "Add to List" and "Cancel" on the right.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

namespace tavrin {

class AddIPRange : public wxDialog {
 public:
  explicit AddIPRange(wxWindow* parent);

 protected:
  wxTextCtrl* start_ip_text = nullptr;
  wxTextCtrl* end_ip_text = nullptr;
  wxButton* add_button = nullptr;
  wxButton* cancel_button = nullptr;
};

}  // namespace tavrin
