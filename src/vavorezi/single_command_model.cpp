// The single-command console's typing, sending and history rules.
#include "vavorezi/single_command_model.hpp"

#include <algorithm>

#include "core/preferences.hpp"
#include "core/text_util.hpp"
#include "vavorezi/single_command_job.hpp"

namespace tavrin {

// A linear search of the four actions; any other word, including "" and differently cased ones,
// gives kNoAction.
int single_command_action_index(const std::string& action) {
  for (std::size_t i = 0; i < kSingleCommandActions.size(); ++i)
    if (kSingleCommandActions[i] == action) return static_cast<int>(i);
  return kNoAction;
}

std::string single_command_action_word(int index) {
  if (index < 0 || index >= static_cast<int>(kSingleCommandActions.size())) return {};
  return std::string(kSingleCommandActions[static_cast<std::size_t>(index)]);
}

ParsedCommand parse_command(const std::string& command) {
  // For 'set {"a":1}' the blank is at 3, giving "set" and the text after it; a second blank right
  // after the word stays at the start of the body.
  const auto blank = command.find(' ');
  if (blank == std::string::npos) return {"get", command};
  return {command.substr(0, blank), command.substr(blank + 1)};
}

bool is_valid_json(const std::string& text) {
  // accept only reports whether the text parses; it throws nothing and builds no value.
  return nlohmann::ordered_json::accept(text);
}

TypingOutcome on_body_typed(const std::string& box) {
  TypingOutcome out;
  out.body = std::string(trim_whitespace(box));
  // A plain prefix test: "getter {...}" counts as well, and then selects no action.
  const bool starts_with_action =
      std::any_of(kSingleCommandActions.begin(), kSingleCommandActions.end(),
                  [&](std::string_view a) { return out.body.starts_with(a); });
  // Without a blank the box is a single word starting with an action, such as "exec", and get is
  // selected whatever that word is. The body stays that word and checks as invalid JSON.
  if (starts_with_action) {
    if (out.body.find(' ') == std::string::npos) {
      out.select_action = single_command_action_index("get");
    } else {
      // For 'set {"x":1}' the word set selects index 1, and the box is rewritten without the word,
      // so only '{"x":1}' remains in it.
      ParsedCommand parsed = parse_command(out.body);
      out.select_action = single_command_action_index(parsed.action);
      out.body = std::move(parsed.body);
      out.box_text = out.body;
    }
  }
  out.valid = is_valid_json(out.body);
  return out;
}

HistoryChoice on_history_chosen(const std::string& entry) {
  ParsedCommand parsed = parse_command(entry);
  HistoryChoice out;
  // An entry whose first word is not an action selects nothing (kNoAction) but still fills the
  // box.
  out.select_action = single_command_action_index(parsed.action);
  out.valid = is_valid_json(parsed.body);
  out.box_text = std::move(parsed.body);
  return out;
}

std::optional<SendPlan> plan_send(int action_index, const std::string& box,
                                  const std::vector<std::string>& history) {
  const std::string action = single_command_action_word(action_index);
  if (action.empty()) return std::nullopt;
  // Parsed without exceptions: a box that is not JSON yields a discarded value, and nothing is
  // sent.
  auto body = nlohmann::ordered_json::parse(box, nullptr, false);
  if (body.is_discarded()) return std::nullopt;
  SendPlan plan;
  plan.action = action;
  plan.body = std::move(body);
  // The entry keeps the box's text as typed, not the parsed body written out again, so the same
  // JSON with other spacing becomes a second entry.
  plan.history_entry = action + " " + box;
  plan.append_to_history = !box.empty() && std::find(history.begin(), history.end(),
                                                     plan.history_entry) == history.end();
  return plan;
}

std::optional<HistoryAfterClear> clear_history_entry(const std::vector<std::string>& history,
                                                     int selected) {
  if (history.empty() || selected < 0 || selected >= static_cast<int>(history.size()))
    return std::nullopt;
  HistoryAfterClear out;
  out.history = history;
  out.history.erase(out.history.begin() + selected);
  // The last remaining entry is selected, not the removed one's neighbour: removing index 0 of
  // three leaves two and selects 1.
  out.select = out.history.empty() ? kNoAction : static_cast<int>(out.history.size()) - 1;
  return out;
}

std::pair<int, std::string> default_single_command() {
  return Preferences{}.last_single_command;
}

std::pair<int, std::string> opening_command(const std::pair<int, std::string>& remembered) {
  // Only the action index is checked; the remembered text is kept whatever it holds.
  if (single_command_action_word(remembered.first).empty()) return default_single_command();
  return remembered;
}

}  // namespace tavrin
