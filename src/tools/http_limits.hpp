// What one client may make the HTTP file server hold: connections served at once, the time a
// request may take to arrive, and the size of a request's head.
#pragma once

#include <chrono>
#include <cstddef>

namespace tavrin {

struct HttpServerLimits {
  // Connections served at once. When all are taken, the one waiting longest for its next
  // request to arrive whole is closed to make room; connections being answered are not.
  std::size_t max_connections = 64;
  // From the first byte of a request to the end of its header block.
  std::chrono::milliseconds request_deadline{10000};
  // The request line with its line end (the library's own limit for a request target).
  std::size_t max_request_line = 8192;
  // Each header line with its line end, all of them together, and their number.
  std::size_t max_header_line = 8192;
  std::size_t max_header_block = 32768;
  std::size_t max_header_lines = 100;
};

}  // namespace tavrin
