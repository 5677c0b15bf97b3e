// tavrin-cli run and single: command jobs, dispatched and run exactly as the application's
// context menu and single command window queue them.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "cli/cli_commands.hpp"
#include "core/command_loader.hpp"
#include "core/dispatch.hpp"
#include "core/utf8_path.hpp"
#include "vavorezi/single_command_job.hpp"

namespace tavrin::cli {

namespace {

namespace fs = std::filesystem;

// Reads the file given by o.file, parses it into a ConfigurationFile and returns the first command
// whose name equals o.command_name. Commands without a name are skipped, and when two commands
// share the name the earlier one wins. Every failure is raised as a UsageError that names the
// file.
Command find_command(const CliOptions& o) {
  const fs::path path = path_from_utf8(o.file);
  std::error_code ec;
  // The error_code form of exists does not throw. When the check itself fails it returns false, so
  // that case is also reported as "not found".
  if (!fs::exists(path, ec)) throw UsageError("command file not found: " + o.file);
  ordered_json json;
  try {
    json = read_command_file(path);
  } catch (const std::exception& e) {
    throw UsageError("unreadable command file " + o.file + ": " + e.what());
  }
  ConfigurationFile config;
  try {
    config.from_json(json);
  } catch (const std::exception& e) {
    throw UsageError("invalid command file " + o.file + ": " + e.what());
  }
  for (const auto& command : config.commands)
    if (command.name && *command.name == o.command_name) return command;
  throw UsageError("no command named '" + o.command_name + "' in " + o.file);
}

// One value per user-input field: the --input given for its display name, else its default.
std::vector<std::string> input_values(const Command& command, const CliOptions& o) {
  // Every --input name must match the display name of some field. A field with no display name can
  // never be matched, so it always gets its default.
  const auto& fields = command.user_input.user_input_fields;
  for (const auto& [name, value] : o.inputs) {
    bool known = false;
    for (const auto& f : fields) known = known || (f.display_name && *f.display_name == name);
    if (!known)
      throw UsageError("command '" + o.command_name + "' has no user-input field '" + name + "'");
  }
  // Example: fields Host (default "a") and Port (default "80") with inputs Port=81 then Port=82
  // give ["a", "82"].
  std::vector<std::string> values;
  for (const auto& f : fields) {
    std::string value = f.default_value;
    for (const auto& [name, given] : o.inputs)
      if (f.display_name && *f.display_name == name) value = given;  // the last one given wins
    values.push_back(std::move(value));
  }
  return values;
}

// Builds one key per column attribute from the unit's attribute value, or an empty string when the
// unit has none. Columns that share an attribute collapse into one key.
ordered_json columns_of(const Command& command, const UnitPtr& unit) {
  ordered_json columns = ordered_json::object();
  for (const auto& column : command.columns) {
    const std::string attribute = column.get_attribute();
    columns[attribute] = unit->attribute(attribute).value_or(ordered_json(""));
  }
  return columns;
}

}  // namespace

int run_subcommand(const CliOptions& o, CliEngine& engine) {
  const Command command = find_command(o);
  const std::string method = command.method.value_or("");
  // A command with no method is reported with the word "null" rather than an empty string.
  if (method != "telnet" && method != "vavorezi")
    throw UsageError("command '" + o.command_name + "' has method '" +
                     (command.method ? method : "null") + "'; only telnet and vavorezi run");
  const std::vector<std::string> values = input_values(command, o);

  std::vector<UnitPtr> units;
  for (const auto& ip : o.ip_addresses) units.push_back(engine.make_unit(ip));
  std::vector<JobPtr> jobs;
  const RunPtr run = engine.begin_run(RunKind::command, o.command_name);
  DispatchHooks hooks;
  // The run is unattended: every confirmation is accepted, and every unit's input prompt is
  // answered with Apply and the same values, which are worked out once before dispatching.
  hooks.confirm = [](const std::string&) { return true; };
  hooks.ask = [&values](const Command&, const UnitPtr&) {
    return UserInputAnswer{dialog_result::kApply, values};
  };
  hooks.queue = [&](const std::string& queue_method, JobPtr job) {
    jobs.push_back(job);
    engine.put(queue_method, std::move(job), run);
  };
  dispatch_command(command, units, hooks);
  engine.wait_all();

  // Success also requires exactly one job per unit. If dispatch queued no job for a unit, the exit
  // status is 1 even when every queued job ended with "Success".
  bool all_success = jobs.size() == units.size();
  for (const auto& job : jobs) {
    const std::string status = job->unit->status();
    all_success = all_success && status == "Success";
    print_json_line(ordered_json{{"ip_address", job->unit->ip_address()},
                                 {"status", status},
                                 {"elapsed_ms", engine.elapsed(job).count()},
                                 {"columns", columns_of(command, job->unit)}});
  }
  if (o.summary) print_json_line(summary_json(*run));
  // A failed write of the failed-address file or of the transcripts gives status 1 even when every
  // job succeeded.
  if (!write_run_outputs(o, *run)) return 1;
  return all_success ? 0 : 1;
}

int single_subcommand(const CliOptions& o, CliEngine& engine) {
  std::vector<JobPtr> jobs;
  for (const auto& ip : o.ip_addresses) {
    // Each address gets its own unit and job with the same action and body. All jobs are queued
    // before the wait, and the lines are printed in address order.
    jobs.push_back(make_single_command_job(engine.make_unit(ip), o.action, o.body));
    engine.put("vavorezi", jobs.back());
  }
  engine.wait_all();
  bool all_success = true;
  for (const auto& job : jobs) {
    const std::string status = job->unit->status();
    all_success = all_success && status == "Success";
    print_json_line(ordered_json{
        {"ip_address", job->unit->ip_address()}, {"status", status}, {"response", job->response}});
  }
  return all_success ? 0 : 1;
}

}  // namespace tavrin::cli
