// VAvorezi file transfer entry and descriptor import.
#include "gui/file_transfer_entry.hpp"

#include <fstream>
#include <set>

#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include "core/command_records.hpp"
#include "core/logging.hpp"
#include "vavorezi/descriptor_model.hpp"
#include "vavorezi/file_transfer.hpp"

namespace tavrin {

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static auto channel = log::channel("Tavrin_Frame");
  return channel;
}

std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_of(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

wxString start_folder(const std::optional<std::string>& remembered,
                      const std::filesystem::path& storage_path) {
  return wxString::FromUTF8(remembered ? *remembered : utf8_of(storage_path));
}

int show_message(const FileDialogHooks& hooks, wxWindow* parent, const wxString& text,
                 const wxString& caption, long style) {
  if (hooks.message_box) return hooks.message_box(text, caption, style);
  return wxMessageBox(text, caption, style, parent);
}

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

bool check_if_all_units_have_a_descriptor(const std::vector<UnitPtr>& units) {
  for (const auto& u : units)
    if (!u->has_vavorezi_config()) return false;
  return true;
}

bool check_if_all_units_are_on_the_same_vavorezi_version(const std::vector<UnitPtr>& units) {
  std::set<std::string> versions;
  std::size_t unknown = 0;
  for (const auto& u : units) {
    ordered_json d = u->vavorezi_config();
    if (d.is_object() && d.contains("version") && d["version"].is_object() &&
        d["version"].contains(".default"))
      versions.insert(d["version"][".default"].dump());
    else
      ++unknown;  // each unknown version counts as one of its own
  }
  return versions.size() + unknown == 1;
}

std::optional<std::string> get_supported_file_extensions_from_unit(const UnitPtr& unit) {
  try {
    auto root = read_descriptor(unit->vavorezi_config());
    auto found = find_by_attribute(*root, "name", "File Extensions");
    const ordered_json* default_value = nullptr;
    if (auto* p = std::get_if<DescriptorParameter*>(&found)) default_value = &(*p)->default_value;
    if (auto* o = std::get_if<DescriptorObject*>(&found)) default_value = &(*o)->default_value;
    if (!default_value) throw std::runtime_error("no item named File Extensions");
    if (!default_value->is_string())
      throw std::runtime_error("File Extensions has no default text");
    std::string pattern;
    const std::string& text = default_value->get_ref<const std::string&>();
    std::size_t start = 0;
    while (true) {
      auto bar = text.find('|', start);
      pattern += "*." + text.substr(start, bar - start) + ";";
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    return "Transfer Files (" + pattern + ")|" + pattern;
  } catch (const std::exception& e) {
    logger()->critical("Unable to find file extensions: {}", e.what());
    return std::nullopt;
  }
}

ExtensionSupport check_file_extension_support(const std::vector<UnitPtr>& units) {
  ExtensionSupport result;
  const bool all = check_if_all_units_have_a_descriptor(units);
  const bool same = all && check_if_all_units_are_on_the_same_vavorezi_version(units);
  std::optional<std::string> filter;
  if (same && !units.empty()) filter = get_supported_file_extensions_from_unit(units.front());
  if (!all) result.problems.push_back("Not all selected units have a descriptor file.");
  if (all && !same) result.problems.push_back("Not all selected units are the same version.");
  if (!filter) result.problems.push_back("Unable to determine file extensions supported.");
  result.filter = filter.value_or("");
  return result;
}

std::string file_extension_message(const std::vector<std::string>& problems) {
  std::string text = "Unable to determine which file extensions are supported due to these errors";
  text += "\r\n\r\n";
  for (const auto& p : problems) text += p + "\r\n";
  text += "\r\nYou can press OK and send any file even if the file is not supported.";
  return text;
}

void on_vavorezi_file_transfer(wxWindow* parent, Preferences& preferences,
                               const std::vector<UnitPtr>& selected, JobQueue& queue,
                               const std::function<void()>& save,
                               const std::filesystem::path& storage_path,
                               const FileDialogHooks& hooks) {
  if (selected.empty()) {
    show_message(hooks, parent, "Please select at lease one unit to transfer files to",
                 "No units selected", wxOK);
    return;
  }
  ExtensionSupport support = check_file_extension_support(selected);
  if (!support.problems.empty()) {
    int answer =
        show_message(hooks, parent, wxString::FromUTF8(file_extension_message(support.problems)),
                     "Unable to determine file extension support", wxOK | wxCANCEL);
    if (answer == wxCANCEL) return;
  }
  wxString chosen =
      choose_existing_file(hooks, parent, "File to Transfer",
                           start_folder(preferences.last_vavorezi_file_path, storage_path),
                           wxString::FromUTF8(support.filter));
  if (chosen.empty()) return;
  start_file_transfer(chosen.utf8_string(), preferences, selected, queue, save);
}

void start_file_transfer(const std::string& file_path, Preferences& preferences,
                         const std::vector<UnitPtr>& selected, JobQueue& queue,
                         const std::function<void()>& save) {
  const auto path = path_from_utf8(file_path);
  preferences.last_vavorezi_file_path = utf8_of(path.parent_path());
  if (save) save();
  auto transfer = std::make_shared<VAvoreziFileTransfer>(path);
  populate_in_background(transfer);
  logger()->debug("VAvorezi file transfer sending to units");
  for (const auto& unit : selected) queue.put(make_file_transfer_job(unit, transfer, file_path));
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
  preferences.last_descriptor_path = utf8_of(path.parent_path());
  if (save) save();

  ordered_json descriptor;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open the file");
    descriptor = ordered_json::parse(in);
  } catch (const std::exception& e) {
    logger()->error("Unable to import descriptor {}: {}", chosen.utf8_string(), e.what());
    return nullptr;
  }
  UnitFields fields;
  fields.vavorezi_config = std::move(descriptor);
  auto unit = make_unit(std::move(fields));
  if (open_explorer) open_explorer(unit);
  return unit;
}

}  // namespace tavrin
