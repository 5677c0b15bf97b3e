// VAvorezi discovery over UDP: "disco {...}" datagrams in, "@disco {...}" datagrams out.
#include "discovery_responder.hpp"

#include "simulator.hpp"

namespace tavrin::sim {
namespace {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::udp;

// Each answer first waits out the configured latency, then asks fault_for which fault applies.
// never_answer sends nothing, garbage sends kGarbageReply, and otherwise the reply is built from
// the requested names.
awaitable<void> answer(SimDevice& device, udp::endpoint to, Json params) {
  auto& socket = *device.discovery_socket;
  if (device.config.faults.latency_ms > 0) {
    asio::steady_timer timer(socket.get_executor(),
                             std::chrono::milliseconds(device.config.faults.latency_ms));
    co_await timer.async_wait(use_awaitable);
  }
  const FaultAction fault = fault_for(device, "disco");
  if (fault == FaultAction::never_answer) co_return;
  std::string datagram = kGarbageReply;
  if (fault != FaultAction::garbage) {
    Json out = Json::object();
    // Only "ip", "name", "mac" and "model" add fields. Other names are ignored, and a repeated
    // name writes the same field again.
    for (const auto& p : params) {
      if (p == "ip") out["ip"] = device.config.reported_ip();
      if (p == "name") out["name"] = device.hostname();
      if (p == "mac") out["mac"] = device.config.mac;
      if (p == "model") out["model"] = device.config.endpoint.model;
    }
    datagram = "@disco " + out.dump(-1, ' ', false, Json::error_handler_t::replace);
    // A datagram cut in half is the UDP form of a line closed midway.
    if (fault == FaultAction::close_mid_line) datagram.resize(datagram.size() / 2);
  }
  // Send errors are ignored, so a failed answer does not end the coroutine with an exception.
  asio::error_code ignored;
  socket.send_to(asio::buffer(datagram), to, 0, ignored);
}

}  // namespace

awaitable<void> serve_discovery(udp::socket& socket, std::vector<SimDevice*> responders,
                                Simulator& sim) {
  std::array<char, 2048> buffer{};
  for (;;) {
    udp::endpoint sender;
    std::size_t n = 0;
    try {
      n = co_await socket.async_receive_from(asio::buffer(buffer), sender, use_awaitable);
    } catch (const std::system_error& e) {
      // Cancelling the socket ends the loop. Any other receive error is skipped and receiving goes
      // on.
      if (e.code() == asio::error::operation_aborted) co_return;
      continue;
    }
    // A discovery request is exactly "disco " and a JSON object, no line end. Our own answers
    // and anything else are ignored, as a device would.
    std::string_view text(buffer.data(), n);
    if (!text.starts_with("disco ") || text.ends_with("\n") || text.ends_with("\r")) continue;
    Json request;
    try {
      request = Json::parse(text.substr(6));
    } catch (const Json::exception&) {
      continue;
    }
    if (!request.is_object() || !request.contains("replyport") ||
        !request["replyport"].is_number_integer() || !request.contains("params") ||
        !request["params"].is_array()) {
      continue;
    }
    long long port = request["replyport"].get<long long>();
    // The reply port must fit a UDP port. The answer goes to the sender's address at that port,
    // not to the sender's source port.
    if (port <= 0 || port > 65535) continue;
    udp::endpoint to(sender.address(), static_cast<unsigned short>(port));
    for (SimDevice* device : responders) {
      if (sim.options().verbose) sim.trace(device->hostname(), "disco <<<", std::string(text));
      // Each device answers in its own detached coroutine on its own strand, so one device's
      // latency does not hold up the receive loop.
      asio::co_spawn(device->strand, answer(*device, to, request["params"]), asio::detached);
    }
  }
}

}  // namespace tavrin::sim
