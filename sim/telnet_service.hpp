// The Telnet side of a simulated device: option offers at connect, a login-less prompt,
// echo, and scripted command -> reply pairs.
#pragma once

#include <string>

#include <asio.hpp>

namespace tavrin::sim {

class Simulator;
struct SimDevice;

// What the device sends first on every Telnet connection: IAC WONT ECHO, IAC DO TERMINAL-TYPE.
inline constexpr unsigned char kTelnetGreeting[] = {255, 252, 1, 255, 253, 24};

asio::awaitable<void> serve_telnet(asio::ip::tcp::socket socket, SimDevice& device, Simulator& sim);

// Separates typed data from Telnet commands in what a client sends.
class TelnetInput {
 public:
  // Feeds received bytes; returns the data bytes among them (IAC IAC becomes one 0xFF).
  std::string feed(std::string_view bytes);

 private:
  enum class State { data, iac, option, subneg, subneg_iac };
  State state_ = State::data;
};

}  // namespace tavrin::sim
