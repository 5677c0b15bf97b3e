// Preferences dialog behaviour: filling the controls, the subnet-filter rule, OK and Cancel.
#include "gui/preferences_config.hpp"

#include "gui/dialog_util.hpp"

#include <string>

#include "core/network_parse.hpp"

namespace tavrin {

namespace {
// Background of the CIDR box while its typed text does not parse.
const wxColour kInvalidBackground(255, 100, 100);
}

PreferencesConfig::PreferencesConfig(wxWindow* parent, Preferences& prefs,
                                     std::function<void()> save_config)
    : PreferencesLayout(parent), prefs_(prefs), save_config_(std::move(save_config)) {
  subnet_filter_check->Bind(wxEVT_CHECKBOX, &PreferencesConfig::on_subnet_filter_chk, this);
  cidr_text->Bind(wxEVT_TEXT, &PreferencesConfig::on_validate_cidr, this);
  ok_button->Bind(wxEVT_BUTTON, &PreferencesConfig::on_ok, this);
  cancel_button->Bind(wxEVT_BUTTON, &PreferencesConfig::on_cancel, this);
  // Runs after the bindings, but set_values fills the box with ChangeValue, which emits no
  // wxEVT_TEXT, so loading does not mark it.
  set_values();
}

void PreferencesConfig::set_values() {
  dhcp_listen_check->SetValue(prefs_.dhcp_listen_enable);
  vavorezi_discovery_check->SetValue(prefs_.vavorezi_discovery_enabled);
  be_nice_check->SetValue(prefs_.be_nice_to_verodudar_ivuziza);
  right_click_ping_check->SetValue(prefs_.right_click_ping_enable);
  right_click_terminal_check->SetValue(prefs_.right_click_terminal_enable);
  open_webpage_check->SetValue(prefs_.open_webpage_enable);
  threads_spin->SetValue(prefs_.number_of_threads);
  subnet_filter_check->SetValue(prefs_.subnet_filter_enable);
  cidr_text->ChangeValue(wxString::FromUTF8(prefs_.subnet_filter));
  // The CIDR box is editable only while the filter is on.
  cidr_text->Enable(prefs_.subnet_filter_enable);
  play_sounds_check->SetValue(prefs_.play_sounds);
  randomize_sounds_check->SetValue(prefs_.randomize_sounds);
  // A stored filter that is on but unusable (a hand-edited state file) still keeps OK off;
  // only typing marks the box.
  apply_filter_rule(false);
}

void PreferencesConfig::apply_filter_rule(bool mark) {
  const bool enabled = subnet_filter_check->GetValue();
  std::string why;
  // A disabled filter always counts as valid, so any text, even empty, leaves OK enabled; why
  // receives the parser's reason for the tooltip.
  const bool valid =
      !enabled || parse_ip_network(cidr_text->GetValue().utf8_string(), &why).has_value();
  ok_button->Enable(valid);
  // Valid text always clears the marking; invalid text with mark false only clears a mark set
  // earlier and leaves unmarked text plain.
  if (valid || !mark) {
    if (marked_invalid_ || valid) {
      cidr_text->SetBackgroundColour(wxNullColour);
      cidr_text->UnsetToolTip();
      marked_invalid_ = false;
    }
  } else {
    cidr_text->SetBackgroundColour(kInvalidBackground);
    cidr_text->SetToolTip(wxString::FromUTF8(why));
    marked_invalid_ = true;
  }
  // Repaints so the colour change shows at once.
  cidr_text->Refresh();
}

void PreferencesConfig::on_subnet_filter_chk(wxCommandEvent&) {
  const bool enabled = subnet_filter_check->GetValue();
  cidr_text->Enable(enabled);
  // Ticking passes true, so an unusable stored filter is marked the moment it is enabled;
  // unticking makes the rule valid and clears any mark.
  apply_filter_rule(enabled);
}

void PreferencesConfig::on_validate_cidr(wxCommandEvent&) {
  // Typing while the filter is off changes nothing.
  if (subnet_filter_check->GetValue()) apply_filter_rule(true);
}

// Every control is copied without rechecking the filter, because OK is enabled only while the rule
// holds.
void PreferencesConfig::on_ok(wxCommandEvent&) {
  prefs_.dhcp_listen_enable = dhcp_listen_check->GetValue();
  prefs_.vavorezi_discovery_enabled = vavorezi_discovery_check->GetValue();
  prefs_.be_nice_to_verodudar_ivuziza = be_nice_check->GetValue();
  prefs_.right_click_ping_enable = right_click_ping_check->GetValue();
  prefs_.right_click_terminal_enable = right_click_terminal_check->GetValue();
  prefs_.open_webpage_enable = open_webpage_check->GetValue();
  prefs_.number_of_threads = threads_spin->GetValue();
  prefs_.subnet_filter_enable = subnet_filter_check->GetValue();
  prefs_.subnet_filter = cidr_text->GetValue().utf8_string();
  prefs_.play_sounds = play_sounds_check->GetValue();
  prefs_.randomize_sounds = randomize_sounds_check->GetValue();
  // prefs_ is already updated when save_config_ runs, so the saved state matches the dialog.
  if (save_config_) save_config_();
  close_with(wxID_OK);
}

void PreferencesConfig::on_cancel(wxCommandEvent&) {
  close_with(wxID_CANCEL);
}

void PreferencesConfig::close_with(int code) {
  close_dialog_with(*this, code);
}

}  // namespace tavrin
