// tavrin-cli: parses the command line, builds the engine and runs one subcommand. Like the
// application it ends at once when done: "Shutdown" is published and the worker threads are
// never joined.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "cli/cli_args.hpp"
#include "cli/cli_commands.hpp"
#include "cli/cli_engine.hpp"
#include "core/logging.hpp"
#include "core/signals.hpp"
#include "net/platform.hpp"

namespace {

// Flushes the log sinks and every C stream, then calls _Exit, which runs no destructors and no
// atexit handlers. The engine and its threads are therefore never torn down.
[[noreturn]] void end_process(int status) {
  tavrin::log::flush_all();
  std::fflush(nullptr);
  std::_Exit(status);
}

void usage_error(const std::string& text) {
  std::fprintf(stderr, "tavrin-cli: %s\n", text.c_str());
}

// Any subcommand name not matched here falls through to discover.
int run(const tavrin::cli::CliOptions& options, tavrin::cli::CliEngine& engine) {
  using namespace tavrin::cli;
  const std::string& s = options.subcommand;
  if (s == "run") return run_subcommand(options, engine);
  if (s == "single") return single_subcommand(options, engine);
  if (s == "descriptor") return descriptor_subcommand(options, engine);
  if (s == "sub-devices") return sub_devices_subcommand(options, engine);
  if (s == "send-file") return send_file_subcommand(options, engine);
  if (s == "explore") return explore_subcommand(options, engine);
  if (s == "set") return set_subcommand(options, engine);
  if (s == "ping") return ping_subcommand(options, engine);
  if (s == "serve") return serve_subcommand(options, engine);
  return discover_subcommand(options, engine);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrin::cli;
  const ParsedArgs parsed = parse_cli_args(tavrin::utf8_arguments(argc, argv));
  // Help text goes to standard output with status 0; a parse error goes to standard error with
  // status 2.
  if (parsed.kind == ParsedArgs::Kind::help) {
    std::fputs(parsed.text.c_str(), stdout);
    return 0;
  }
  if (parsed.kind == ParsedArgs::Kind::error) {
    usage_error(parsed.text);
    return 2;
  }
  const CliOptions& options = parsed.options;
  // Without --verbose, log messages below error level are dropped.
  if (!options.verbose) tavrin::log::set_level_floor(spdlog::level::err);
  // Checking files starts no engine: no sockets, no worker threads.
  if (options.subcommand == "check") {
    int status = 1;
    try {
      status = check_subcommand(options);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tavrin-cli: %s\n", e.what());
    }
    end_process(status);
  }

  CliEngine engine(options);
  // Status stays 2 when a UsageError is caught, so usage errors exit with 2, while any other
  // exception exits with 1.
  int status = 2;
  try {
    status = run(options, engine);
  } catch (const UsageError& e) {
    usage_error(e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavrin-cli: %s\n", e.what());
    status = 1;
  }
  // Shutdown is published on every path out of run, including after an exception, before the
  // process ends.
  engine.bus().publish(tavrin::Shutdown{});
  end_process(status);
}
