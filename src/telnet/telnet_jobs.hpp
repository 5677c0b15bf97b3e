// TelnetJobs: the body of a Telnet worker. For one job it connects to the unit, runs the
// command's steps (send, put, read_until, wait, press, regex, branch), stores captured values in
// the unit's column attributes, reports every exchange as a debug line and ends with the status
// "Success" or the failure's text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/command_records.hpp"
#include "core/job.hpp"
#include "core/unit.hpp"

namespace tavrin {

class SignalBus;
class TelnetClient;

class TelnetJobs {
 public:
  static constexpr std::uint16_t kDefaultPort = 23;
  static constexpr std::chrono::milliseconds kDefaultTimeout{5000};
  // read_until waits this long when its step gives no whole number of seconds.
  static constexpr int kDefaultReadSeconds = 5;
  // Branches within branches deeper than this fail the job instead of recursing on.
  static constexpr int kMaxBranchDepth = 16;

  explicit TelnetJobs(SignalBus& bus, std::uint16_t port = kDefaultPort,
                      std::chrono::milliseconds timeout = kDefaultTimeout);

  // What a pool thread calls for each job (the worker-pool runner).
  void run(Job& job) { custom_command(job); }
  // Runs one job; never throws: a failure becomes the unit's status.
  void custom_command(Job& job);

  // Opens the connection with the option handler installed.
  std::unique_ptr<TelnetClient> establish_telnet(const std::string& ip_address);
  // The option handler: DO ECHO to WONT ECHO, silence to everything else.
  static void call_back(TelnetClient& client, std::uint8_t command, std::uint8_t option);

 private:
  using Response = std::optional<std::string>;

  void execute_steps(Job& job, const std::vector<Step>& steps, TelnetClient& connection,
                     Response response, int depth);
  Response process_step(Job& job, const Step& step, TelnetClient& connection,
                        const Response& response);
  void run_branch(Job& job, const Step& step, TelnetClient& connection, const Response& response,
                  int depth);
  void capture(Job& job, const Step& step, const std::string& response, TimePoint when,
               const std::string& ip);
  void refresh_unit(const UnitPtr& unit);
  void debug(Job& job, TimePoint when, const std::string& ip, std::string_view marker,
             std::string_view text);

  SignalBus& bus_;
  std::uint16_t port_;
  std::chrono::milliseconds timeout_;
};

// The whole seconds a read_until step waits: its attribute as a whole number (a JSON integer,
// or text such as "12" or " -1 "), else kDefaultReadSeconds.
long long read_until_seconds(const ordered_json& attribute);

}  // namespace tavrin
