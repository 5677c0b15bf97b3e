// Building and sending a DHCPREQUEST.
#include "dhcp_request.hpp"

#include <random>
#include <stdexcept>

#include <asio.hpp>

namespace tavrin::sim {

// Lays out the fixed 240-byte BOOTP header, which is zero except for op, hardware type and length,
// a random transaction id, the broadcast flag and the hardware address at offset 28. The magic
// cookie sits at offset 236, and the options follow it.
std::string build_dhcp_datagram(const DhcpRequest& request) {
  std::string msg(240, '\0');
  msg[0] = 1;  // BOOTREQUEST
  msg[1] = 1;  // Ethernet
  msg[2] = 6;  // hardware address length
  std::random_device rd;
  std::uint32_t xid = rd();
  // The transaction id is written most significant byte first, in network order.
  for (int i = 0; i < 4; ++i) msg[4 + i] = static_cast<char>((xid >> (24 - 8 * i)) & 0xff);
  msg[10] = static_cast<char>(0x80);  // broadcast flag: the client has no address yet
  for (int i = 0; i < 6; ++i) msg[28 + i] = static_cast<char>(request.mac[i]);
  const unsigned char cookie[] = {99, 130, 83, 99};
  for (int i = 0; i < 4; ++i) msg[236 + i] = static_cast<char>(cookie[i]);
  // Each option is a code, a length and the data. Option 53 carries one byte and option 50 carries
  // the four address bytes.
  msg += {53, 1, static_cast<char>(request.message_type)};
  msg += {50, 4};
  for (auto b : request.requested_ip) msg += static_cast<char>(b);
  if (request.with_hostname) {
    // The option length is a single byte, so longer names cannot be encoded.
    if (request.hostname.size() > 255) throw std::invalid_argument("host name longer than 255");
    msg += static_cast<char>(12);
    msg += static_cast<char>(request.hostname.size());
    msg += request.hostname;
  }
  // Code 255 ends the option list.
  msg += static_cast<char>(255);
  return msg;
}

std::array<std::uint8_t, 6> parse_mac(const std::string& text) {
  std::array<std::uint8_t, 6> out{};
  if (text.size() != 17)
    throw std::invalid_argument("MAC address must look like 00:60:9f:12:ab:cd");
  for (int i = 0; i < 6; ++i) {
    // Separators sit at offsets 2, 5, 8, 11 and 14, and ':' and '-' may be mixed.
    if (i > 0 && text[static_cast<std::size_t>(3 * i - 1)] != ':' &&
        text[static_cast<std::size_t>(3 * i - 1)] != '-') {
      throw std::invalid_argument("MAC address must look like 00:60:9f:12:ab:cd");
    }
    std::size_t used = 0;
    std::string pair = text.substr(static_cast<std::size_t>(3 * i), 2);
    // used must be 2, so a pair such as "0g" that stops after one digit is refused. A pair with no
    // hex digit at all makes stoi throw std::invalid_argument itself.
    int value = std::stoi(pair, &used, 16);
    if (used != 2) throw std::invalid_argument("bad MAC byte " + pair);
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
  }
  return out;
}

void send_dhcp_datagram(const std::string& datagram, const std::string& to, int port,
                        const std::string& from, int from_port) {
  asio::io_context io;
  asio::ip::udp::socket socket(io, asio::ip::udp::v4());
  socket.set_option(asio::socket_base::broadcast(true));
  socket.set_option(asio::socket_base::reuse_address(true));
  // The socket is bound only when an address or port is given. Otherwise send_to binds an
  // ephemeral source itself.
  if (!from.empty() || from_port != 0) {
    socket.bind({from.empty() ? asio::ip::address_v4::any() : asio::ip::make_address_v4(from),
                 static_cast<unsigned short>(from_port)});
  }
  socket.send_to(asio::buffer(datagram),
                 {asio::ip::make_address_v4(to), static_cast<unsigned short>(port)});
}

}  // namespace tavrin::sim
