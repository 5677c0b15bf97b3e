// The single-command console's decisions, kept apart from its window: what typing does to the
// action list and the body box, when a body may be sent, how the history grows and shrinks, and
// which remembered command the window opens with. The window gathers its controls' state, asks
// here, and applies the answer.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin {

// Index of an action in the console's action list (get, set, exec, disco); -1 when none.
inline constexpr int kNoAction = -1;
int single_command_action_index(const std::string& action);
// The action's word, or "" for kNoAction and indexes out of range.
std::string single_command_action_word(int index);

// Splits at the first blank: the word before it and the rest. Without a blank the whole text is
// the body and the action is "get".
struct ParsedCommand {
  std::string action;
  std::string body;
};
ParsedCommand parse_command(const std::string& command);

// True when text parses as JSON (surrounding white space allowed).
bool is_valid_json(const std::string& text);

// What a change of the body box leads to.
struct TypingOutcome {
  // The action list's new selection (kNoAction clears it); unset leaves it alone.
  std::optional<int> select_action;
  // New text for the body box (cursor to its end); unset leaves the box alone.
  std::optional<std::string> box_text;
  bool valid = false;
  // The body that was checked: trimmed, and without a leading action word.
  std::string body;
};
// box: the body box's text as it is now.
TypingOutcome on_body_typed(const std::string& box);

// A history entry chosen from the list: the action to select, the box's text, its validity.
struct HistoryChoice {
  int select_action = kNoAction;
  std::string box_text;
  bool valid = false;
};
HistoryChoice on_history_chosen(const std::string& entry);

// A send that may go ahead. Nothing is sent without a selected action and a body that parses.
struct SendPlan {
  std::string action;
  nlohmann::ordered_json body;
  // "{action} {body as typed}"; appended to the history when not already there.
  std::string history_entry;
  bool append_to_history = false;
};
std::optional<SendPlan> plan_send(int action_index, const std::string& box,
                                  const std::vector<std::string>& history);

// Removing the history entry at `selected`: the history afterwards and the entry to select
// (kNoAction when none is left). Unset when there was nothing to remove.
struct HistoryAfterClear {
  std::vector<std::string> history;
  int select = kNoAction;
};
std::optional<HistoryAfterClear> clear_history_entry(const std::vector<std::string>& history,
                                                     int selected);

// The remembered command the window opens with; a remembered value the window cannot show
// (an action index out of range) gives the defaults.
std::pair<int, std::string> opening_command(const std::pair<int, std::string>& remembered);
std::pair<int, std::string> default_single_command();

}  // namespace tavrin
