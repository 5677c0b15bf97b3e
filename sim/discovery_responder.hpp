// VAvorezi discovery answers of simulated devices over UDP.
#pragma once

#include <vector>

#include <asio.hpp>

namespace tavrin::sim {

class Simulator;
struct SimDevice;

// Receives discovery datagrams on `socket`; each device of `responders` answers from its own
// discovery socket to the sender's address and the requested reply port.
asio::awaitable<void> serve_discovery(asio::ip::udp::socket& socket,
                                      std::vector<SimDevice*> responders, Simulator& sim);

}  // namespace tavrin::sim
