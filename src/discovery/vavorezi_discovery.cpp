// VAvorezi discovery: the sending loop, the listening loop and the answer parser.
#include "discovery/vavorezi_discovery.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "core/logging.hpp"
#include "core/network_parse.hpp"
#include "discovery/discovery_socket.hpp"

namespace tavrin {

namespace {

using namespace std::chrono_literals;
// Room for a burst of requests from devices powering up together.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
constexpr std::string_view kAnswerMarker = "@disco ";

std::string member_text(const nlohmann::ordered_json& v) {
  return v.is_string() ? v.get<std::string>()
                       : v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string VAvoreziDiscovery::discovery_request(std::uint16_t reply_port) {
  return "disco {\"replyport\":" + std::to_string(reply_port) +
         ",\"params\":[\"ip\",\"name\",\"mac\"]}";
}

std::optional<DiscoveredVAvoreziDevice> VAvoreziDiscovery::parse_answer(std::string_view datagram) {
  if (datagram.find(kAnswerMarker) == std::string_view::npos) return std::nullopt;
  std::string rest;
  rest.reserve(datagram.size());
  for (std::size_t pos = 0;;) {
    auto hit = datagram.find(kAnswerMarker, pos);
    if (hit == std::string_view::npos) {
      rest.append(datagram.substr(pos));
      break;
    }
    rest.append(datagram.substr(pos, hit - pos));
    pos = hit + kAnswerMarker.size();
  }
  auto doc = nlohmann::ordered_json::parse(rest, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto name = doc.find("name"), mac = doc.find("mac"), ip = doc.find("ip");
  if (name == doc.end() || mac == doc.end() || ip == doc.end()) return std::nullopt;
  return DiscoveredVAvoreziDevice{member_text(*name), member_text(*mac), member_text(*ip)};
}

std::vector<std::string> VAvoreziDiscovery::broadcast_addresses(
    const std::vector<Ipv4Interface>& table) {
  std::vector<std::string> out;
  for (const auto& entry : table) {
    if (entry.netmask.empty()) continue;
    auto address = parse_ipv4(entry.address);
    auto mask = parse_ipv4(entry.netmask);
    if (!address || !mask || *mask == 0) continue;
    out.push_back(format_ipv4(*address | ~*mask));
  }
  return out;
}

std::vector<std::string> VAvoreziDiscovery::get_broadcast_addresses() {
  return broadcast_addresses(ipv4_interfaces());
}

VAvoreziDiscovery::VAvoreziDiscovery(SignalBus& bus, bool be_nice_to_verodudar_ivuziza)
    : VAvoreziDiscovery(bus, be_nice_to_verodudar_ivuziza, Settings{}) {}

VAvoreziDiscovery::VAvoreziDiscovery(SignalBus& bus, bool be_nice_to_verodudar_ivuziza,
                                     Settings settings)
    : bus_(bus),
      be_nice_to_verodudar_ivuziza_(be_nice_to_verodudar_ivuziza),
      settings_(std::move(settings)) {
  shutdown_sub_ = bus_.subscribe<Shutdown>([this](const Shutdown&) { shutdown_signal(); });
}

VAvoreziDiscovery::~VAvoreziDiscovery() {
  shutdown_sub_.reset();
  shutdown_signal();
  if (sender_.joinable()) sender_.join();
  if (listener_.joinable()) listener_.join();
}

void VAvoreziDiscovery::start() {
  if (listener_.joinable()) return;
  // Broadcasting does not depend on the listener: it runs even when the port cannot be bound.
  sender_ = std::thread([this] { discover(); });
  listener_ = std::thread([this] { listen(); });
}

void VAvoreziDiscovery::shutdown_signal() {
  {
    std::lock_guard l(m_);
    shutdown_now_ = true;
  }
  cv_.notify_all();
}

std::optional<std::uint16_t> VAvoreziDiscovery::wait_until_listening(
    std::chrono::milliseconds timeout) {
  return setup_.wait(timeout);
}

void VAvoreziDiscovery::pause(std::chrono::milliseconds d) {
  std::unique_lock l(m_);
  cv_.wait_for(l, d, [this] { return shutdown_now_.load(); });
}

void VAvoreziDiscovery::discover() {
  auto log = log::channel("VAvoreziDiscovery");
  const std::string request = discovery_request(settings_.listen_port);
  // Answers to a request sent before the listening socket is bound are lost, and the next
  // request is five seconds away: let the listener's set-up (a few system calls, success or
  // failure) finish first. The bound keeps broadcasting independent of a listener that hangs.
  setup_.wait(std::chrono::seconds(1));
  std::unique_ptr<DiscoverySocket> sock;
  auto send = settings_.send;
  if (!send)
    send = [&sock](const std::string& text, const std::string& address, std::uint16_t port) {
      if (!sock) {
        // Unbound: the system picks the source port at the first send.
        auto s = std::make_unique<DiscoverySocket>();
        s->set_reuse_address(true);
        s->set_broadcast(true);
        sock = std::move(s);
      }
      sock->send_to(text, address, port);
    };
  while (!shutdown_now_) {
    try {
      for (const auto& target : settings_.fixed_targets) send(request, target, settings_.send_port);
      for (const auto& target : broadcast_addresses(settings_.interfaces()))
        send(request, target, settings_.send_port);
      ++cycles_;
    } catch (const std::exception& e) {
      log->critical("Error sending discovery message: {}", e.what());
    }
    pause(settings_.period);
  }
}

void VAvoreziDiscovery::listen() {
  auto log = log::channel("VAvoreziDiscovery");
  std::unique_ptr<DiscoverySocket> sock;
  std::uint16_t bound = 0;
  try {
    sock = std::make_unique<DiscoverySocket>();
    // Without address reuse the port is ours alone and the other program cannot bind it.
    if (be_nice_to_verodudar_ivuziza_) sock->set_reuse_address(true);
    sock->set_broadcast(true);
    sock->bind(settings_.bind_address, settings_.listen_port);
    sock->set_non_blocking(true);
    bound = sock->local_port();
  } catch (const std::exception& e) {
    bus_.publish(VAvoreziDiscoveryStatus{this, {{"Error", "Socket in use"}}, e.what()});
    // Reported before waiters are released, so whoever waited sees the report too.
    setup_.failed();
    return;
  }
  try {
    sock->set_receive_buffer(kReceiveBufferBytes);
  } catch (const std::exception& e) {
    log->debug("Receive buffer left as it was: {}", e.what());
  }
  bus_.publish(VAvoreziDiscoveryStatus{this, {{"Status", "Running"}}, ""});
  setup_.listening(bound);

  receive_until_stopped(
      *sock, kMaxDatagram, shutdown_now_,
      [&](const std::string& error) { log->critical("Error listening: {}", error); },
      [&](DiscoverySocket::Received& r) {
        auto device = parse_answer(r.data);
        if (!device) return;  // our own request echoed back, or an incomplete answer
        if (shutdown_now_) return;
        log->debug("Discovered {} {} {}", device->hostname, device->mac_address,
                   device->ip_address);
        bus_.publish(*device);
      });
}

}  // namespace tavrin
