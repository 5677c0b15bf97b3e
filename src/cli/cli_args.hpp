// The command line of tavrin-cli: its subcommands, options and help texts, parsed by one pure
// function so every usage rule can be checked without starting the engine.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::cli {

// Bad input from the user: printed as one line, exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CliOptions {
  // run, single, descriptor, sub-devices, send-file, discover, explore, set, ping, serve, check
  std::string subcommand;

  // Common to every subcommand.
  std::uint16_t telnet_port = 23;
  std::uint16_t vavorezi_port = 4197;
  int threads = 10;
  bool tls = false;
  std::map<std::string, std::string> fingerprints;  // IP address -> expected certificate SHA-256
  bool debug = false;
  bool verbose = false;

  std::string file;          // run: the command file; send-file: the file to send
  std::string command_name;  // run
  std::vector<std::pair<std::string, std::string>> inputs;  // run: display name, value
  std::string action;                                       // single
  nlohmann::ordered_json body;                              // single
  std::vector<std::string> ip_addresses;
  // run and send-file: a summary line at the end; the failed units' addresses to a file.
  bool summary = false;
  std::optional<std::string> failed_to;
  std::optional<std::string> transcripts;  // run: a folder for one transcript per unit
  std::optional<std::string> target;       // descriptor, explore, set
  std::optional<std::string> output;       // descriptor
  std::optional<std::string> section;      // explore
  std::string path;                        // set
  std::string value;                       // set

  // discover
  int seconds = 10;
  bool no_dhcp = false;
  bool no_vavorezi = false;
  bool share_discovery_port = false;
  std::uint16_t dhcp_port = 67;
  std::uint16_t discovery_port = 4197;
  std::optional<std::uint16_t> discovery_reply_port;
  std::vector<std::string> broadcasts;

  // ping (also takes seconds)
  std::optional<std::string> log_dir;
  // serve
  std::string directory;
  std::uint16_t http_port = 8000;
  // check: the command files
  std::vector<std::string> files;
};

struct ParsedArgs {
  enum class Kind { run, help, error };
  Kind kind = Kind::error;
  CliOptions options;
  std::string text;  // the help text, or the one-line error
};

// args: the command line without the program name. Checks everything that needs no file or
// network: subcommand, options and their values, counts of arguments, addresses, the single
// command's action and JSON body.
ParsedArgs parse_cli_args(const std::vector<std::string>& args);

// The overview, or one subcommand's help ("" gives the overview).
std::string help_text(const std::string& subcommand);

}  // namespace tavrin::cli
