// VAvoreziSession: one connection to one unit with the exchange primitives every VAvorezi job
// uses (connect with the TLS upgrade, send_to_unit, receive_from_unit, read_until), and the
// free helpers for the line format (address prefix, reply parsing, debug time stamp).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/job.hpp"
#include "core/text_util.hpp"
#include "core/unit.hpp"

namespace tavrin {

class SignalBus;
class TcpConnection;

inline constexpr std::uint16_t kVAvoreziPort = 4197;
inline constexpr std::chrono::seconds kVAvoreziTimeout{5};

inline constexpr std::string_view kCertificateChanged =
    "TLS certificate of this device has changed; delete the unit and add it again to trust the "
    "new certificate";

// What a session needs from its surroundings: where debug lines go and the name this computer
// signs addressed lines with. Sessions keep a reference: the context must outlive them.
struct VAvoreziContext {
  SignalBus& bus;
  std::string local_host_name;
};

class VAvoreziSession {
 public:
  // Opens a connection to the unit's ip_address. When the unit requires TLS, the connection
  // starts with "starttls {}" and a TLS handshake; the first TLS session stores the device
  // certificate's fingerprint in the unit, later sessions must present the same certificate.
  // Throws NetError (connect, time-out, TLS failures, changed certificate).
  static VAvoreziSession connect(const VAvoreziContext& context, UnitPtr unit,
                                 std::uint16_t port = kVAvoreziPort,
                                 std::chrono::milliseconds timeout = kVAvoreziTimeout);

  VAvoreziSession(VAvoreziSession&&) noexcept;
  VAvoreziSession& operator=(VAvoreziSession&&) noexcept;
  ~VAvoreziSession();

  // Sends command + LF, addressed with "[target][host] " when target is given and not empty;
  // publishes the ">>>" debug line.
  void send_to_unit(std::string_view command, const JobPtr& job,
                    const std::optional<std::string>& target = std::nullopt);
  // Reads one reply, removes its address prefix, publishes the "<<<" debug line and returns the
  // bytes. Throws on a peer close, a time-out or a reply that is not UTF-8.
  std::string receive_from_unit(const JobPtr& job);
  // Raw bytes up to and including the first LF, plus whatever came with it.
  std::string read_until();
  // Writes one line (text + LF) without prefix or debug line.
  void write_line(std::string_view text);
  // Publishes "{time} {ip} <<< {text trimmed}" for bytes received outside receive_from_unit.
  void publish_received(const JobPtr& job, std::string_view bytes);

  TcpConnection& connection();
  const UnitPtr& unit() const { return unit_; }
  const VAvoreziContext& context() const { return *context_; }
  bool is_tls() const;
  void close();

 private:
  VAvoreziSession(const VAvoreziContext& context, UnitPtr unit,
                  std::unique_ptr<TcpConnection> connection);
  void publish_debug(const JobPtr& job, std::string_view marker, std::string_view text);

  const VAvoreziContext* context_;
  UnitPtr unit_;
  std::unique_ptr<TcpConnection> connection_;
};

// Removes a leading "[target][source] " once; anything else comes back unchanged.
std::string strip_address_prefix(std::string_view bytes);
// Local time as HH:MM:SS:mmm.
std::string get_time_now();
// Removes every occurrence of marker (after trimming when trim_first) and parses the rest as
// JSON. Throws nlohmann::json::exception on text that is not JSON (or not UTF-8).
nlohmann::ordered_json parse_reply(std::string_view bytes, std::string_view marker,
                                   bool trim_first);
// Every occurrence of what replaced by nothing, left to right.
std::string remove_all(std::string_view text, std::string_view what);

}  // namespace tavrin
