// PreferencesConfig: the Preferences dialog. Edits the main window's Preferences record in
// place; OK copies every control into it and saves the state, Cancel leaves it untouched.
// ShowModal returns wxID_OK or wxID_CANCEL; the caller rebuilds the unit list either way.
#pragma once

#include <functional>

#include "core/preferences.hpp"
#include "gui/layouts/preferences_layout.hpp"

namespace tavrin {

class PreferencesConfig : public PreferencesLayout {
 public:
  // save_config writes the state file (the main window's save_config).
  PreferencesConfig(wxWindow* parent, Preferences& prefs, std::function<void()> save_config);

  void set_values();
  void on_subnet_filter_chk(wxCommandEvent& event);
  void on_validate_cidr(wxCommandEvent& event);
  void on_ok(wxCommandEvent& event);
  void on_cancel(wxCommandEvent& event);

  // For tests and callers that drive the dialog without a user.
  wxButton* ok() const { return ok_button; }
  wxButton* cancel() const { return cancel_button; }
  wxCheckBox* subnet_filter() const { return subnet_filter_check; }
  wxTextCtrl* cidr() const { return cidr_text; }
  wxSpinCtrl* threads() const { return threads_spin; }
  bool cidr_marked_invalid() const { return marked_invalid_; }

 private:
  // OK follows the rule; the text box is coloured only when mark is true.
  void apply_filter_rule(bool mark);
  void close_with(int code);

  Preferences& prefs_;
  std::function<void()> save_config_;
  bool marked_invalid_ = false;
};

}  // namespace tavrin
