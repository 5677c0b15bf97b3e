// The last exchange window.
#include "gui/last_exchange.hpp"

#include "core/atomic_file.hpp"
#include "core/utf8_path.hpp"

namespace tavrin {

namespace {

// The title is the unit's IP address, followed by a space and the hostname only when the hostname
// is non-empty.
wxString title_of(const UnitPtr& unit) {
  wxString title = "Last Exchange :: " + wxString::FromUTF8(unit->ip_address());
  const std::string host = unit->hostname();
  if (!host.empty()) title += " " + wxString::FromUTF8(host);
  return title;
}

}  // namespace

LastExchange::LastExchange(wxWindow* parent, const UnitPtr& unit, LastExchangeHooks hooks)
    : LastExchangeLayout(parent, title_of(unit)), unit_(unit), hooks_(std::move(hooks)) {
  // The log is read once, and text_ keeps its text as a string member. The text box and Save
  // therefore show the lines as they were when the window opened.
  const ExchangeLog log = unit->last_exchange();
  text_ = log.text();
  if (log.empty()) {
    about_text->SetLabel(
        "No debug lines are kept for this unit: no job has run on it since Tavrin started, or "
        "its last job wrote none. Status: " +
        wxString::FromUTF8(unit->status()));
  } else {
    wxString about =
        "The debug lines of the unit's most recent job (" + std::to_string(log.bytes()) + " bytes";
    // The dropped-bytes note appears only when something was dropped. For example, 4096 bytes with
    // 100 dropped reads "(4096 bytes; 100 bytes of older text dropped)".
    if (log.dropped_bytes() > 0)
      about += "; " + std::to_string(log.dropped_bytes()) + " bytes of older text dropped";
    about += "). Status: " + wxString::FromUTF8(unit->status());
    about_text->SetLabel(about);
  }
  // ChangeValue fills the box without sending a text-changed event, unlike SetValue.
  exchange_text->ChangeValue(wxString::FromUTF8(text_));
  // With an empty log there is nothing to write, so Save stays disabled.
  save_button->Enable(!log.empty());
  save_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_save(); });
  close_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
}

// Any std::exception from the atomic write is reported through the message_box hook when one is
// set, then false is returned. Without the hook, the return value is the only sign of failure.
bool LastExchange::save_to(const wxString& path) {
  try {
    write_file_atomically(path_from_utf8(path.utf8_string()), text_);
  } catch (const std::exception& e) {
    if (hooks_.message_box)
      hooks_.message_box("Unable to write " + path + "\n" + wxString::FromUTF8(e.what()),
                         "Save Error", wxOK);
    return false;
  }
  return true;
}

void LastExchange::on_save() {
  // Without a file-dialog hook, Save does nothing. An empty path means the user cancelled.
  // save_to's result is ignored because it has already shown any error.
  if (!hooks_.choose_save_file) return;
  const wxString path =
      hooks_.choose_save_file("Save the exchange as a text file", "Text files (*.txt)|*.txt");
  if (!path.empty()) save_to(path);
}

}  // namespace tavrin
