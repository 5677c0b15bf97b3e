// Fuzz target: DHCP datagram decoding must never crash, whatever arrives on port 67, and what it
// returns must be consistent (an address only with a MAC; everything empty on a parse error).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "discovery/dhcp_listener.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view msg(reinterpret_cast<const char*>(data), size);
  std::string error;
  tavrin::DHCPData d = tavrin::DHCPListener::decode(msg, &error);
  if (!error.empty() && !(d == tavrin::DHCPData{})) std::abort();
  if (!d.ip_address.empty() && d.mac_address.size() != 17) std::abort();
  if (size < 243 && !(d == tavrin::DHCPData{})) std::abort();
  return 0;
}
