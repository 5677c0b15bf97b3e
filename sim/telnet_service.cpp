// Telnet service of the simulator.
#include "telnet_service.hpp"

#include <algorithm>
#include <fstream>

#include "simulator.hpp"

namespace tavrin::sim {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

// Walks the bytes through a small state machine kept in state_, so a Telnet command split across
// two reads is still removed; for example "a", 255, 251, 1, "b" yields "ab", because WILL moves to
// the option state and the option byte that follows is dropped.
std::string TelnetInput::feed(std::string_view bytes) {
  constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;
  std::string data;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::data:
        if (c == kIac) {
          state_ = State::iac;
        } else {
          data += ch;
        }
        break;
      case State::iac:
        if (c == kIac) {
          data += ch;
          state_ = State::data;
        } else if (c == kSb) {
          state_ = State::subneg;
        } else if (c >= kWill && c <= kDont) {
          state_ = State::option;
        } else {
          state_ = State::data;  // two-byte command
        }
        break;
      case State::option:
        state_ = State::data;
        break;
      // Subnegotiation bytes are dropped until IAC followed by SE; an IAC followed by any other
      // byte stays inside the subnegotiation.
      case State::subneg:
        if (c == kIac) state_ = State::subneg_iac;
        break;
      case State::subneg_iac:
        state_ = c == kSe ? State::data : State::subneg;
        break;
    }
  }
  return data;
}

namespace {

// Returns at once for a zero or negative delay, so an unset latency adds no timer; otherwise it
// waits on a timer bound to the socket's executor.
awaitable<void> pause(tcp::socket& socket, int ms) {
  if (ms <= 0) co_return;
  asio::steady_timer timer(socket.get_executor(), std::chrono::milliseconds(ms));
  co_await timer.async_wait(use_awaitable);
}

// The reply with "{arg}" and "{<variable>}" replaced; other braces stay as they are.
std::string fill_in(const std::string& reply, const std::string& arg,
                    const std::map<std::string, std::string>& vars) {
  // Copies the text up to each "{", then the variable's value, or the braces unchanged when the
  // name is unknown; with vars {host: ctrl-1}, "Host {host} {x}" becomes "Host ctrl-1 {x}". A "{"
  // with no later "}" ends the scan, and the rest is copied as it is.
  std::string out;
  std::size_t from = 0;
  for (;;) {
    std::size_t open = reply.find('{', from);
    std::size_t close = open == std::string::npos ? open : reply.find('}', open);
    if (close == std::string::npos) break;
    const std::string name = reply.substr(open + 1, close - open - 1);
    out += reply.substr(from, open - from);
    if (name == "arg") {
      out += arg;
    } else if (auto v = vars.find(name); v != vars.end()) {
      out += v->second;
    } else {
      out += reply.substr(open, close - open + 1);
    }
    from = close + 1;
  }
  return out + reply.substr(from);
}

constexpr const char* kTelnetGarbageReply = "\x16\x03 garbage \xfe\xc0{not text\r\n";

}  // namespace

// Sends the greeting, banner and prompt, then reads until the client goes away or a reply hangs
// up; read and write errors, end of file included, come out of use_awaitable as std::system_error
// and end the session quietly.
awaitable<void> serve_telnet(tcp::socket socket, SimDevice& device, Simulator& sim) {
  const TelnetConfig& cfg = device.config.telnet;
  // The pre-increment numbers each device's connections 1, 2, 3 and so on, so every connection
  // gets its own record file.
  auto record = sim.open_record(device.hostname(), "telnet", ++device.telnet_connections);
  try {
    // Disables Nagle's algorithm, so single echoed characters and prompts go out at once.
    socket.set_option(tcp::no_delay(true));
    std::string greeting(reinterpret_cast<const char*>(kTelnetGreeting), sizeof kTelnetGreeting);
    greeting += cfg.banner + cfg.prompt;
    co_await asio::async_write(socket, asio::buffer(greeting), use_awaitable);

    TelnetInput input;
    std::string line;
    // Kept across reads, so a CR that ends one chunk and an LF that starts the next still make a
    // single line end.
    bool after_cr = false;
    std::array<char, 4096> chunk{};
    for (;;) {
      std::size_t n = co_await socket.async_read_some(asio::buffer(chunk), use_awaitable);
      // Raw bytes are recorded before Telnet commands are stripped, and flushed per chunk, so the
      // file holds everything received even when the session ends abruptly.
      if (record && record->is_open()) {
        record->write(chunk.data(), static_cast<std::streamsize>(n));
        record->flush();
      }
      std::string echo;
      std::string data = input.feed(std::string_view(chunk.data(), n));
      for (char ch : data) {
        // CR LF and CR NUL are one line end; a bare CR or a bare LF ends a line too.
        if (after_cr && (ch == '\n' || ch == '\0')) {
          after_cr = false;
          continue;
        }
        after_cr = ch == '\r';
        if (ch == '\r' || ch == '\n') {
          if (cfg.echo) echo += "\r\n";
          // Pending echo goes out before the answer, so the client sees its typed text and the
          // line end ahead of the reply.
          if (!echo.empty()) co_await asio::async_write(socket, asio::buffer(echo), use_awaitable);
          echo.clear();
          if (sim.options().verbose) sim.trace(device.hostname(), "telnet <<<", line);
          std::string answer;
          bool hang_up = false;
          // An exact command wins before any prefix entry is tried. A line equal to a prefix
          // command matches it in this first search, with an empty argument, while the second
          // search needs at least one byte after the command.
          auto match = std::find_if(cfg.replies.begin(), cfg.replies.end(),
                                    [&](const TelnetReply& r) { return r.command == line; });
          if (match == cfg.replies.end())
            match = std::find_if(cfg.replies.begin(), cfg.replies.end(), [&](const TelnetReply& r) {
              return r.prefix && line.size() > r.command.size() && line.starts_with(r.command);
            });
          if (match != cfg.replies.end()) {
            std::string arg;
            if (match->prefix) {
              arg = line.substr(std::min(line.size(), match->command.size()));
              // Variables are set before fill_in, so the reply can already show the value just
              // given; they live on the device, so later sessions see them too.
              for (const auto& name : match->sets) device.telnet_vars[name] = arg;
            }
            answer = fill_in(match->reply, arg, device.telnet_vars);
            hang_up = match->close;
          } else if (!line.empty()) {
            // An unmatched empty line gets no text, only the prompt added below.
            answer = cfg.unknown_reply;
          }
          // An empty line only brings the prompt back; faults hit answers to commands.
          const bool blank = line.empty();
          line.clear();
          // The latency applies to every line end, blank lines included.
          co_await pause(socket, device.config.faults.latency_ms);
          // A reply that hangs up gets no prompt.
          if (!hang_up) answer += cfg.prompt;
          switch (blank ? FaultAction::none : fault_for(device, "telnet")) {
            case FaultAction::never_answer:
              // The line is already cleared and the session stays open, so the client gets no
              // answer, not even a prompt, and its typing goes on.
              continue;
            case FaultAction::close_mid_line:
              // Cuts the answer, prompt included, to half its bytes rounded down (11 bytes send
              // 5), then hangs up.
              answer.resize(answer.size() / 2);
              hang_up = true;
              break;
            case FaultAction::garbage:
              // Not the VAvorezi garbage: its 0xFF bytes would be read as Telnet commands and
              // dropped by the client. This one stays bytes that are not UTF-8, and the prompt
              // follows, so a client that waits for it gets the garbage.
              answer = std::string(kTelnetGarbageReply) + (hang_up ? "" : cfg.prompt);
              break;
            case FaultAction::none:
              break;
          }
          co_await asio::async_write(socket, asio::buffer(answer), use_awaitable);
          if (hang_up) {
            asio::error_code ignored;
            // Shutdown errors are ignored because the peer may already be gone; returning ends the
            // session, and the socket closes with the coroutine.
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            co_return;
          }
        } else if (ch == '\b' || ch == '\x7f') {
          // Backspace or DEL removes the last typed byte and, with echo on, sends back-space-back
          // to blank it on the client's screen; on an empty line it does nothing.
          if (!line.empty()) {
            line.pop_back();
            if (cfg.echo) echo += "\b \b";
          }
        } else if (ch != '\0') {
          line += ch;
          if (cfg.echo) echo += ch;
        }
      }
      // Echo for the chunk is sent once the chunk is processed, so typed characters show without
      // waiting for a line end.
      if (!echo.empty()) co_await asio::async_write(socket, asio::buffer(echo), use_awaitable);
    }
  } catch (const std::system_error&) {
    // The client went away.
  }
}

}  // namespace tavrin::sim
