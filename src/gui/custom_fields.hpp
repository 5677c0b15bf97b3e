// The user-input dialog of command dispatch: one text box per field of the command, filled with
// the field's default value. ShowModal returns 1 (Apply), 0 (Cancel), 2 (Abort) or wxID_CANCEL
// (close box or Escape).
#pragma once

#include <string>
#include <vector>

#include "core/command_records.hpp"
#include "core/unit.hpp"
#include "gui/layouts/custom_layout.hpp"

namespace tavrin {

class CustomFields : public Custom {
 public:
  CustomFields(wxWindow* parent, const Command& command, const UnitPtr& unit);
  std::vector<std::string> values() const;

  void on_apply(wxCommandEvent&) { EndModal(1); }
  void on_cancel(wxCommandEvent&) { EndModal(0); }
  void on_abort(wxCommandEvent&) { EndModal(2); }

  wxButton* apply() const { return apply_button; }
  wxButton* cancel() const { return cancel_button; }
  wxButton* abort() const { return abort_button; }
  const std::vector<wxTextCtrl*>& texts() const { return value_texts; }
};

}  // namespace tavrin
