// ConfigPreferences: the command-file selection dialog. One check box per command file of
// example_commands and of the storage folder; Save rewrites every listed file's "enabled".
// ShowModal returns 1 after Save, 0 after Cancel (wxID_CANCEL from the close box).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "gui/layouts/config_preferences_layout.hpp"

namespace tavrin {

class ConfigPreferences : public ConfigPreferencesLayout {
 public:
  // Shows a modal message box: (text, caption, style) -> the button pressed.
  using MessageBoxFn = std::function<int(const wxString&, const wxString&, long)>;

  ConfigPreferences(wxWindow* parent, const std::filesystem::path& storage_path,
                    MessageBoxFn message_box = {});

  void on_save(wxCommandEvent& event);
  void on_cancel(wxCommandEvent& event);

  // File path -> its check box.
  const std::map<std::string, wxCheckBox*>& check_boxes() const { return check_boxes_; }

 private:
  void add_files(const std::filesystem::path& folder, wxStaticBoxSizer* group, bool defaults);
  void close_with(int code);

  std::map<std::string, wxCheckBox*> check_boxes_;
  MessageBoxFn message_box_;
};

}  // namespace tavrin
