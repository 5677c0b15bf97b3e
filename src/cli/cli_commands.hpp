// The subcommands of tavrin-cli. Each returns the exit status; bad input found while running
// (a command file, a command name, a file to send) is thrown as UsageError.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli/cli_args.hpp"
#include "cli/cli_engine.hpp"
#include "core/run_record.hpp"

namespace tavrin::cli {

int run_subcommand(const CliOptions& options, CliEngine& engine);
int single_subcommand(const CliOptions& options, CliEngine& engine);
int descriptor_subcommand(const CliOptions& options, CliEngine& engine);
int sub_devices_subcommand(const CliOptions& options, CliEngine& engine);
int send_file_subcommand(const CliOptions& options, CliEngine& engine);
int discover_subcommand(const CliOptions& options, CliEngine& engine);
int explore_subcommand(const CliOptions& options, CliEngine& engine);
int set_subcommand(const CliOptions& options, CliEngine& engine);
int ping_subcommand(const CliOptions& options, CliEngine& engine);
int serve_subcommand(const CliOptions& options, CliEngine& engine);
// Needs no engine: it only reads files.
int check_subcommand(const CliOptions& options);

// Downloads the descriptor of the unit (or of --target through it) as the explorer's opening
// does; returns the unit holding it, or null after printing the unit's status on standard error.
UnitPtr download_descriptor(const CliOptions& options, CliEngine& engine);

// After a run: {"summary": {"total", "by_status", "seconds"}} for --summary.
nlohmann::ordered_json summary_json(const Run& run);
// Writes --failed-to and --transcripts when given; false (after a line on standard error) when
// a file could not be written.
bool write_run_outputs(const CliOptions& options, const Run& run);

// One JSON value on one line of standard output (", " and ": " separators, \u escapes),
// flushed at once so a reader sees each arrival as it happens.
void print_json_line(const nlohmann::ordered_json& value);

}  // namespace tavrin::cli
