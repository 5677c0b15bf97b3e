// The main window's VAvorezi menu entry "VAvorezi File Transfer" (descriptor checks, the
// file-type filter from the descriptor's "File Extensions", the file dialog, one job per
// selected unit) and File menu "Import Descriptor". Free functions over what the main window
// owns, so the frame only forwards its menu events here.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/string.h>
#include <wx/window.h>

#include "core/preferences.hpp"
#include "core/unit.hpp"
#include "core/worker_pool.hpp"

namespace tavrin {

// Replaceable dialogs (tests); empty members use the real ones.
struct FileDialogHooks {
  // Modal message box; returns wxOK, wxCANCEL... like wxMessageBox.
  std::function<int(const wxString& text, const wxString& caption, long style)> message_box;
  // File-open dialog limited to existing files; returns the chosen path or "" on cancel.
  std::function<wxString(const wxString& message, const wxString& folder, const wxString& filter)>
      choose_file;
};

bool check_if_all_units_have_a_descriptor(const std::vector<UnitPtr>& units);
// True when every descriptor's version.".default" is the same value; a descriptor without one
// counts as a version of its own.
bool check_if_all_units_are_on_the_same_vavorezi_version(const std::vector<UnitPtr>& units);
// "Transfer Files (*.bin;*.kit;)|*.bin;*.kit;" from the unit's "File Extensions" default, or
// nothing (logged) when the descriptor names none.
std::optional<std::string> get_supported_file_extensions_from_unit(const UnitPtr& unit);

// The checks of the transfer entry: the problems in the order they are reported, and the
// filter ("" for all files).
struct ExtensionSupport {
  std::vector<std::string> problems;
  std::string filter;
};
ExtensionSupport check_file_extension_support(const std::vector<UnitPtr>& units);
// The warning text for problems, every line break CR LF.
std::string file_extension_message(const std::vector<std::string>& problems);

// The menu entry: checks, warning, file dialog, then start_file_transfer.
void on_vavorezi_file_transfer(wxWindow* parent, Preferences& preferences,
                               const std::vector<UnitPtr>& selected, JobQueue& queue,
                               const std::function<void()>& save,
                               const std::filesystem::path& storage_path,
                               const FileDialogHooks& hooks = {});

// Remembers the file's folder (and saves), starts the checksum on a thread of its own and
// queues one "file_transfer" job per unit, all sharing the one file record.
void start_file_transfer(const std::string& file_path, Preferences& preferences,
                         const std::vector<UnitPtr>& selected, JobQueue& queue,
                         const std::function<void()>& save);

// File menu "Import Descriptor": returns the new unit holding the descriptor (not added to the
// list), after handing it to open_explorer when that is given; null on cancel or on a file
// that is not JSON.
UnitPtr on_import_descriptor(wxWindow* parent, Preferences& preferences,
                             const std::function<void()>& save,
                             const std::filesystem::path& storage_path,
                             const std::function<void(const UnitPtr&)>& open_explorer = {},
                             const FileDialogHooks& hooks = {});

}  // namespace tavrin
