// Single-command jobs.
#include "vavorezi/single_command_job.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tavrin {

// Only the four console actions pass; step actions such as wait or query are not in the list.
bool is_single_command_action(std::string_view action) {
  return std::find(kSingleCommandActions.begin(), kSingleCommandActions.end(), action) !=
         kSingleCommandActions.end();
}

std::shared_ptr<Command> make_single_command(const std::string& action,
                                             const nlohmann::ordered_json& body) {
  // The command gets no name and the job no job name, so the worker runs it as a custom command,
  // step by step.
  auto command = std::make_shared<Command>();
  command->method = "vavorezi";
  Step step;
  step.action = action;
  step.command = body;
  command->steps.push_back(std::move(step));
  return command;
}

JobPtr make_single_command_job(UnitPtr unit, const std::string& action,
                               const nlohmann::ordered_json& body) {
  return make_job(std::move(unit), make_single_command(action, body));
}

}  // namespace tavrin
