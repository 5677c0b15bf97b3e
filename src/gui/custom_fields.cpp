#include "gui/custom_fields.hpp"

namespace tavrin {

CustomFields::CustomFields(wxWindow* parent, const Command& command, const UnitPtr& unit)
    : Custom(parent, wxString::FromUTF8(command.name.value_or("") + " :: " + unit->ip_address() +
                                        " " + unit->mac_address())) {
  for (const auto& f : command.user_input.user_input_fields)
    add_field_row(wxString::FromUTF8(f.display_name.value_or("")),
                  wxString::FromUTF8(f.default_value));
  apply_button->Bind(wxEVT_BUTTON, &CustomFields::on_apply, this);
  cancel_button->Bind(wxEVT_BUTTON, &CustomFields::on_cancel, this);
  abort_button->Bind(wxEVT_BUTTON, &CustomFields::on_abort, this);
  // No button carries the toolkit's cancel id, so the dialog's own Escape handling finds
  // nothing to press and would ignore the key. Escape closes the dialog instead, the same way as
  // the close box, whose close request ends it with wxID_CANCEL.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE)
      Close();
    else
      event.Skip();
  });
  finish_layout();
  CentreOnParent();
}

std::vector<std::string> CustomFields::values() const {
  std::vector<std::string> out;
  for (auto* t : value_texts) out.push_back(t->GetValue().utf8_string());
  return out;
}

}  // namespace tavrin
