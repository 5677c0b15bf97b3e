// The main window's VAvorezi menu entry "VAvorezi File Transfer" (it shows what
// plan_file_transfer decided, runs the file dialog and queues one job per selected unit) and
// File menu "Import Descriptor". Free functions over what the main window owns, so the frame
// only forwards its menu events here.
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
#include "vavorezi/file_transfer_plan.hpp"

namespace tavrin {

// Replaceable dialogs (tests); empty members use the real ones.
struct FileDialogHooks {
  // Modal message box; returns wxOK, wxCANCEL... like wxMessageBox.
  std::function<int(const wxString& text, const wxString& caption, long style)> message_box;
  // File-open dialog limited to existing files; returns the chosen path or "" on cancel.
  std::function<wxString(const wxString& message, const wxString& folder, const wxString& filter)>
      choose_file;
};

// Queues the jobs of one transfer (they share one file record); when empty, they go straight
// onto the queue.
using TransferDispatch =
    std::function<void(const std::string& file_path, std::vector<JobPtr> jobs)>;

// The menu entry: the plan's refusal or warning, the file dialog, then start_file_transfer.
void on_vavorezi_file_transfer(wxWindow* parent, Preferences& preferences,
                               const std::vector<UnitPtr>& selected, JobQueue& queue,
                               const std::function<void()>& save,
                               const std::filesystem::path& storage_path,
                               const FileDialogHooks& hooks = {},
                               const TransferDispatch& dispatch = {});

// Remembers the file's folder (and saves), starts the checksum on a thread of its own and
// queues one "file_transfer" job per unit, all sharing the one file record.
void start_file_transfer(const std::string& file_path, Preferences& preferences,
                         const std::vector<UnitPtr>& selected, JobQueue& queue,
                         const std::function<void()>& save, const TransferDispatch& dispatch = {});

// File menu "Import Descriptor": returns the new unit holding the descriptor (not added to the
// list), after handing it to open_explorer when that is given; null on cancel or on a file
// that is not JSON.
UnitPtr on_import_descriptor(wxWindow* parent, Preferences& preferences,
                             const std::function<void()>& save,
                             const std::filesystem::path& storage_path,
                             const std::function<void(const UnitPtr&)>& open_explorer = {},
                             const FileDialogHooks& hooks = {});

}  // namespace tavrin
