// Small helpers shared by the settings dialogs.
#pragma once

#include <wx/dialog.h>

namespace tavrin {

// Ends a dialog with code whether it was shown modally (the application) or not (tests).
inline void close_dialog_with(wxDialog& dialog, int code) {
  if (dialog.IsModal()) {
    dialog.EndModal(code);
  } else {
    dialog.SetReturnCode(code);
    dialog.Hide();
  }
}

}  // namespace tavrin
