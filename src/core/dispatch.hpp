// Turning a context-menu command into jobs: the warning, the user-input dialog loop in its two
// modes, and the values typed for each unit bound to that unit's own copy of the command.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/command_records.hpp"
#include "core/job.hpp"

namespace tavrin {

namespace dialog_result {
inline constexpr int kCancel = 0;
inline constexpr int kApply = 1;
inline constexpr int kAbort = 2;
inline constexpr int kClosed = 5101;  // close box or Escape: the toolkit's cancel identifier
}  // namespace dialog_result

struct UserInputAnswer {
  int result = dialog_result::kCancel;
  std::vector<std::string> values;  // one per user-input field, in order
};

struct DispatchHooks {
  // Shows the warning; true only for OK.
  std::function<bool(const std::string& text)> confirm;
  // Shows the user-input dialog for one unit.
  std::function<UserInputAnswer(const Command&, const UnitPtr&)> ask;
  // Queues a job on the queue named by method ("telnet" or "vavorezi").
  std::function<void(const std::string& method, JobPtr)> queue;
};

inline constexpr const char* kDefaultWarning = "This command will be run on all selected devices.";

// A copy of the command whose steps carry the typed values: "vavorezi" commands match a step's
// attribute, every other method a step's command, against each field's display name.
std::shared_ptr<Command> bind_user_values(const Command& command,
                                          const std::vector<std::string>& values);

// The whole dispatch on the UI thread. Returns the number of jobs queued.
int dispatch_command(const Command& command, const std::vector<UnitPtr>& selected,
                     const DispatchHooks& hooks);

// Queues one job by method; any other method queues nothing and logs.
bool execute_method_command(const Command& command, std::shared_ptr<Command> bound,
                            const UnitPtr& unit, const DispatchHooks& hooks);

}  // namespace tavrin
