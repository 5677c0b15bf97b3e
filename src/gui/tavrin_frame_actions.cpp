// Main window: menu actions (line items, delete, CSV export, documentation, About).
#include <filesystem>

#include <wx/aboutdlg.h>
#include <wx/msgdlg.h>

#include "core/csv_writer.hpp"
#include "core/storage.hpp"
#include "core/utf8_path.hpp"
#include "gui/config_creator.hpp"
#include "gui/config_preferences.hpp"
#include "gui/engine_runners.hpp"
#include "gui/file_transfer_entry.hpp"
#include "gui/ip_list_gen.hpp"
#include "gui/preferences_config.hpp"
#include "gui/tavrin_frame.hpp"

namespace tavrin {

namespace {
// Licence text handed to the About dialog by on_about.
const char* kLicence =
    "Copyright (c) Tavrin developers.\n\n"
    "Permission is hereby granted, free of charge, to any person obtaining a copy of this software "
    "and associated documentation files, to deal in the software without restriction, including "
    "without limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, "
    "and/or sell copies of the software, subject to the condition that the above copyright notice "
    "and this permission notice are included in all copies or substantial portions of the "
    "software.\n\nTHE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND.";
}

// Every menu item except Quit runs an action that takes no arguments; Quit is bound straight to
// on_close because that handler takes the wxCommandEvent itself.
void Tavrin_Frame::bind_menus() {
  // Wraps a no-argument action in a handler that ignores the event and binds it to the item's id,
  // so the actions stay callable from tests without an event.
  auto on = [this](wxMenuItem* item, std::function<void()> fn) {
    Bind(
        wxEVT_MENU, [fn = std::move(fn)](wxCommandEvent&) { fn(); }, item->GetId());
  };
  on(new_configuration_item, [this] { on_new_configuration(*this); });
  on(open_configuration_item, [this] { on_open_configuration(*this); });
  on(export_csv_item, [this] { on_export_csv(); });
  on(import_descriptor_item, [this] { on_import_descriptor(); });
  Bind(wxEVT_MENU, &Tavrin_Frame::on_close, this, quit_item->GetId());
  on(preferences_item, [this] { on_preferences(); });
  on(select_configuration_item, [this] { on_select_configuration(); });
  on(ping_devices_item, [this] { on_ping_devices(*this); });
  on(add_line_item, [this] { on_add_line_item(); });
  on(add_ip_range_item, [this] { on_add_ip_range(); });
  on(http_server_item, [this] { on_simple_http_server(); });
  on(debug_item, [this] { on_debug(); });
  on(run_summary_item, [this] { show_run_summary(); });
  on(mark_all_seen_item, [this] { on_mark_all_seen(); });
  on(vavorezi_explore_item, [this] { on_vavorezi_explorer(); });
  on(single_command_item, [this] { on_single_command(*this); });
  on(file_transfer_item, [this] { on_file_transfer(); });
  on(documentation_item, [this] { on_documentation(); });
  on(about_item, [this] { on_about(); });
}

// Adds an empty unit stamped with the current local time, saves so the new row persists, then
// rebuilds the list and its columns.
void Tavrin_Frame::on_add_line_item() {
  UnitFields f;
  f.arrival_time = now_local();
  main_list->add_object(make_unit(std::move(f)));
  save_config();
  on_refresh_olv();
}

void Tavrin_Frame::on_preferences() {
  {
    PreferencesConfig dlg(this, preferences, [this] { save_config(); });
    dlg.ShowModal();
  }
  on_refresh_olv();
}

void Tavrin_Frame::on_select_configuration() {
  ConfigPreferences dlg(this, storage_path);
  // Only a return code of 1 rebuilds the list; any other result leaves it as it was.
  if (dlg.ShowModal() == 1) on_refresh_olv();
}

void Tavrin_Frame::on_add_ip_range() {
  IpListGen dlg(this);
  if (dlg.ShowModal() != 1) return;
  std::vector<UnitPtr> added;
  // One unit per generated address, all stamped with the same kind of arrival time and added to
  // the list in a single call, followed by one save and one rebuild.
  for (const auto& ip : dlg.ip_list) {
    UnitFields f;
    f.ip_address = ip;
    f.arrival_time = now_local();
    added.push_back(make_unit(std::move(f)));
  }
  main_list->add_objects(std::move(added));
  save_config();
  on_refresh_olv();
}

namespace {

// Passes on only the message box and file-open hooks, so a test's replacements reach the transfer
// and import dialogs too.
FileDialogHooks file_dialogs(const FrameHooks& hooks) {
  FileDialogHooks out;
  out.message_box = hooks.message_box;
  out.choose_file = hooks.choose_file;
  return out;
}

}  // namespace

void Tavrin_Frame::on_file_transfer() {
  on_vavorezi_file_transfer(
      this, preferences, main_list->get_selected_objects(), engine_->vavorezi_job_queue(),
      [this] { save_config(); }, storage_path, file_dialogs(hooks_),
      [this](const std::string& file_path, std::vector<JobPtr> jobs) {
        // The run is named after the file's last path component (for "/tmp/fw.bin", "fw.bin") and
        // keeps the full path; each job is queued on the "vavorezi" queue under that run before
        // its summary is shown.
        const RunPtr run = engine_->begin_run(
            RunKind::file_transfer, utf8_of(path_from_utf8(file_path).filename()), file_path);
        for (auto& job : jobs) engine_->queue_job("vavorezi", std::move(job), run);
        show_run_summary(run);
      });
}

UnitPtr Tavrin_Frame::on_import_descriptor() {
  // The imported unit is returned to the caller, and an explorer opens on it through the callback.
  return tavrin::on_import_descriptor(
      this, preferences, [this] { save_config(); }, storage_path,
      [this](const UnitPtr& unit) { open_explorer(unit); }, file_dialogs(hooks_));
}

void Tavrin_Frame::on_delete_selected() {
  auto selected = main_list->get_selected_objects();
  if (selected.empty()) return;
  // A change to the list ends any notice held in the status field, so the row count can take its
  // place again.
  notice_shown_ = false;
  main_list->remove_objects(selected);
  save_config();
}

void Tavrin_Frame::on_delete_key() {
  int answer = message("Are you sure? \n\nThis will delete all selected items in the list",
                       "Delete All Selected Items", wxOK | wxCANCEL);
  // Only wxOK deletes; cancel or any other answer keeps the selection.
  if (answer == wxOK) on_delete_selected();
}

void Tavrin_Frame::on_export_csv() {
  if (check_for_none_selected()) return;
  wxString folder = wxString::FromUTF8(preferences.last_csv_export_path.value_or(storage_path));
  wxString path =
      hooks_.choose_csv_file("Select file to add devices to or create a new file", folder);
  if (path.empty()) return;
  // The chosen file's folder is remembered and saved before writing, so a failed write still keeps
  // it; for "C:/out/units.csv" it becomes "C:/out".
  preferences.last_csv_export_path = utf8_of(path_from_utf8(path.utf8_string()).parent_path());
  save_config();
  std::vector<std::string> attributes;
  // The export uses the current columns' attributes in their list order.
  for (const auto& c : columns_) attributes.push_back(c.attribute);
  try {
    append_units_csv(path_from_utf8(path.utf8_string()), attributes,
                     main_list->get_selected_objects());
  } catch (const PermissionError&) {
    message("Unable to write to file, please close the file and try again", "Permission Error",
            wxOK);
  }
}

void Tavrin_Frame::on_documentation() {
  // Opens the bundled PDF through the launch hook, which tests can replace.
  hooks_.launch(wxString::FromUTF8(utf8_of(resource_path("doc/Tavrin.pdf"))));
}

void Tavrin_Frame::on_about() {
  wxAboutDialogInfo info;
  info.SetName("Tavrin");
  info.SetVersion(kVersion);
  info.SetDescription(
      "Tavrin is an tool for configuring network devices. Supports Telnet and VAvorezi protocols.\n"
      "Features include a DHCP monitor, batch configuration, and querying.\n");
  info.SetLicence(kLicence);
  wxAboutBox(info, this);
}

}  // namespace tavrin
