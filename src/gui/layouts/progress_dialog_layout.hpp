// Layout of the file-transfer progress dialog: a resizable, non-modal dialog holding a scrolled
// area with a vertical stack for the per-unit panels.
#pragma once

#include <wx/dialog.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>

namespace tavrin {

class ProgressDialog : public wxDialog {
 public:
  explicit ProgressDialog(wxWindow* parent);

 protected:
  wxScrolledWindow* scroll_window = nullptr;
  wxBoxSizer* panel_sizer = nullptr;
};

}  // namespace tavrin
