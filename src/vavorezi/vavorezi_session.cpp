// The VAvorezi exchange primitives and line helpers.
#include "vavorezi/vavorezi_session.hpp"

#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/debug_line.hpp"
#include "core/logging.hpp"
#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "net/tcp_connection.hpp"
#include "vavorezi/codec.hpp"

namespace tavrin {

namespace {

// The request line goes out exactly as written here, braces included; the reply must be exactly
// the second string, LF included, for the upgrade to go on without a log line.
constexpr std::string_view kStartTls = "starttls {}\n";
constexpr std::string_view kStartTlsReply = "@starttls\n";

// The upgrade: request, reply check, handshake, then trust on first use of the certificate.
void upgrade_to_tls(TcpConnection& connection, TavrinUnit& unit) {
  // The request goes out on the plain connection; nothing else is sent before the handshake, so
  // the device's reply is the only line that can arrive first.
  connection.write_all(kStartTls);
  std::string reply = connection.read_until_lf();
  // A reply that differs is logged with its bytes shown as a literal, but the upgrade still goes
  // on when nothing follows its first LF.
  if (reply != kStartTlsReply) {
    log::channel("VavoreziJobs")
        ->critical("Got strange response from starttls: " + bytes_literal(reply));
    // Plaintext that follows the reply would otherwise sit in front of the handshake, where a
    // man in the middle could have put it; such a device is not spoken to over TLS.
    auto lf = reply.find('\n');
    // read_until_lf may hand back bytes received past the LF; for example "@starttls\nhi" has its
    // LF at 9 and size 12, so the connection is closed instead of handshaking.
    if (lf + 1 != reply.size()) {
      connection.close();
      throw NetError("Unexpected data after the starttls reply; the connection was closed");
    }
  }
  // From here on every read and write on the connection goes through TLS.
  connection.start_tls();
  auto fingerprint = connection.peer_certificate_sha256();
  // Without a certificate there is no fingerprint to compare or store, so the session is refused.
  if (!fingerprint) {
    connection.close();
    throw NetError("The device presented no TLS certificate");
  }
  // The check and the store run inside the unit's with_lock, so two sessions to one unit see one
  // stored fingerprint; an absent or empty fingerprint is taken as the first use and stored.
  bool trusted = unit.with_lock([&](UnitFields& f) {
    if (!f.tls_fingerprint || f.tls_fingerprint->empty()) {
      f.tls_fingerprint = *fingerprint;
      return true;
    }
    return *f.tls_fingerprint == *fingerprint;
  });
  // A stored fingerprint that differs ends the session with the kCertificateChanged text, which
  // becomes the unit's status.
  if (!trusted) {
    connection.close();
    throw NetError(std::string(kCertificateChanged));
  }
}

}  // namespace

// Private: only connect builds sessions, so every session holds a connection that already went
// through the upgrade when the unit requires TLS.
VAvoreziSession::VAvoreziSession(const VAvoreziContext& context, UnitPtr unit,
                                 std::unique_ptr<TcpConnection> connection)
    : context_(&context), unit_(std::move(unit)), connection_(std::move(connection)) {}

// Defined here rather than in the header because std::unique_ptr<TcpConnection> needs the complete
// type where it is moved or destroyed; context_ is a pointer so move assignment works.
VAvoreziSession::VAvoreziSession(VAvoreziSession&&) noexcept = default;
VAvoreziSession& VAvoreziSession::operator=(VAvoreziSession&&) noexcept = default;
VAvoreziSession::~VAvoreziSession() = default;

VAvoreziSession VAvoreziSession::connect(const VAvoreziContext& context, UnitPtr unit,
                                         std::uint16_t port, std::chrono::milliseconds timeout) {
  if (!unit) throw std::invalid_argument("connect needs a unit");
  auto connection = std::make_unique<TcpConnection>(unit->ip_address(), port, timeout);
  // A throw from the upgrade leaves the unique_ptr to destroy the connection; no session is built.
  if (unit->tls_required()) upgrade_to_tls(*connection, *unit);
  return VAvoreziSession(context, std::move(unit), std::move(connection));
}

void VAvoreziSession::send_to_unit(std::string_view command, const JobPtr& job,
                                   const std::optional<std::string>& target) {
  std::string line;
  if (target && !target->empty()) {
    // Six extra characters: "[", "][", "] " and the LF. For target "ctl-a&Amp1" and host "pc" the
    // line is "[ctl-a&Amp1][pc] get {...}" plus LF.
    line.reserve(command.size() + target->size() + context_->local_host_name.size() + 6);
    line += '[';
    line += *target;
    line += "][";
    line += context_->local_host_name;
    line += "] ";
  }
  line += command;
  line += '\n';
  connection_->write_all(line);
  // The debug line shows the line trimmed, so the LF is not part of it.
  publish_debug(job, ">>>", trim_whitespace(line));
}

std::string VAvoreziSession::receive_from_unit(const JobPtr& job) {
  // The prefix is removed before the UTF-8 check and the debug line, so both see only the payload.
  std::string reply = strip_address_prefix(read_until());
  publish_received(job, reply);
  return reply;
}

void VAvoreziSession::publish_received(const JobPtr& job, std::string_view bytes) {
  // An invalid reply throws before anything is published.
  if (!is_valid_utf8(bytes)) throw std::runtime_error("Reply is not valid UTF-8");
  publish_debug(job, "<<<", trim_whitespace(bytes));
}

std::string VAvoreziSession::read_until() {
  return connection_->read_until_lf();
}

void VAvoreziSession::write_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line += text;
  line += '\n';
  connection_->write_all(line);
}

void VAvoreziSession::publish_debug(const JobPtr& job, std::string_view marker,
                                    std::string_view text) {
  context_->bus.publish(Debug{debug_line(unit_->ip_address(), marker, text), job});
}

TcpConnection& VAvoreziSession::connection() {
  return *connection_;
}
bool VAvoreziSession::is_tls() const {
  return connection_ && connection_->is_tls();
}

void VAvoreziSession::close() {
  if (connection_) connection_->close();
}

// Example "[pc][ctl-a] x": the first "]" is at 3 with "[" at 4, the second "]" at 10 with a space
// at 11, so substr(12) gives "x"; empty names such as "[][] x" also match.
std::string strip_address_prefix(std::string_view bytes) {
  // "[" non-"]"* "][" non-"]"* "] "
  if (bytes.empty() || bytes[0] != '[') return std::string(bytes);
  auto first = bytes.find(']', 1);
  if (first == std::string_view::npos || first + 1 >= bytes.size() || bytes[first + 1] != '[')
    return std::string(bytes);
  auto second = bytes.find(']', first + 2);
  if (second == std::string_view::npos || second + 1 >= bytes.size() || bytes[second + 1] != ' ')
    return std::string(bytes);
  return std::string(bytes.substr(second + 2));
}

std::string get_time_now() {
  return format_debug_time(now_local());
}

std::string remove_all(std::string_view text, std::string_view what) {
  // Without this guard find of an empty string would hit at pos again and again and the loop would
  // never end.
  if (what.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    auto hit = text.find(what, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    // Matches do not overlap: removing "aa" from "aaa" leaves "a".
    pos = hit + what.size();
  }
  out.append(text.substr(pos));
  return out;
}

nlohmann::ordered_json parse_reply(std::string_view bytes, std::string_view marker,
                                   bool trim_first) {
  // Trimming comes before the marker removal, so whitespace left around a removed marker stays in
  // the text given to the parser.
  std::string text = remove_all(trim_first ? trim_whitespace(bytes) : bytes, marker);
  return nlohmann::ordered_json::parse(text);
}

}  // namespace tavrin
