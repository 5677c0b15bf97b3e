// Reading the system ping program: which program and arguments run for an address, and what
// one line of its output means. Windows' ping is read in its English wording; on other systems
// iputils ping is run with -O, so an echo left unanswered still prints a line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

enum class PingProgram { windows, iputils };

// The ping program of the system this was built for.
constexpr PingProgram kSystemPingProgram =
#ifdef _WIN32
    PingProgram::windows;
#else
    PingProgram::iputils;
#endif

// Arguments after the program name "ping" for pinging ip_address until stopped.
std::vector<std::string> ping_arguments(PingProgram program, const std::string& ip_address);

// An address the ping program is not started for: empty, or one that would be read as an
// option.
bool unpingable_address(const std::string& ip_address);

struct PingLineResult {
  std::string ms_delay;  // the echo time as text, or "N/A" for a failure
  bool success = false;
  std::string success_text() const { return success ? "Yes" : "No"; }
};

// One output line (trailing white space, CR LF included, is ignored): nullopt when the line
// gives no result (short lines, the header, the summary), else a success or a failure.
std::optional<PingLineResult> classify_ping_line(PingProgram program, std::string_view line);

}  // namespace tavrin
