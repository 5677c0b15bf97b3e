// Parsing the tavrin-cli command line, and its help texts.
#include "cli/cli_args.hpp"

#include <cctype>

#include <charconv>
#include <functional>
#include <map>

#include "core/network_parse.hpp"
#include "vavorezi/single_command_job.hpp"

namespace tavrin::cli {

namespace {

// Turns the tavrin-cli argument vector into a ParsedArgs that is a help text, an error text, or a
// run with CliOptions filled. parse_cli_args picks the subcommand from the first argument, builds
// that subcommand's option table from options_for, and walks the rest, applying options as they
// appear and collecting everything else as positionals. take_positionals then checks their count
// and form. Validators throw UsageError, which is caught once and turned into an error with a help
// hint. The help map also serves as the list of known subcommands.
constexpr const char* kCommonOptions = R"(Common options:
  --telnet-port P     Telnet port of the units (default 23)
  --vavorezi-port P   VAvorezi port of the units (default 4197)
  --threads N         workers in each pool, as many jobs at once (default 10)
  --tls               start every unit marked as requiring TLS
  --fingerprint IP=SHA256
                      the TLS certificate the unit at IP must show (SHA-256, hex pairs with
                      or without colons, as the device or Tavrin's state file gives it);
                      without it a unit trusts the first certificate it sees in this run
  --debug             write every debug line, as the debug pane shows it, to standard error
  --verbose           keep the diagnostic log at its usual levels (default: errors only)
  -h, --help          this text
)";

// Built once on first use; its keys are the complete set of subcommands parse_cli_args accepts.
const std::map<std::string, std::string>& subcommand_help() {
  static const std::map<std::string, std::string> texts = {
      {"run", R"(Usage: tavrin-cli run FILE COMMAND IP... [--input "DISPLAY NAME=VALUE"]...
                      [--summary] [--failed-to FILE] [--transcripts DIR]

Runs the command named COMMAND (the first of that name, enabled or not) of the command file
FILE on each address. A user-input field takes the --input value given for its display name,
else its default value; the command's warning is not asked. When every job has ended, prints
one line per address, in the order given:
  {"ip_address": "...", "status": "...", "elapsed_ms": N, "columns": {"<attribute>": value}}
columns holds the unit attribute of each of the command's columns ("" when nothing was
captured); elapsed_ms is the time the job ran on its worker.
Exit status: 0 when every unit ended with "Success", 1 otherwise, 2 on bad input.

Options:
  --input "NAME=VALUE"  the value of the user-input field NAME (repeatable)
  --summary             after the unit lines, one last line
                          {"summary": {"total": N, "by_status": {"STATUS": COUNT, ...},
                           "seconds": S}}
                        counting the units by final status ("Success" first, then each
                        failure text); seconds runs from the first job queued to the last end
  --failed-to FILE      write the IP addresses of the units that did not end with "Success"
                        to FILE, one per line (an empty file when none failed), so that
                        tavrin-cli run FILE COMMAND $(cat FILE) runs them again
  --transcripts DIR     write each unit's debug lines of this run to DIR/<IP address>.txt
                        (DIR is made when missing)
)"},
      {"single", R"(Usage: tavrin-cli single ACTION BODY IP...

Sends one VAvorezi message to each address, as the single command window does: ACTION is
get, set, exec or disco, BODY its JSON object. Prints one line per address:
  {"ip_address": "...", "status": "...", "response": <the reply, or null>}
Exit status: 0 when every unit ended with "Success", 1 otherwise, 2 on bad input.
)"},
      {"descriptor", R"(Usage: tavrin-cli descriptor IP [--target T] [--output FILE]

Downloads the unit's descriptor (a sub-device's when --target names it, e.g. Ctl7&Amp1) and
writes it as JSON indented by 4, non-ASCII as \u escapes, to FILE or standard output. On
failure prints the unit's status to standard error.
Exit status: 0 on success, 1 on failure, 2 on bad input.

Options:
  --target T     address the download to the sub-device T
  --output FILE  write the descriptor to FILE instead of standard output
)"},
      {"sub-devices", R"(Usage: tavrin-cli sub-devices IP

Lists the unit's embedded sub-devices and prints them as one JSON array of objects with
name, classname, guid, model, family and devicestate. On failure prints the unit's status to
standard error.
Exit status: 0 on success, 1 on failure, 2 on bad input.
)"},
      {"send-file", R"(Usage: tavrin-cli send-file FILE IP... [--summary] [--failed-to FILE]

Sends FILE to every address over VAvorezi. Progress goes to standard error: one bar per unit
on a terminal, otherwise a line per unit at every tenth of the way. A transfer does not switch
to TLS by itself: give --tls for units that require it. At the end prints one line per address:
  {"ip_address": "...", "status": "..."}
Exit status: 0 when every unit ended with "Transfer Complete", 1 otherwise, 2 on bad input.

Options:
  --summary         after the unit lines, one last line
                      {"summary": {"total": N, "by_status": {"STATUS": COUNT, ...},
                       "seconds": S}}
  --failed-to FILE  write the IP addresses of the units that did not end with "Transfer
                    Complete" to FILE, one per line
)"},
      {"explore", R"(Usage: tavrin-cli explore IP [--target T] [--section NAME]

Downloads the unit's descriptor, asks the device for its values as the explorer window does
(all at once; with --section, as that tab asks when it is shown, array items included) and
prints one line per parameter that the window shows a row for, in the window's order:
  {"path": "...", "name": "...", "type": "...", "access": "...", "value": <value>}
value is what the window would show: the text, true/false, the choice's text, or the number
(constants come from the descriptor; a parameter the device did not answer keeps the value
its input starts with). A device error is printed to standard error.
Exit status: 0 on success, 1 when the download, a query or the device failed, 2 on bad input.

Options:
  --target T        address the unit's sub-device T (e.g. Ctl7&Amp1)
  --section NAME    only the tab NAME: its label as the window shows it ("General",
                    "Ip settings"), the object's name from the descriptor ("IP settings")
                    or its key ("network")
)"},
      {"set", R"(Usage: tavrin-cli set IP PATH VALUE [--target T]

Downloads the unit's descriptor and sends the explorer's apply request for the parameter at
PATH with VALUE, then prints the device's reply as one line. VALUE is typed as the row's
input takes it: text for text rows, true or false for check boxes, one of the choices' texts
for choice rows, a number within the row's range for number rows. Rows the window shows
without an active Apply (read only, constants other than numbers) cannot be set. Put -- before
a VALUE that starts with "-".
Exit status: 0 when the device accepted the value, 1 when it answered with an error or could
not be reached, 2 on bad input (a PATH the descriptor does not hold, a VALUE the row refuses).

Options:
  --target T     address the unit's sub-device T (e.g. Ctl7&Amp1)
)"},
      {"discover", R"(Usage: tavrin-cli discover [--seconds N] [--no-dhcp] [--no-vavorezi]
                          [--share-discovery-port]

Listens for DHCP requests and runs VAvorezi discovery (a request every 5 seconds) for N
seconds, printing one line per arrival as it happens:
  {"source": "DHCP"|"Disco", "hostname": "...", "mac_address": "...", "ip_address": "..."}
A listener whose socket cannot be set up is reported on standard error and the rest goes on.
Exit status: 0, or 1 when no listener could be set up; 2 on bad input.

Options:
  --seconds N               how long to listen (default 10)
  --no-dhcp                 do not listen for DHCP requests
  --no-vavorezi             do not run VAvorezi discovery
  --share-discovery-port    let other programs bind the discovery port too
  --dhcp-port P             UDP port to listen on for DHCP requests (default 67)
  --discovery-port P        UDP port discovery requests go to and answers come to (default 4197)
  --discovery-reply-port P  listen for answers on P instead (the request names it)
  --broadcast ADDR          send requests only to ADDR (repeatable) instead of
                            255.255.255.255 and every interface's broadcast address
)"},
      {"ping", R"(Usage: tavrin-cli ping IP... [--seconds N] [--log-dir DIR]

Pings every address with the system's ping program for N seconds, as the multiple ping
monitor does, printing one line per result as it comes:
  {"ip_address": "...", "time": "YYYY-MM-DD HH:MM:SS.ffffff", "ms_delay": "...",
   "success": "Yes"|"No"}
then one summary line per address, in the order given:
  {"ip_address": "...", "success": N, "failed": N, "loss_percent": X, "min_ms": X,
   "avg_ms": X, "max_ms": X}
The times come from the answered pings (null when none); loss_percent is null when no result
came at all. An address given twice is pinged once.
Exit status: 0, or 1 when an address got no answer at all; 2 on bad input.

Options:
  --seconds N    how long to ping (default 10)
  --log-dir DIR  also write each address's results to a CSV file in DIR/ping_logs
)"},
      {"serve", R"(Usage: tavrin-cli serve DIR [--port N]

Serves the folder DIR over HTTP (GET and HEAD, folder listings, index.html) on every IPv4
address, as the simple HTTP server window does. First prints
  Serving DIR on port P
with the port bound (--port 0 lets the system choose), then every request log line as the
window shows it, until interrupted (Ctrl+C or SIGTERM), when the server stops cleanly.
Exit status: 0 after an interruption, 1 when the port or the folder cannot be used, 2 on bad
input.

Options:
  --port N    the port to listen on, 0 to 65535 (default 8000)
)"},
      {"check", R"(Usage: tavrin-cli check FILE...

Reads each command file as Tavrin loads it and runs the configuration editor's checks over
it. Prints one line per field the editor would mark red:
  {"file": "...", "command": "<command name>"|null, "field": "...", "message": "..."}
command is null for the configuration name; field names the place in the command, e.g.
"steps[2].command", "steps[0].timeout", "steps[4].regex[0]", "columns[1].width" (counted from
0); message is the editor's tool tip. A file Tavrin would refuse to load, or its editor to
open, gives one line
  {"file": "...", "error": "<the reason>"}
Exit status: 0 when no field is marked and every file loads, 1 otherwise, 2 on bad input.
)"},
  };
  return texts;
}

// Shown with kCommonOptions when help is asked for with no subcommand, or for one the map does not
// hold.
constexpr const char* kOverview = R"(tavrin-cli - run Tavrin's device work from a shell

Usage:
  tavrin-cli run FILE COMMAND IP... [--input "DISPLAY NAME=VALUE"]... [--summary]
                 [--failed-to FILE] [--transcripts DIR]
  tavrin-cli single ACTION BODY IP...
  tavrin-cli descriptor IP [--target T] [--output FILE]
  tavrin-cli sub-devices IP
  tavrin-cli send-file FILE IP... [--summary] [--failed-to FILE]
  tavrin-cli discover [--seconds N] [--no-dhcp] [--no-vavorezi] [--share-discovery-port]
  tavrin-cli explore IP [--target T] [--section NAME]
  tavrin-cli set IP PATH VALUE [--target T]
  tavrin-cli ping IP... [--seconds N] [--log-dir DIR]
  tavrin-cli serve DIR [--port N]
  tavrin-cli check FILE...
  tavrin-cli SUBCOMMAND --help

Exit status: 0 when everything ended well, 1 when a unit or listener failed, 2 on bad input.

)";

// Example: hint("run") gives " (see tavrin-cli run --help)"; the leading blank lets it be appended
// to any message.
std::string hint(const std::string& subcommand) {
  return subcommand.empty() ? " (see tavrin-cli --help)"
                            : " (see tavrin-cli " + subcommand + " --help)";
}

long long whole_number(const std::string& option, const std::string& text, long long low,
                       long long high) {
  long long value = 0;
  // from_chars takes only base-10 digits with an optional minus, so "+5", " 5" and "5x" are
  // refused. An out-of-range value sets ec and is refused too.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Example: "--threads 0" fails with "(a whole number from 1 to 1000)". The message always names
  // the option and its bounds.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
      value > high)
    throw UsageError("invalid value '" + text + "' for " + option + " (a whole number from " +
                     std::to_string(low) + " to " + std::to_string(high) + ")");
  return value;
}

std::uint16_t port(const std::string& option, const std::string& text) {
  // Port 0 is refused here; serve's --port parses its own range, which admits 0.
  return static_cast<std::uint16_t>(whole_number(option, text, 1, 65535));
}

std::string ipv4(const std::string& text) {
  // Only checked: the text is returned as given, not in any normalised form.
  if (!parse_ipv4(text))
    throw UsageError("invalid address '" + text + "' (a dotted IPv4 address such as 192.168.1.20)");
  return text;
}

// The form the session compares: 32 lower-case hex pairs joined by colons.
std::string sha256_fingerprint(const std::string& text) {
  // Colons are dropped wherever they stand, and the rest must be 64 hex digits. So "AB:CD:..." and
  // "abcd..." give the same result; a 64-digit string yields 32 pairs and 31 colons.
  std::string hex;
  for (char c : text) {
    if (c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      throw UsageError("invalid SHA-256 fingerprint '" + text + "'");
    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (hex.size() != 64) throw UsageError("invalid SHA-256 fingerprint '" + text + "'");
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (i) out += ':';
    out += hex.substr(i, 2);
  }
  return out;
}

std::string non_empty(const std::string& option, const std::string& text) {
  // Catches "--output=" and similar forms that supply an empty value.
  if (text.empty()) throw UsageError(option + " needs a value");
  return text;
}

struct OptionSpec {
  // Decides whether the parser consumes a value, either after "=" or from the next argument.
  bool takes_value = false;
  // Writes the value into the options and may throw UsageError, which parse_cli_args turns into an
  // error result.
  std::function<void(CliOptions&, const std::string&)> apply;
};

using OptionTable = std::map<std::string, OptionSpec>;

OptionTable options_for(const std::string& subcommand) {
  // Common options come first; the blocks below add options for each subcommand, and any name
  // missing from the table is reported as unknown for that subcommand.
  OptionTable t = {
      {"--telnet-port",
       {true,
        [](CliOptions& o, const std::string& v) { o.telnet_port = port("--telnet-port", v); }}},
      {"--vavorezi-port",
       {true,
        [](CliOptions& o, const std::string& v) { o.vavorezi_port = port("--vavorezi-port", v); }}},
      {"--threads",
       {true,
        [](CliOptions& o, const std::string& v) {
          o.threads = static_cast<int>(whole_number("--threads", v, 1, 1000));
        }}},
      {"--tls", {false, [](CliOptions& o, const std::string&) { o.tls = true; }}},
      {"--fingerprint",
       {true,
        [](CliOptions& o, const std::string& v) {
          // Split at the first "=": the part before it must be an IPv4 address and the part after
          // it a fingerprint. A later --fingerprint for the same address replaces the earlier one.
          const auto eq = v.find('=');
          if (eq == std::string::npos)
            throw UsageError("--fingerprint needs \"IP=SHA256\", not '" + v + "'");
          o.fingerprints[ipv4(v.substr(0, eq))] = sha256_fingerprint(v.substr(eq + 1));
        }}},
      {"--debug", {false, [](CliOptions& o, const std::string&) { o.debug = true; }}},
      {"--verbose", {false, [](CliOptions& o, const std::string&) { o.verbose = true; }}},
  };
  if (subcommand == "run") {
    t["--input"] = {true, [](CliOptions& o, const std::string& v) {
                      // Split at the first "=", so a value may itself contain "=". An empty
                      // display name is refused, an empty value is allowed, and repeated inputs
                      // are kept in order.
                      const auto eq = v.find('=');
                      if (eq == std::string::npos || eq == 0)
                        throw UsageError("--input needs \"DISPLAY NAME=VALUE\", not '" + v + "'");
                      o.inputs.emplace_back(v.substr(0, eq), v.substr(eq + 1));
                    }};
    t["--transcripts"] = {true, [](CliOptions& o, const std::string& v) {
                            o.transcripts = non_empty("--transcripts", v);
                          }};
  }
  // This chain is separate from the one above, so "run" gets both its own options and the
  // --summary and --failed-to it shares with send-file.
  if (subcommand == "run" || subcommand == "send-file") {
    t["--summary"] = {false, [](CliOptions& o, const std::string&) { o.summary = true; }};
    t["--failed-to"] = {true, [](CliOptions& o, const std::string& v) {
                          o.failed_to = non_empty("--failed-to", v);
                        }};
  } else if (subcommand == "descriptor") {
    t["--target"] = {
        true, [](CliOptions& o, const std::string& v) { o.target = non_empty("--target", v); }};
    t["--output"] = {
        true, [](CliOptions& o, const std::string& v) { o.output = non_empty("--output", v); }};
  } else if (subcommand == "explore" || subcommand == "set") {
    t["--target"] = {
        true, [](CliOptions& o, const std::string& v) { o.target = non_empty("--target", v); }};
    if (subcommand == "explore")
      t["--section"] = {
          true, [](CliOptions& o, const std::string& v) { o.section = non_empty("--section", v); }};
  } else if (subcommand == "discover") {
    t["--seconds"] = {true, [](CliOptions& o, const std::string& v) {
                        // Zero seconds is accepted.
                        o.seconds = static_cast<int>(whole_number("--seconds", v, 0, 1000000));
                      }};
    t["--no-dhcp"] = {false, [](CliOptions& o, const std::string&) { o.no_dhcp = true; }};
    t["--no-vavorezi"] = {false, [](CliOptions& o, const std::string&) { o.no_vavorezi = true; }};
    t["--share-discovery-port"] = {
        false, [](CliOptions& o, const std::string&) { o.share_discovery_port = true; }};
    t["--dhcp-port"] = {
        true, [](CliOptions& o, const std::string& v) { o.dhcp_port = port("--dhcp-port", v); }};
    t["--discovery-port"] = {true, [](CliOptions& o, const std::string& v) {
                               o.discovery_port = port("--discovery-port", v);
                             }};
    t["--discovery-reply-port"] = {true, [](CliOptions& o, const std::string& v) {
                                     o.discovery_reply_port = port("--discovery-reply-port", v);
                                   }};
    t["--broadcast"] = {
        true, [](CliOptions& o, const std::string& v) { o.broadcasts.push_back(ipv4(v)); }};
  }
  if (subcommand == "ping") {
    t["--seconds"] = {true, [](CliOptions& o, const std::string& v) {
                        o.seconds = static_cast<int>(whole_number("--seconds", v, 0, 1000000));
                      }};
    t["--log-dir"] = {
        true, [](CliOptions& o, const std::string& v) { o.log_dir = non_empty("--log-dir", v); }};
  } else if (subcommand == "serve") {
    t["--port"] = {true, [](CliOptions& o, const std::string& v) {
                     // 0 is allowed here, letting the system pick the port that serve then prints.
                     o.http_port = static_cast<std::uint16_t>(whole_number("--port", v, 0, 65535));
                   }};
  }
  return t;
}

// Positional arguments of a subcommand, checked for count and form.
void take_positionals(CliOptions& o, const std::vector<std::string>& p) {
  // Runs after every option is applied, so checks such as discover's --no-dhcp with --no-vavorezi
  // see both flags in any order.
  const std::string& sub = o.subcommand;
  auto addresses_from = [&](std::size_t first) {
    // Every address from the given index on is validated; the first bad one throws.
    for (std::size_t i = first; i < p.size(); ++i) o.ip_addresses.push_back(ipv4(p[i]));
  };
  if (sub == "run") {
    if (p.size() < 3) throw UsageError("run needs FILE, COMMAND and at least one IP address");
    o.file = p[0];
    o.command_name = p[1];
    addresses_from(2);
  } else if (sub == "single") {
    if (p.size() < 3) throw UsageError("single needs ACTION, BODY and at least one IP address");
    // The action is checked before the body, so a bad action is reported even when the JSON is bad
    // too.
    if (!is_single_command_action(p[0]))
      throw UsageError("invalid action '" + p[0] + "' (one of get, set, exec, disco)");
    o.action = p[0];
    try {
      // Parsed as ordered_json so the body's key order is kept; a parse exception becomes a
      // UsageError naming the parser's message.
      o.body = nlohmann::ordered_json::parse(p[1]);
    } catch (const std::exception& e) {
      throw UsageError(std::string("invalid JSON body: ") + e.what());
    }
    addresses_from(2);
  } else if (sub == "set") {
    if (p.size() != 3) throw UsageError("set needs IP, PATH and VALUE");
    o.ip_addresses.push_back(ipv4(p[0]));
    // Only the leading "/" is checked here; whether the descriptor holds the path is decided
    // later.
    if (!p[1].starts_with("/"))
      throw UsageError("invalid path '" + p[1] + "' (a parameter path such as /audio/volume)");
    o.path = p[1];
    o.value = p[2];
  } else if (sub == "descriptor" || sub == "sub-devices" || sub == "explore") {
    // These three subcommands take exactly one address.
    if (p.size() != 1) throw UsageError(sub + " needs exactly one IP address");
    addresses_from(0);
  } else if (sub == "send-file") {
    if (p.size() < 2) throw UsageError("send-file needs FILE and at least one IP address");
    o.file = p[0];
    addresses_from(1);
  } else if (sub == "discover") {
    // Any positional is refused, and the message names the first.
    if (!p.empty()) throw UsageError("discover takes no arguments, not '" + p[0] + "'");
    if (o.no_dhcp && o.no_vavorezi)
      throw UsageError("--no-dhcp and --no-vavorezi together leave nothing to listen for");
  } else if (sub == "ping") {
    if (p.empty()) throw UsageError("ping needs at least one IP address");
    addresses_from(0);
  } else if (sub == "serve") {
    if (p.size() != 1) throw UsageError("serve needs exactly one folder");
    o.directory = non_empty("DIR", p[0]);
  } else if (sub == "check") {
    if (p.empty()) throw UsageError("check needs at least one command file");
    // Every positional is a file; none are checked here.
    o.files = p;
  }
}

}  // namespace

std::string help_text(const std::string& subcommand) {
  // An empty subcommand gives the overview followed by the common options.
  if (subcommand.empty()) {
    std::string text = kOverview;
    text += kCommonOptions;
    return text;
  }
  auto it = subcommand_help().find(subcommand);
  // An unknown subcommand falls back to the overview rather than failing.
  if (it == subcommand_help().end()) return help_text("");
  return it->second + "\n" + kCommonOptions;
}

ParsedArgs parse_cli_args(const std::vector<std::string>& args) {
  ParsedArgs out;
  // Sets the error fields and returns a copy of out, so each "return fail(...)" ends parsing with
  // that message.
  auto fail = [&out](const std::string& text) {
    out.kind = ParsedArgs::Kind::error;
    out.text = text;
    return out;
  };
  if (args.empty()) return fail("no subcommand given" + hint(""));
  const std::string& first = args[0];
  // "help run", "--help run" and "-h run" all give run's text; an unknown name after them is an
  // error.
  if (first == "--help" || first == "-h" || first == "help") {
    const std::string about = args.size() > 1 ? args[1] : "";
    if (!about.empty() && !subcommand_help().contains(about))
      return fail("unknown subcommand '" + about + "'" + hint(""));
    out.kind = ParsedArgs::Kind::help;
    out.text = help_text(about);
    return out;
  }
  if (!subcommand_help().contains(first)) {
    // A leading dash in the first argument is reported as an option, since no subcommand starts
    // with one.
    if (first.starts_with("-")) return fail("unknown option " + first + hint(""));
    return fail("unknown subcommand '" + first + "'" + hint(""));
  }

  CliOptions& o = out.options;
  o.subcommand = first;
  const OptionTable table = options_for(first);
  std::vector<std::string> positionals;
  try {
    bool options_done = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::string& a = args[i];
      // After "--" every argument is positional, and a lone "-" always is. That is how set takes a
      // VALUE such as "-5".
      if (options_done || !a.starts_with("-") || a == "-") {
        positionals.push_back(a);
        continue;
      }
      if (a == "--") {
        options_done = true;
        continue;
      }
      // Help wins over everything after it: errors in later arguments are not reported.
      if (a == "--help" || a == "-h") {
        out.kind = ParsedArgs::Kind::help;
        out.text = help_text(first);
        return out;
      }
      std::string name = a;
      std::optional<std::string> value;
      // The "--name=value" form is split only for long options; "-x=1" is looked up whole and
      // fails as unknown.
      if (auto eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
        name = a.substr(0, eq);
        value = a.substr(eq + 1);
      }
      auto it = table.find(name);
      if (it == table.end()) return fail("unknown option " + name + " for " + first + hint(first));
      const OptionSpec& spec = it->second;
      if (!spec.takes_value) {
        if (value) return fail(name + " takes no value" + hint(first));
        spec.apply(o, "");
        continue;
      }
      if (!value) {
        // The next argument is taken as the value even when it starts with "-", so "--input -x"
        // sets input "-x".
        if (i + 1 >= args.size()) return fail(name + " needs a value" + hint(first));
        value = args[++i];
      }
      spec.apply(o, *value);
    }
    // Positionals are checked only once every option has been seen.
    take_positionals(o, positionals);
  } catch (const UsageError& e) {
    // The hint names the subcommand, so the user is pointed to its own help.
    return fail(e.what() + hint(first));
  }
  out.kind = ParsedArgs::Kind::run;
  return out;
}

}  // namespace tavrin::cli
