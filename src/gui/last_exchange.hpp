// LastExchange: the debug lines kept with one unit from its most recent job, as they were when
// the window opened, read only; "Save..." writes them to a text file.
#pragma once

#include <functional>
#include <string>

#include "core/unit.hpp"
#include "gui/layouts/last_exchange_layout.hpp"

namespace tavrin {

struct LastExchangeHooks {
  // File-save dialog: the chosen path or "" on cancel.
  std::function<wxString(const wxString& message, const wxString& filter)> choose_save_file;
  std::function<int(const wxString& text, const wxString& caption, long style)> message_box;
};

class LastExchange : public LastExchangeLayout {
 public:
  LastExchange(wxWindow* parent, const UnitPtr& unit, LastExchangeHooks hooks);

  const std::string& text() const { return text_; }
  wxTextCtrl* text_control() const { return exchange_text; }
  wxButton* save() const { return save_button; }
  // Writes the text to path; false (after a message) when it cannot be written.
  bool save_to(const wxString& path);
  void on_save();

 private:
  UnitPtr unit_;
  std::string text_;
  LastExchangeHooks hooks_;
};

}  // namespace tavrin
