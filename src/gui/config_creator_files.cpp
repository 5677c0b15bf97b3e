// The command-file editor's file operations: new, open (from the editor and from the main
// window), save, save as and the two ways of closing. Saving writes the whole file atomically and
// makes the main window reload every command file, so its menus and columns follow at once.
#include <filesystem>

#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include "core/atomic_file.hpp"
#include "core/command_loader.hpp"
#include "core/logging.hpp"
#include "core/utf8_path.hpp"
#include "gui/config_creator.hpp"
#include "gui/tavrin_frame.hpp"

namespace tavrin {

namespace {

constexpr const char* kOpenTitle = "Open Config File";
constexpr const char* kOpenFilter = "JSON files (*.json)|*.json";
constexpr const char* kSaveMessage = "Where to save file";
constexpr const char* kSaveFilter = "JSON Files (*.json;)|*.json";

wxString utf8(const std::string& s) {
  return wxString::FromUTF8(s);
}

std::string folder_of(const std::string& path) {
  auto folder = std::filesystem::u8path(path).parent_path().u8string();
  return std::string(folder.begin(), folder.end());
}

wxString open_dialog_folder(Tavrin_Frame& frame) {
  const auto& remembered = frame.get_preferences().last_config_file_path;
  return utf8(remembered.value_or(frame.get_storage_path()));
}

}  // namespace

void ConfigCreator::bind_menu() {
  auto on = [this](wxMenuItem* item, std::function<void()> fn) {
    Bind(
        wxEVT_MENU, [fn = std::move(fn)](wxCommandEvent&) { fn(); }, item->GetId());
  };
  on(new_item, [this] { on_new(); });
  on(open_item, [this] { on_open(); });
  on(save_item, [this] { on_save(); });
  on(save_as_item, [this] { on_save_as(); });
  on(close_item, [this] { on_close(); });
}

wxString ConfigCreator::start_folder() const {
  return open_dialog_folder(*parent_);
}

void ConfigCreator::remember_folder(const std::string& file_path) {
  parent_->get_preferences().last_config_file_path = folder_of(file_path);
  parent_->save_config();
}

void ConfigCreator::close_window() {
  closed_ = true;
  Destroy();
}

void ConfigCreator::on_new() {
  config_file_.reset();
  current_path_.reset();
  populate_commands();
  wxCommandEvent add;
  on_add_command(add);
  file_has_changes_ = false;
}

void ConfigCreator::on_open() {
  wxString path = dialogs_.choose_file(kOpenTitle, start_folder(), kOpenFilter);
  if (path.empty()) return;
  remember_folder(path.utf8_string());
  open_file_path(path.utf8_string());
}

void ConfigCreator::open_file_path(const std::string& file_path) {
  try {
    open_and_populate_commands(file_path);
    return;
  } catch (const std::exception& e) {
    log::channel("ConfigCreator")->warn("Unable to open {}: {}", file_path, e.what());
    message(utf8("Unable read commands from this file\n" + file_path + "\n\nError: " + e.what()),
            "Warning configuration file read error", wxOK);
  }
  close_window();
}

void ConfigCreator::open_and_populate_commands(const std::string& file_path) {
  // Read by the loader's own reader, so the editor and the main window accept the same files.
  ordered_json json = read_command_file(path_from_utf8(file_path));
  LoaderCallbacks callbacks;
  callbacks.show_error = [this](const std::string& caption, const std::string& text) {
    message(utf8(text), utf8(caption), wxOK);
  };
  auto config = open_configuration_file(json, std::filesystem::u8path(file_path), callbacks);
  if (!config) throw std::runtime_error("the file does not hold a command configuration");
  // Checked before anything is replaced, so a refused file leaves no half-built state behind.
  check_choice_lists(*config);
  config_file_ = std::move(*config);
  current_path_ = file_path;
  populate_commands();
  file_has_changes_ = false;
}

ConfigCreator::SaveOutcome ConfigCreator::on_save() {
  save_text_entry_fields();
  if (!current_path_) return on_save_as();
  return save_to(*current_path_, false);
}

ConfigCreator::SaveOutcome ConfigCreator::on_save_as() {
  wxString path = dialogs_.choose_save_file(kSaveMessage, start_folder(), kSaveFilter);
  if (path.empty()) return SaveOutcome::cancelled;
  save_text_entry_fields();
  return save_to(path.utf8_string(), true);
}

// The editor takes the new path, and the dialogs its folder, only once the file is written: a
// Save As that fails leaves the editor tied to the file it had.
ConfigCreator::SaveOutcome ConfigCreator::save_to(std::string path, bool chosen) {
  // The file gets the records as typed, without anything attached to them at run time.
  ConfigurationFile saved;
  saved.configuration_name = configuration_name_text->GetValue().utf8_string();
  saved.enabled = enabled_check->GetValue();
  saved.commands = config_file_->commands;
  for (auto& command : saved.commands) command.remove_ui_attributes_for_saving();
  const std::string text = configuration_file_text(saved, platform_line_end());
  try {
    write_file_atomically(path_from_utf8(path), text);
  } catch (const std::exception& e) {
    log::channel("ConfigCreator")->error("Unable to save {}: {}", path, e.what());
    message(utf8(std::string("Unable to save configuration: ") + e.what()), "Save Error", wxOK);
    return SaveOutcome::failed;
  }
  current_path_ = path;
  if (chosen) remember_folder(path);
  remove_ui_references_from_commands();
  config_file_ = std::move(saved);

  parent_->on_refresh_olv();
  message("Configuration saved!", "File Saved", wxOK);
  populate_commands();
  file_has_changes_ = false;
  return SaveOutcome::saved;
}

void ConfigCreator::on_close() {
  if (!file_has_changes_) {
    close_window();
    return;
  }
  int answer = message("You have unsaved changes. Do you want to save them?", "Unsaved changes",
                       wxYES_NO | wxCANCEL);
  if (answer == wxYES) {
    // A failed write keeps the window, so the work is not lost with it.
    if (on_save() != SaveOutcome::failed) close_window();
  } else if (answer == wxNO) {
    close_window();
  }
}

void ConfigCreator::on_cancel(wxCloseEvent& event) {
  if (file_has_changes_ && message("Discarding All Changes!!", "Cancel", wxOK | wxCANCEL) != wxOK &&
      event.CanVeto()) {
    event.Veto();
    return;
  }
  close_window();
}

// ---- the main window's entry points ----

ConfigCreator* on_new_configuration(Tavrin_Frame& frame) {
  auto* editor = new ConfigCreator(&frame);
  editor->Show();
  return editor;
}

ConfigCreator* on_open_configuration(Tavrin_Frame& frame) {
  wxString path =
      frame.hooks().choose_file
          ? frame.hooks().choose_file(kOpenTitle, open_dialog_folder(frame), kOpenFilter)
          : wxFileSelector(kOpenTitle, open_dialog_folder(frame), wxEmptyString, wxEmptyString,
                           kOpenFilter, wxFD_OPEN | wxFD_FILE_MUST_EXIST, &frame);
  if (path.empty()) return nullptr;
  frame.get_preferences().last_config_file_path = folder_of(path.utf8_string());
  frame.save_config();
  auto* editor = new ConfigCreator(&frame, path.utf8_string());
  if (editor->closed()) return nullptr;
  editor->Show();
  return editor;
}

}  // namespace tavrin
