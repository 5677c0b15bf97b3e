// The decisions of the main window's "VAvorezi File Transfer" entry, made from the selected units
// alone: whether anything can be sent, what the user is warned about, and how the file dialog is
// set up (its message, starting folder and file-type filter from the descriptors' "File
// Extensions"). The window shows what the plan says and does what the user answers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/unit.hpp"

namespace tavrin {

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

struct TransferMessage {
  std::string caption;
  std::string text;
};

struct FileTransferPlan {
  // Nothing can be sent: show this with an OK button and stop.
  std::optional<TransferMessage> refusal;
  // The descriptors leave the file types open: show this with OK and Cancel; Cancel stops.
  std::optional<TransferMessage> warning;
  // The file-open dialog, limited to existing files; filter "" lets any file be chosen.
  std::string dialog_message;
  std::string start_folder;
  std::string filter;
};

// last_folder is where the previous transfer's file was; the storage folder when there was none.
FileTransferPlan plan_file_transfer(const std::vector<UnitPtr>& selected,
                                    const std::optional<std::string>& last_folder,
                                    const std::string& storage_folder);

}  // namespace tavrin
