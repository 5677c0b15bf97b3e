// DHCP request listener: socket set-up, the polling receive loop and the datagram decoder.
#include "discovery/dhcp_listener.hpp"

#include <chrono>

#include "core/logging.hpp"
#include "core/signals.hpp"
#include "discovery/discovery_socket.hpp"

namespace tavrin {

namespace {

using namespace std::chrono_literals;
// Room for a burst of requests from devices powering up together.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

// BOOTP options begin after the 236-byte fixed header and the 4-byte magic cookie; decode expects
// the message type option in the first three bytes there.
constexpr std::size_t kOptionsStart = 240;  // option 53 must sit right after the magic cookie
// Pad and End are single bytes with no length byte; host name and requested IP address are the two
// options decode keeps.
constexpr unsigned char kOptionPad = 0, kOptionEnd = 255, kOptionHostName = 12,
                        kOptionRequestedIp = 50;

// Each byte is taken as the code point of the same value: 0xE9 becomes 0xC3 0xA9, and the reserve
// covers the worst case of two bytes per input byte.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string dotted_bytes(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back('.');
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return out;
}

// Lowercase hex pairs joined by ':', e.g. byte 0x9F gives "9f".
std::string mac_text(std::string_view six) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < six.size(); ++i) {
    auto b = static_cast<unsigned char>(six[i]);
    if (i) out.push_back(':');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

// Printable form of a datagram for the debug log.
std::string escaped(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // The backslash itself is escaped so the printed form stays unambiguous; byte 0x0A prints as
    // \x0a.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace

DHCPListener::OptionData DHCPListener::get_data(std::string_view options) {
  // A code byte with nothing after it cannot be read; decode never passes an empty view, the 0
  // there only covers that case.
  if (options.size() < 2)
    throw DHCPParseError(
        "option " + std::to_string(static_cast<unsigned char>(options.empty() ? 0 : options[0])) +
        " has no length byte");
  std::size_t length = static_cast<unsigned char>(options[1]);
  std::string_view after = options.substr(2);
  // The length is clamped to the bytes left: length 10 with 4 bytes remaining gives 4 data bytes
  // and an empty rest, not an error.
  std::size_t taken = std::min(length, after.size());
  return {after.substr(0, taken), after.substr(taken)};
}

DHCPData DHCPListener::decode(std::string_view msg, std::string* parse_error) {
  DHCPData out;
  // At least 243 bytes, and bytes 240..242 must be option 53 with length 1 and value 3
  // (DHCPREQUEST); anything else returns all three members empty.
  if (msg.size() < kOptionsStart + 3 || static_cast<unsigned char>(msg[240]) != 0x35 ||
      static_cast<unsigned char>(msg[241]) != 0x01 || static_cast<unsigned char>(msg[242]) != 0x03)
    return out;
  // chaddr starts at offset 28 of the header; only its first six bytes are read.
  out.mac_address = mac_text(msg.substr(28, 6));

  std::string_view options = msg.substr(kOptionsStart + 3);
  try {
    while (!options.empty()) {
      const auto code = static_cast<unsigned char>(options[0]);
      if (code == kOptionEnd) break;
      if (code == kOptionPad) {
        options.remove_prefix(1);
        continue;
      }
      auto [data, rest] = get_data(options);
      // A repeated option overwrites the earlier value, so the last occurrence wins.
      if (code == kOptionRequestedIp) out.ip_address = dotted_bytes(data);
      if (code == kOptionHostName) out.hostname = latin1_to_utf8(data);
      options = rest;
    }
  } catch (const DHCPParseError& e) {
    if (parse_error) *parse_error = e.what();
    // On a parse error the whole result is emptied, MAC included, so the caller finds no address
    // and drops the datagram.
    return {};
  }
  return out;
}

DHCPListener::DHCPListener(SignalBus& bus, std::string bind_address, std::uint16_t port)
    : bus_(bus), bind_address_(std::move(bind_address)), port_(port) {
  shutdown_sub_ = bus_.subscribe<Shutdown>([this](const Shutdown&) { shutdown_signal(); });
}

DHCPListener::~DHCPListener() {
  // The subscription goes first so no Shutdown callback can reach this object while it is being
  // torn down; then the flag stops the loop and the join waits for it.
  shutdown_sub_.reset();
  shutdown_signal();
  if (thread_.joinable()) thread_.join();
}

void DHCPListener::start() {
  // A second start does nothing while a thread is joinable, even one that has already finished its
  // run.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void DHCPListener::shutdown_signal() {
  shutdown_ = true;
}

std::optional<std::uint16_t> DHCPListener::wait_until_listening(std::chrono::milliseconds timeout) {
  return setup_.wait(timeout);
}

void DHCPListener::run() {
  auto log = log::channel("DHCPListener");
  std::unique_ptr<DiscoverySocket> sock;
  std::uint16_t bound = 0;
  try {
    // Reuse, bind, non-blocking: in this order, and any failure means no listening this run.
    sock = std::make_unique<DiscoverySocket>();
    sock->set_reuse_address(true);
    sock->bind(bind_address_, port_);
    sock->set_non_blocking(true);
    bound = sock->local_port();
  } catch (const std::exception& e) {
    // Every set-up failure is reported as "Socket in use", with the exception text beside it.
    bus_.publish(DHCPListenerStatus{this, {{"Error", "Socket in use"}}, e.what()});
    // Reported before waiters are released, so whoever waited sees the report too.
    setup_.failed();
    finished_ = true;
    return;
  }
  try {
    // A refused buffer size is only logged; listening goes on with the system's buffer.
    sock->set_receive_buffer(kReceiveBufferBytes);
  } catch (const std::exception& e) {
    log->debug("Receive buffer left as it was: {}", e.what());
  }
  // Waiters get the port the socket actually bound, which differs from port_ when port_ is 0.
  setup_.listening(bound);

  receive_until_stopped(
      *sock, kMaxDatagram, shutdown_,
      [&](const std::string& error) { log->critical("Error listening: {}", error); },
      [&](DiscoverySocket::Received& r) {
        // The escaped copy of the datagram is only built when debug lines will be written.
        if (log->should_log(spdlog::level::debug))
          log->debug("Got a message {} from {}", escaped(r.data), r.sender);
        std::string parse_error;
        DHCPData d = decode(r.data, &parse_error);
        // After a parse error d is empty, so the datagram also ends at the no-address check below.
        if (!parse_error.empty()) log->critical("Error parsing DHCP packet: {}", parse_error);
        if (d.ip_address.empty()) {
          log->debug("No ip in this dhcp....");
          return;
        }
        // Checked again after decoding, so a Shutdown that arrives mid-datagram stops anything
        // further being published.
        if (shutdown_) return;
        log->debug("Sending unit info to main thread: {} {} {}", d.hostname, d.mac_address,
                   d.ip_address);
        bus_.publish(
            IncomingDHCP{std::move(d.hostname), std::move(d.mac_address), std::move(d.ip_address)});
      });
  finished_ = true;
}

}  // namespace tavrin
