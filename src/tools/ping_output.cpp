// The two ping programs' output. Windows: a reply line ends in "TTL=n" and carries "time=12ms"
// or "time<1ms" before it; "Request timed out." and lines ending in "unreachable." are
// failures. iputils: "64 bytes from ...: icmp_seq=1 ttl=64 time=0.045 ms" is a reply, the
// "PING" header and the statistics block at the end give nothing, and everything else of some
// length ("no answer yet for icmp_seq=3", "From ... Destination Host Unreachable") is a failure.
#include "tools/ping_output.hpp"

#include <cctype>

namespace tavrin {

namespace {

constexpr std::size_t kShortestResultLine = 10;

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

PingLineResult failure() {
  return {"N/A", false};
}

std::optional<PingLineResult> windows_line(std::string_view line) {
  if (line.substr(0, 7) == "Pinging") return std::nullopt;
  const auto w = words(line);
  if (w.empty()) return failure();
  if (w.back() == "unreachable." || line == "Request timed out.") return failure();
  if (w.back().substr(0, 3) == "TTL" && w.size() >= 2) {
    std::string digits;
    for (char c : w[w.size() - 2])
      if (c >= '0' && c <= '9') digits += c;
    return PingLineResult{digits, true};
  }
  return failure();
}

std::optional<PingLineResult> iputils_line(std::string_view line) {
  if (line.substr(0, 5) == "PING ") return std::nullopt;
  // The statistics printed when ping ends.
  if (line.substr(0, 4) == "--- " || line.substr(0, 4) == "rtt " ||
      line.find(" packets transmitted, ") != std::string_view::npos)
    return std::nullopt;
  if (line.find(" bytes from ") != std::string_view::npos) {
    for (std::string_view w : words(line)) {
      if (w.substr(0, 5) == "time=" && w.size() > 5)
        return PingLineResult{std::string(w.substr(5)), true};
    }
  }
  return failure();
}

}  // namespace

std::vector<std::string> ping_arguments(PingProgram program, const std::string& ip_address) {
  // Windows' -t pings until stopped; iputils does that by default and reads -t as the TTL.
  if (program == PingProgram::windows) return {ip_address, "-t"};
  return {"-O", "-n", ip_address};
}

bool unpingable_address(const std::string& ip_address) {
  return ip_address.empty() || ip_address.front() == '-' || ip_address.front() == '/';
}

std::optional<PingLineResult> classify_ping_line(PingProgram program, std::string_view line) {
  line = trim_right(line);
  if (line.size() < kShortestResultLine) return std::nullopt;
  return program == PingProgram::windows ? windows_line(line) : iputils_line(line);
}

}  // namespace tavrin
