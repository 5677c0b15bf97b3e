// TelnetClient: one Telnet connection over TCP with a time-out on open, on every write and on
// every blocking read. Received bytes are cleaned by TelnetStream; each Telnet command the peer
// sends goes to the option handler, and with no handler nothing is ever answered.
//
// Threads: one thread may read while another writes or closes (the terminal window does that);
// reads from two threads at once are not supported. The socket is only used on an I/O thread
// shared by all connections, so a close from any thread ends a blocked read at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavrin {

// A connection failure; what() is the text a user should read ("Connection refused", ...).
class TelnetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A connect, write or read that did not finish within its time-out.
class TelnetTimeout : public TelnetError {
 public:
  TelnetTimeout() : TelnetError("timed out") {}
};

// The peer closed the connection (or it was closed here) and nothing is left to read.
class TelnetClosed : public TelnetError {
 public:
  TelnetClosed() : TelnetError("telnet connection closed") {}
};

// A write found the connection aborted or reset under it (the peer or the network tore it down).
class TelnetAborted : public TelnetError {
 public:
  using TelnetError::TelnetError;
};

// Every Telnet connection's reads and writes run on one I/O thread of the process, started with
// the first connection and kept until the process ends; this is its name.
inline constexpr const char* kSharedIoThreadName = "TelnetIo";

class TelnetClient {
 public:
  // Called on the reading thread for every command the peer sends: (client, command, option).
  using OptionHandler = std::function<void(TelnetClient&, std::uint8_t, std::uint8_t)>;

  TelnetClient();
  ~TelnetClient();
  TelnetClient(const TelnetClient&) = delete;
  TelnetClient& operator=(const TelnetClient&) = delete;

  // Resolves host and connects within timeout, which then bounds every write and every
  // blocking read. Throws TelnetTimeout or TelnetError.
  void open(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);
  void set_option_handler(OptionHandler handler);

  // Writes every byte. Throws TelnetTimeout (and closes) or TelnetError.
  void write(std::string_view bytes);

  // Data up to and including the first occurrence of expected; what follows stays for the next
  // read. When timeout passes first, whatever has arrived (possibly nothing); a timeout of zero
  // or less looks only at what has already arrived. At end of stream returns what is left, and
  // throws TelnetClosed when nothing is. More than kMaxExchangeBytes without the expected text
  // closes the connection and throws TelnetError(kReplyTooLong).
  std::string read_until(std::string_view expected, std::chrono::milliseconds timeout);
  // Everything already received, without waiting. Throws TelnetClosed at end of stream.
  std::string read_very_eager();
  // Waits up to the connection's time-out for at least one data byte and returns all data then
  // available. Throws TelnetTimeout when nothing came, TelnetClosed at end of stream.
  std::string read_some();

  // Queues bytes behind any earlier write and returns at once: for a thread that must never wait
  // on the peer. done runs once, on the I/O thread, with null when every byte went out, or the
  // error a blocking write would throw (TelnetAborted, TelnetTimeout, TelnetClosed, TelnetError).
  // A write not finished within the time-out closes the connection, after done has run.
  void write_async(std::string bytes, std::function<void(std::exception_ptr)> done);

  // Idempotent and safe from any thread; ends a blocked read with TelnetClosed.
  void close();
  // The same without waiting for the socket to be closed (which close() does, so that a job
  // never reports a finished status over an open connection).
  void close_async();
  bool is_open() const;
  std::chrono::milliseconds timeout() const;

  // The handler every part of the system installs: DO ECHO in reply to WONT ECHO, and no
  // answer to anything else (neither agreeing nor refusing).
  static void answer_wont_echo_only(TelnetClient& client, std::uint8_t command,
                                    std::uint8_t option);

 private:
  struct Impl;
  // Moves received raw bytes through the stream parser; the handler may write.
  void process_raw();
  std::shared_ptr<Impl> impl_;
};

}  // namespace tavrin
