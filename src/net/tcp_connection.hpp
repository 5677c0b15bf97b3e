// TcpConnection: one IPv4 TCP connection with a single time-out that bounds the connect, every
// send and receive, and the in-band TLS upgrade. NetError carries the text a user should read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// A network failure; what() is the platform's text ("Connection refused", "timed out", ...),
// which callers show as a unit's status.
class NetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kTimedOut = "timed out";
inline constexpr std::string_view kConnectionClosedUnexpectedly = "Connection closed unexpectedly";

class TcpConnection {
 public:
  // The IPv4 addresses of a host name, as text. Throws NetError when the name is unknown.
  using HostLookup = std::function<std::vector<std::string>(const std::string& host)>;
  // Asks the system's resolver.
  static std::vector<std::string> system_lookup(const std::string& host);

  // Resolves host (an IPv4 address or a name, through lookup) and connects, both within
  // timeout. Throws NetError on failure.
  TcpConnection(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                const HostLookup& lookup = system_lookup);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Writes every byte (over TLS once upgraded).
  void write_all(std::string_view data);
  // One receive of at most max bytes; an empty result means the peer closed the connection.
  std::string receive_some(std::size_t max);
  // Receives until the data holds an LF and returns all of it, including whatever arrived
  // after the LF in the same receive (not kept for the next read: one reply per request).
  // Each receive takes what is there, up to `chunk` bytes; large replies then cost a few
  // system calls instead of one per kilobyte.
  // A peer close before the LF throws NetError(kConnectionClosedUnexpectedly); more than
  // kMaxExchangeBytes without an LF closes the connection and throws NetError(kReplyTooLong).
  std::string read_until_lf(std::size_t chunk = 65536);

  // Runs a TLS client handshake on this connection (no certificate verification, no server
  // name). Throws NetError when bytes are already waiting on the socket before the handshake:
  // plaintext that arrived after the upgrade reply must never be taken as TLS data.
  void start_tls();
  bool is_tls() const;
  // SHA-256 of the peer's certificate as lower-case hex pairs joined by ':'
  // ("ab:01:..."); nullopt before the upgrade or when the peer sent none.
  std::optional<std::string> peer_certificate_sha256() const;

  std::chrono::milliseconds timeout() const;
  void set_timeout(std::chrono::milliseconds timeout);
  bool is_open() const;
  // Idempotent; after a failure the connection is closed already.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin
