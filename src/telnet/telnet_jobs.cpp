// TelnetJobs: running the steps of a Telnet command on one unit.
#include "telnet/telnet_jobs.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <thread>

#include "core/debug_line.hpp"
#include "core/logging.hpp"
#include "core/pcre_regex.hpp"
#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "core/text_util.hpp"
#include "net/telnet_client.hpp"
#include "telnet/telnet_text.hpp"

namespace tavrin {

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static auto channel = log::channel("TelnetJobs");
  return channel;
}

// A JSON integer is used directly and a string goes through parse_whole_number. Every other JSON
// type gives nullopt.
std::optional<long long> whole_number(const ordered_json& j) {
  if (j.is_number_integer()) return j.get<long long>();
  if (j.is_string()) return parse_whole_number(j.get_ref<const std::string&>());
  return std::nullopt;
}

// Python-like text of the captured groups for the log: {'ip': '10.1.2.3', 'mask': None}.
std::string describe_groups(const RegexMatch& match) {
  std::string out = "{";
  for (const auto& [name, value] : match.groups) {
    // A size above 1 means at least one pair already follows the opening brace, so a separator is
    // needed.
    if (out.size() > 1) out += ", ";
    out += '\'';
    out += name;
    out += "': ";
    if (value) {
      out += '\'';
      out += escape_control_characters(*value);
      out += '\'';
    } else {
      out += "None";
    }
  }
  return out + "}";
}

}  // namespace

long long read_until_seconds(const ordered_json& attribute) {
  const auto value = whole_number(attribute);
  // A missing or non-whole attribute falls back to kDefaultReadSeconds; otherwise the value is
  // passed through cap_seconds. A negative result is raised to 0 by the read_until step.
  if (!value) return TelnetJobs::kDefaultReadSeconds;
  return cap_seconds(*value);
}

TelnetJobs::TelnetJobs(SignalBus& bus, std::uint16_t port, std::chrono::milliseconds timeout)
    : bus_(bus), port_(port), timeout_(timeout) {}

void TelnetJobs::refresh_unit(const UnitPtr& unit) {
  bus_.publish(RefreshUnit{unit});
}

void TelnetJobs::debug(Job& job, TimePoint when, const std::string& ip, std::string_view marker,
                       std::string_view text) {
  // weak_from_this().lock() yields an empty pointer when the job is not owned by a shared_ptr, so
  // the debug line then carries no job.
  bus_.publish(Debug{debug_line(when, ip, marker, text), job.weak_from_this().lock()});
}

void TelnetJobs::call_back(TelnetClient& client, std::uint8_t command, std::uint8_t option) {
  TelnetClient::answer_wont_echo_only(client, command, option);
}

std::unique_ptr<TelnetClient> TelnetJobs::establish_telnet(const std::string& ip_address) {
  auto client = std::make_unique<TelnetClient>();
  // The handler is set before open, so it is in place for any negotiation from the start of the
  // connection.
  client->set_option_handler(&TelnetJobs::call_back);
  client->open(ip_address, port_, timeout_);
  return client;
}

void TelnetJobs::custom_command(Job& job) {
  // A job lacking a command or a unit is skipped without any status change.
  if (!job.command || !job.unit) return;
  const UnitPtr unit = job.unit;
  unit->set_status("Connecting");
  refresh_unit(unit);
  std::unique_ptr<TelnetClient> connection;
  // Any std::exception from connecting or from a step ends the job. The connection is closed if it
  // exists, and the message becomes the unit's status instead of propagating.
  try {
    connection = establish_telnet(unit->ip_address());
    // The steps start with no response at depth 0.
    execute_steps(job, job.command->steps, *connection, std::nullopt, 0);
    connection->close();
    unit->set_status("Success");
    refresh_unit(unit);
  } catch (const std::exception& e) {
    if (connection) connection->close();
    unit->set_status(e.what());
    refresh_unit(unit);
    logger()->critical("Configure had an error: {}", e.what());
  }
}

void TelnetJobs::execute_steps(Job& job, const std::vector<Step>& steps, TelnetClient& connection,
                               Response response, int depth) {
  for (const Step& step : steps) {
    // Every step other than a branch replaces response with its return value. So a send, wait or
    // press leaves nullopt for a following regex step.
    if (step.action && *step.action == "branch") {
      // The chosen steps work on their own; the response from before the branch goes on.
      run_branch(job, step, connection, response, depth);
    } else {
      response = process_step(job, step, connection, response);
    }
  }
}

void TelnetJobs::run_branch(Job& job, const Step& step, TelnetClient& connection,
                            const Response& response, int depth) {
  const TimePoint when = now_local();
  const std::string ip = job.unit->ip_address();
  // Depth grows by one per nested branch, so a branch reached at depth 16 throws before any choice
  // is looked at.
  if (depth >= kMaxBranchDepth)
    throw std::runtime_error("Branches are nested more than " + std::to_string(kMaxBranchDepth) +
                             " deep");
  // Without a branch description the field is empty, and the lookup below is made with the empty
  // name.
  const std::string field = step.branch ? step.branch->user_input_field : std::string();
  // The unit's own attribute wins; the value typed at dispatch is the fallback.
  std::string value;
  if (auto attribute = job.unit->attribute(field)) {
    // A non-string attribute is compared by its JSON text; for example, the number 5 becomes "5".
    value = attribute->is_string() ? attribute->get<std::string>() : attribute->dump();
  } else if (step.stored_value) {
    value = *step.stored_value;
  }
  debug(job, when, ip, marker::kNote,
        "Branching on " + field + ": " + escape_control_characters(value));

  // Every choice is first checked for an exact match. Only when none matches is the first choice
  // with an empty or "*" user_choice taken as the default.
  const Choice* chosen = nullptr;
  if (step.branch) {
    for (const Choice& choice : step.branch->choices)
      if (choice.user_choice == value) {
        chosen = &choice;
        break;
      }
    if (!chosen)
      for (const Choice& choice : step.branch->choices)
        if (choice.user_choice.empty() || choice.user_choice == "*") {
          chosen = &choice;
          break;
        }
  }
  if (!chosen) throw std::runtime_error("No branch choice matches " + value);
  // A chosen choice without a command runs nothing and is not an error.
  if (chosen->command) execute_steps(job, chosen->command->steps, connection, response, depth + 1);
}

TelnetJobs::Response TelnetJobs::process_step(Job& job, const Step& step, TelnetClient& connection,
                                              const Response& response) {
  const TimePoint when = now_local();
  const std::string ip = job.unit->ip_address();
  // A missing or unknown action falls through to the final return, which clears the response.
  const std::string action = step.action.value_or("");

  if (action == "send" || action == "put") {
    const std::string text =
        action == "send" ? step.command_text() : step.stored_value.value_or(std::string());
    debug(job, when, ip, marker::kSent, escape_control_characters(text));
    logger()->debug("Sending: {}", escape_control_characters(text));
    connection.write(step.add_cr ? text + "\r" : text);
    return std::nullopt;
  }

  if (action == "read_until") {
    const std::string expected = step.command_text();
    debug(job, when, ip, marker::kNote, "read_until: " + escape_control_characters(expected));
    const long long seconds = read_until_seconds(step.attribute);
    const std::string received =
        connection.read_until(expected, std::chrono::seconds(std::max(seconds, 0LL)));
    logger()->debug("Read until: {}", escape_control_characters(received));
    // check_utf8 throws Utf8Error on bytes that are not UTF-8, which fails the job through
    // custom_command's catch.
    std::string text = check_utf8(received);
    // The read is accepted only when the decoded text contains expected. Otherwise a failed debug
    // line is published and the step throws.
    if (text.find(expected) != std::string::npos) {
      debug(job, when, ip, marker::kReceived, escape_control_characters(text));
      return text;
    }
    debug(job, when, ip, marker::kFailed,
          "\rread_until:\r " + expected + "\rbut got:\r " + escape_control_characters(text));
    throw std::runtime_error("Check Debug! Did not find read_until: " + expected);
  }

  if (action == "wait") {
    const std::string seconds_text = step.command_text();
    debug(job, when, ip, marker::kNote, "Waiting " + seconds_text + " seconds, as requested");
    logger()->debug("Waiting {} seconds, as requested", seconds_text);
    // Both the integer 3 and the text "3" work here. The sleep is capped at kMaxWaitSeconds.
    const auto seconds = whole_number(step.command);
    if (!seconds) throw std::runtime_error("Not a whole number of seconds: '" + seconds_text + "'");
    if (*seconds < 0) throw std::runtime_error("sleep length must be non-negative");
    std::this_thread::sleep_for(std::chrono::seconds(std::min(*seconds, kMaxWaitSeconds)));
    return std::nullopt;
  }

  if (action == "press") {
    const std::string key = step.command_text();
    // Only "enter" is known; any other key is logged and skipped, and the job goes on.
    if (key == "enter") {
      debug(job, when, ip, marker::kNote, "Pressing: enter");
      logger()->debug("Pressing: enter");
      connection.write("\r");
    } else {
      debug(job, when, ip, marker::kNote, "I don't know how to press " + key);
      logger()->critical("I don't know how to press {}", key);
    }
    return std::nullopt;
  }

  if (action == "regex") {
    // A regex with no response is logged and passed over rather than failing the job.
    if (!response) {
      logger()->critical("Trying to REGEX with None as the response..");
      return response;
    }
    capture(job, step, *response, when, ip);
    return response;
  }

  return std::nullopt;
}

void TelnetJobs::capture(Job& job, const Step& step, const std::string& response, TimePoint when,
                         const std::string& ip) {
  for (const Regex& regex : step.regex) {
    const std::string pattern = regex.pattern.value_or("");
    debug(job, when, ip, marker::kNote, "Searching response with regex: " + pattern);
    logger()->debug("Regex: {}", pattern);
    // The debug line above, showing an empty pattern, is published before this check throws.
    if (!regex.pattern) throw RegexError("The regex step has a pattern of null");
    const PcreRegex compiled(pattern);
    for (const RegexMatch& match : compiled.find_all(response)) {
      logger()->debug("Match: {}", describe_groups(match));
      for (const auto& [group, text] : match.groups) {
        // A group that took no part in the match captures the empty text.
        const std::string value(text ? trim_whitespace(*text) : std::string_view());
        debug(job, when, ip, marker::kNote, "Setting " + group + " to " + value);
        for (const Column& column : job.command->columns)
          if (column.attribute_text() == group)
            job.unit->set_attribute(convert_title_to_attribute(column.title_text()), value);
      }
    }
  }
}

}  // namespace tavrin
