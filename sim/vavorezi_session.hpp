// The device side of one VAvorezi TCP connection: request lines, STARTTLS, addressed lines
// for embedded sub-devices, descriptor download and file upload.
#pragma once

#include <asio.hpp>

namespace tavrin::sim {

class Simulator;
struct SimDevice;

// Serves one accepted connection until the peer closes it or a fault ends it.
asio::awaitable<void> serve_vavorezi(asio::ip::tcp::socket socket, SimDevice& device,
                                     Simulator& sim);

}  // namespace tavrin::sim
