// The file-transfer entry's checks, filter and messages.
#include "vavorezi/file_transfer_plan.hpp"

#include <set>
#include <stdexcept>

#include "core/logging.hpp"
#include "vavorezi/descriptor_model.hpp"

namespace tavrin {

namespace {

// Looked up once, on the first call, and the same logger is returned on every later call.
std::shared_ptr<spdlog::logger> logger() {
  // The entry belongs to the main window, and its log lines carry the window's channel.
  static auto channel = log::channel("Tavrin_Frame");
  return channel;
}

}  // namespace

bool check_if_all_units_have_a_descriptor(const std::vector<UnitPtr>& units) {
  for (const auto& u : units)
    if (!u->has_vavorezi_config()) return false;
  return true;
}

bool check_if_all_units_are_on_the_same_vavorezi_version(const std::vector<UnitPtr>& units) {
  // Versions are compared by their JSON text, so the number 2 and the string "2" count as
  // different versions.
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
  // Worked cases: three units at one version give 1 + 0, true; one unit without a version gives 0
  // + 1, true; two units without one give 0 + 2, false; an empty list gives 0, false.
  return versions.size() + unknown == 1;
}

std::optional<std::string> get_supported_file_extensions_from_unit(const UnitPtr& unit) {
  try {
    // Any failure below, whether thrown here or by the descriptor reader, ends in the catch, which
    // logs it and answers nothing.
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
    // Each '|'-separated word becomes "*.word;". For "bin|kit" the first find stops at 3 and gives
    // "*.bin;". The second finds no bar, so substr takes the rest and gives "*.kit;", and the loop
    // ends.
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
  // An empty list passes this check but fails the version check, so it would report the version
  // and extension problems.
  const bool all = check_if_all_units_have_a_descriptor(units);
  const bool same = all && check_if_all_units_are_on_the_same_vavorezi_version(units);
  std::optional<std::string> filter;
  // The filter is read only when every unit has a descriptor of the same version, and then from
  // the first unit alone.
  if (same && !units.empty()) filter = get_supported_file_extensions_from_unit(units.front());
  if (!all) result.problems.push_back("Not all selected units have a descriptor file.");
  if (all && !same) result.problems.push_back("Not all selected units are the same version.");
  // Problems are pushed in reporting order. A missing descriptor also leaves no filter, so it
  // always comes with the extension problem.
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

FileTransferPlan plan_file_transfer(const std::vector<UnitPtr>& selected,
                                    const std::optional<std::string>& last_folder,
                                    const std::string& storage_folder) {
  FileTransferPlan plan;
  // A refusal returns before anything else is filled in, so its plan carries no warning and no
  // dialog settings.
  if (selected.empty()) {
    plan.refusal = TransferMessage{"No units selected",
                                   "Please select at lease one unit to transfer files to"};
    return plan;
  }
  ExtensionSupport support = check_file_extension_support(selected);
  // A warning does not stop the plan: the dialog fields are still filled, with the filter left ""
  // so any file can be chosen.
  if (!support.problems.empty())
    plan.warning = TransferMessage{"Unable to determine file extension support",
                                   file_extension_message(support.problems)};
  plan.dialog_message = "File to Transfer";
  plan.start_folder = last_folder.value_or(storage_folder);
  plan.filter = std::move(support.filter);
  return plan;
}

}  // namespace tavrin
