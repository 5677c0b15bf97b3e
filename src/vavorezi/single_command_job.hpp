// The job the single-command console sends: one VAvorezi message (get, set, exec or disco)
// with a JSON body, run by the worker as a one-step command without a target.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/job.hpp"

namespace tavrin {

// The actions in the order the console lists them.
inline constexpr std::array<std::string_view, 4> kSingleCommandActions = {"get", "set", "exec",
                                                                          "disco"};
bool is_single_command_action(std::string_view action);

// A command with one step: action, and the body as the step's command.
std::shared_ptr<Command> make_single_command(const std::string& action,
                                             const nlohmann::ordered_json& body);
// One job per unit: no job name, no target.
JobPtr make_single_command_job(UnitPtr unit, const std::string& action,
                               const nlohmann::ordered_json& body);

}  // namespace tavrin
