// Command dispatch.
#include "core/dispatch.hpp"

#include "core/logging.hpp"

namespace tavrin {

namespace {

// Choice commands are shared between copies of a command; a job must own every step it binds,
// so a value typed for one unit never reaches another unit's job.
void copy_choice_commands(std::vector<Step>& steps) {
  for (auto& step : steps) {
    if (!step.branch) continue;
    for (auto& choice : step.branch->choices) {
      if (!choice.command) continue;
      choice.command = std::make_shared<Command>(*choice.command);
      copy_choice_commands(choice.command->steps);
    }
  }
}

// A step takes the value when its key names the field; a branch step also when it branches on
// the field, so a branch finds the typed value when the unit has no attribute of that name.
void bind_steps(std::vector<Step>& steps, bool by_attribute, const std::string& name,
                const std::string& value) {
  for (auto& step : steps) {
    const ordered_json& key = by_attribute ? step.attribute : step.command;
    if (key.is_string() && key.get<std::string>() == name) step.stored_value = value;
    if (!step.branch) continue;
    if (step.branch->user_input_field == name) step.stored_value = value;
    for (auto& choice : step.branch->choices)
      if (choice.command) bind_steps(choice.command->steps, by_attribute, name, value);
  }
}

}  // namespace

std::shared_ptr<Command> bind_user_values(const Command& command,
                                          const std::vector<std::string>& values) {
  auto copy = std::make_shared<Command>(command);
  copy_choice_commands(copy->steps);
  const bool by_attribute = command.method && *command.method == "vavorezi";
  const auto& fields = command.user_input.user_input_fields;
  for (std::size_t i = 0; i < fields.size() && i < values.size(); ++i) {
    if (!fields[i].display_name) continue;
    bind_steps(copy->steps, by_attribute, *fields[i].display_name, values[i]);
  }
  return copy;
}

bool execute_method_command(const Command& command, std::shared_ptr<Command> bound,
                            const UnitPtr& unit, const DispatchHooks& hooks) {
  const std::string method = command.method.value_or("");
  if (method != "telnet" && method != "vavorezi") {
    log::channel("Tavrin_Frame")
        ->debug("No recognized command method!: {}", command.method ? method : "None");
    return false;
  }
  if (!bound) bound = std::make_shared<Command>(command);
  hooks.queue(method, make_job(unit, std::move(bound)));
  return true;
}

int dispatch_command(const Command& command, const std::vector<UnitPtr>& selected,
                     const DispatchHooks& hooks) {
  if (command.show_warning) {
    std::string text = command.warning.value_or("");
    if (text.empty()) text = kDefaultWarning;
    if (!hooks.confirm(text)) return 0;
  }
  int queued = 0;
  if (command.user_input.user_input_fields.empty()) {
    for (auto& unit : selected)
      if (execute_method_command(command, nullptr, unit, hooks)) ++queued;
    return queued;
  }
  const bool once_per_group = command.user_input.once_per_group.value_or(false);
  for (auto& unit : selected) {
    UserInputAnswer answer = hooks.ask(command, unit);
    switch (answer.result) {
      case dialog_result::kApply:
        if (execute_method_command(command, bind_user_values(command, answer.values), unit, hooks))
          ++queued;
        break;
      case dialog_result::kCancel:
        if (once_per_group) return queued;
        break;
      case dialog_result::kAbort:
      case dialog_result::kClosed:
        return queued;
      default:
        if (once_per_group)
          log::general()->critical(
              "I got an unexpected result from configure once per group of devices: {}",
              answer.result);
        else
          log::general()->critical("I got an unexpected result from configure group of devices: {}",
                                   answer.result);
    }
  }
  return queued;
}

}  // namespace tavrin
