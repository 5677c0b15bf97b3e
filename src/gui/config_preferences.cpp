// Command-file selection dialog behaviour.
#include "gui/config_preferences.hpp"

#include "gui/dialog_util.hpp"

#include <wx/msgdlg.h>

#include "core/command_file_selection.hpp"
#include "core/logging.hpp"
#include "core/utf8_path.hpp"

namespace tavrin {

// An empty message_box means the real wxMessageBox, owned by this dialog; tests can pass their own
// function instead. Example files are listed first, then the storage folder's own files, and the
// buttons are bound before finish_layout runs.
ConfigPreferences::ConfigPreferences(wxWindow* parent, const std::filesystem::path& storage_path,
                                     MessageBoxFn message_box)
    : ConfigPreferencesLayout(parent), message_box_(std::move(message_box)) {
  if (!message_box_) {
    message_box_ = [this](const wxString& text, const wxString& caption, long style) {
      return wxMessageBox(text, caption, style, this);
    };
  }
  add_files(storage_path / "example_commands", default_files_box, true);
  add_files(storage_path, custom_files_box, false);
  save_button->Bind(wxEVT_BUTTON, &ConfigPreferences::on_save, this);
  cancel_button->Bind(wxEVT_BUTTON, &ConfigPreferences::on_cancel, this);
  finish_layout();
}

void ConfigPreferences::add_files(const std::filesystem::path& folder, wxStaticBoxSizer* group,
                                  bool defaults) {
  auto log = log::channel("ConfigMenus");
  // A file that cannot be read is logged and skipped. It gets no check box, so Save never rewrites
  // it. The log line for the example group leaves out the path.
  for (const auto& path : json_files_in(folder)) {
    CommandFileEntry entry;
    try {
      entry = read_command_file_entry(path);
    } catch (const std::exception& e) {
      if (defaults)
        log->critical("Unable to load configurations: {}", e.what());
      else
        log->critical("Unable to load json config... {} {}", utf8_of(path), e.what());
      continue;
    }
    // The UTF-8 path keys the map, and on_save turns it back into a path with path_from_utf8.
    const std::string key = utf8_of(path);
    auto* box = add_file_check(group, wxString::FromUTF8(key));
    box->SetValue(entry.enabled);
    // The tooltip is built from the command names read from the file.
    box->SetToolTip(wxString::FromUTF8(commands_tooltip(entry.command_names)));
    check_boxes_[key] = box;
  }
}

void ConfigPreferences::on_save(wxCommandEvent&) {
  // Every listed file is rewritten, including ones whose box was not touched. A failed write is
  // reported for that file alone, and the loop goes on to the rest.
  for (const auto& [path, box] : check_boxes_) {
    try {
      write_command_file_enabled(path_from_utf8(path), box->GetValue());
    } catch (const std::exception& e) {
      // One file that cannot be written must not keep the others unchanged.
      log::channel("ConfigMenus")->error("Unable to save {}: {}", path, e.what());
      message_box_(
          "Unable to save " + wxString::FromUTF8(path) + "\n" + wxString::FromUTF8(e.what()),
          "Error saving configuration file", wxOK | wxICON_ERROR);
    }
  }
  // The dialog closes with 1 even after failed writes, so the caller learns only that Save was
  // pressed.
  close_with(1);
}

void ConfigPreferences::on_cancel(wxCommandEvent&) {
  close_with(0);
}

// close_dialog_with ends a modal dialog with EndModal, and otherwise sets the return code and
// hides the dialog.
void ConfigPreferences::close_with(int code) {
  close_dialog_with(*this, code);
}

}  // namespace tavrin
