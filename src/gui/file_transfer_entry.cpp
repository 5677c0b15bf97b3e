// VAvorezi file transfer entry and descriptor import.
#include "gui/file_transfer_entry.hpp"

#include <fstream>

#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include "core/command_records.hpp"
#include "core/logging.hpp"
#include "core/utf8_path.hpp"
#include "vavorezi/file_transfer.hpp"

namespace tavrin {

namespace {

// The channel is fetched on first use and then kept. Initialising a function-local static is
// thread-safe in C++11, and each call returns a copy of the shared pointer.
std::shared_ptr<spdlog::logger> logger() {
  static auto channel = log::channel("Tavrin_Frame");
  return channel;
}

// The remembered folder is used when there is one; otherwise the storage folder, both as UTF-8.
wxString start_folder(const std::optional<std::string>& remembered,
                      const std::filesystem::path& storage_path) {
  return wxString::FromUTF8(remembered ? *remembered : utf8_of(storage_path));
}

// A hook, when set, replaces the real message box, and its return value is passed through
// unchanged.
int show_message(const FileDialogHooks& hooks, wxWindow* parent, const wxString& text,
                 const wxString& caption, long style) {
  if (hooks.message_box) return hooks.message_box(text, caption, style);
  return wxMessageBox(text, caption, style, parent);
}

// An empty filter falls back to wxWidgets' default wildcard. A dismissed dialog gives an empty
// string, which every caller treats as cancel.
wxString choose_existing_file(const FileDialogHooks& hooks, wxWindow* parent,
                              const wxString& message, const wxString& folder,
                              const wxString& filter) {
  if (hooks.choose_file) return hooks.choose_file(message, folder, filter);
  wxFileDialog dialog(parent, message, folder, wxEmptyString,
                      filter.empty() ? wxString(wxFileSelectorDefaultWildcardStr) : filter,
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return wxEmptyString;
  return dialog.GetPath();
}

}  // namespace

void on_vavorezi_file_transfer(wxWindow* parent, Preferences& preferences,
                               const std::vector<UnitPtr>& selected, JobQueue& queue,
                               const std::function<void()>& save,
                               const std::filesystem::path& storage_path,
                               const FileDialogHooks& hooks, const TransferDispatch& dispatch) {
  // The plan decides before any dialog is shown. A refusal ends with an OK box, and a warning can
  // be cancelled. Otherwise the plan's message, folder and filter set up the file dialog.
  const FileTransferPlan plan =
      plan_file_transfer(selected, preferences.last_vavorezi_file_path, utf8_of(storage_path));
  if (plan.refusal) {
    show_message(hooks, parent, wxString::FromUTF8(plan.refusal->text),
                 wxString::FromUTF8(plan.refusal->caption), wxOK);
    return;
  }
  // Only a wxCANCEL answer to the warning stops here; any other answer goes on to the file dialog.
  if (plan.warning &&
      show_message(hooks, parent, wxString::FromUTF8(plan.warning->text),
                   wxString::FromUTF8(plan.warning->caption), wxOK | wxCANCEL) == wxCANCEL)
    return;
  const wxString chosen =
      choose_existing_file(hooks, parent, wxString::FromUTF8(plan.dialog_message),
                           wxString::FromUTF8(plan.start_folder), wxString::FromUTF8(plan.filter));
  if (chosen.empty()) return;
  start_file_transfer(chosen.utf8_string(), preferences, selected, queue, save, dispatch);
}

void start_file_transfer(const std::string& file_path, Preferences& preferences,
                         const std::vector<UnitPtr>& selected, JobQueue& queue,
                         const std::function<void()>& save, const TransferDispatch& dispatch) {
  const auto path = path_from_utf8(file_path);
  // The folder is stored and saved through the optional callback before the file is read, so it is
  // remembered whatever happens next.
  preferences.last_vavorezi_file_path = utf8_of(path.parent_path());
  if (save) save();
  // All jobs share this one transfer record. Its background population starts before any job is
  // created or queued.
  auto transfer = std::make_shared<VAvoreziFileTransfer>(path);
  populate_in_background(transfer);
  logger()->debug("VAvorezi file transfer sending to units");
  std::vector<JobPtr> jobs;
  for (const auto& unit : selected)
    jobs.push_back(make_file_transfer_job(unit, transfer, file_path));
  // With a dispatch function the whole batch goes to it together with the file path. Otherwise the
  // jobs are put on the queue one by one, in selection order.
  if (dispatch) {
    dispatch(file_path, std::move(jobs));
  } else {
    for (auto& job : jobs) queue.put(std::move(job));
  }
}

UnitPtr on_import_descriptor(wxWindow* parent, Preferences& preferences,
                             const std::function<void()>& save,
                             const std::filesystem::path& storage_path,
                             const std::function<void(const UnitPtr&)>& open_explorer,
                             const FileDialogHooks& hooks) {
  wxString chosen = choose_existing_file(
      hooks, parent, "Load Descriptor File",
      start_folder(preferences.last_descriptor_path, storage_path), "JSON Files (*.json;)|*.json;");
  if (chosen.empty()) return nullptr;
  const auto path = path_from_utf8(chosen.utf8_string());
  // The folder is remembered and saved as soon as a file is chosen, even if the file then fails to
  // parse.
  preferences.last_descriptor_path = utf8_of(path.parent_path());
  if (save) save();

  ordered_json descriptor;
  try {
    // A file that cannot be opened is thrown as an error, so it takes the same path as invalid
    // JSON, which ordered_json::parse throws on.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open the file");
    descriptor = ordered_json::parse(in);
  } catch (const std::exception& e) {
    logger()->error("Unable to import descriptor {}: {}", chosen.utf8_string(), e.what());
    // Failure is only logged, with no message box, and the caller gets null just as on cancel.
    return nullptr;
  }
  // The unit is built from the descriptor alone, and the other fields keep UnitFields' defaults.
  UnitFields fields;
  fields.vavorezi_config = std::move(descriptor);
  auto unit = make_unit(std::move(fields));
  if (open_explorer) open_explorer(unit);
  return unit;
}

}  // namespace tavrin
