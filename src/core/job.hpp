// A piece of work for one worker: a unit and what to do with it; afterwards, the device's reply.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/command_records.hpp"
#include "core/unit.hpp"

namespace tavrin {

struct VAvoreziFileTransfer;  // the file to send (vavorezi/file_transfer.hpp)
class Run;                    // the run the job belongs to (core/run_record.hpp)

// Jobs live in shared pointers (make_job) so a worker that is handed a Job& can still publish
// the job itself in its signals.
struct Job : std::enable_shared_from_this<Job> {
  UnitPtr unit;                      // refers to the unit in the list, never a copy
  std::shared_ptr<Command> command;  // null when none; the job's own copy
  ordered_json response;             // null until a reply is decoded
  std::optional<int> step_number;
  std::optional<std::string> job;  // null runs command's steps
  std::shared_ptr<VAvoreziFileTransfer> file_transfer;
  std::optional<std::string> target;  // sub-device address for addressed messages
  // The run that dispatched the job and the job's place in it; empty for jobs outside a run
  // (the explorer's, the single command window's). Weak: a run holds no jobs, and a job must
  // not keep a cleared run alive.
  std::weak_ptr<Run> run;
  std::size_t run_index = 0;
};

using JobPtr = std::shared_ptr<Job>;

inline JobPtr make_job(UnitPtr unit, std::shared_ptr<Command> command = nullptr) {
  auto j = std::make_shared<Job>();
  j->unit = std::move(unit);
  j->command = std::move(command);
  return j;
}

}  // namespace tavrin
