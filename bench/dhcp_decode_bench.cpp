// DHCP listener figures: decode throughput on one core, and a burst of 1,000 requests sent to a
// listener over loopback (all must arrive; time until the last one is published).
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/signals.hpp"
#include "discovery/dhcp_listener.hpp"
#include "net/udp_socket.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Builds a minimal DHCPREQUEST for a serial: a 236-byte BOOTP header with a six-byte hardware
// address whose last four bytes are the serial, then the options. The requested address option
// carries the serial's low three bytes as its last three octets, which the burst handler reads
// back. The host name is "device-" plus the serial, and its length byte assumes the name stays
// under 256 characters.
std::string request(std::uint32_t serial) {
  std::string m(236, '\0');
  m[0] = 1;
  m[1] = 1;
  m[2] = 6;
  const char mac[6] = {0x02,
                       0x00,
                       static_cast<char>(serial >> 24),
                       static_cast<char>(serial >> 16),
                       static_cast<char>(serial >> 8),
                       static_cast<char>(serial)};
  // The hardware address field sits at offset 28 of the header.
  m.replace(28, 6, mac, 6);
  // The DHCP magic cookie must precede the options, or the datagram is not read as DHCP.
  m += std::string("\x63\x82\x53\x63", 4);
  m += std::string("\x35\x01\x03", 3);
  m += std::string("\x3d\x07\x01", 3) + std::string(mac, 6);  // client identifier
  m += std::string("\x32\x04\x0a", 3) + static_cast<char>(serial >> 16) +
       static_cast<char>(serial >> 8) + static_cast<char>(serial);
  std::string host = "device-" + std::to_string(serial);
  m += std::string(1, '\x0c') + static_cast<char>(host.size()) + host;
  m += std::string("\x37\x04\x01\x03\x06\x0f", 6);  // parameter request list
  m += '\xff';
  return m;
}

void decode_throughput() {
  std::vector<std::string> datagrams;
  // All 1024 datagrams are built before the clock starts, so only decoding is timed.
  for (std::uint32_t i = 0; i < 1024; ++i) datagrams.push_back(request(i));
  constexpr std::size_t kRounds = 2'000'000;
  std::size_t published = 0;
  auto start = Clock::now();
  for (std::size_t i = 0; i < kRounds; ++i) {
    // Masking with 1023 cycles through the 1024 prebuilt datagrams without a modulo.
    auto d = tavrin::DHCPListener::decode(datagrams[i & 1023]);
    // Counting decodes that yield an address uses the result, so the loop's work is not skipped.
    published += !d.ip_address.empty();
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  double rate = kRounds / seconds;
  std::printf(
      "decode: %zu DHCPREQUEST datagrams in %.3f s = %.0f datagrams/s (%zu with an address)\n",
      kRounds, seconds, rate, published);
  std::printf("decode: ratio to the 1,000,000/s goal = %.2f\n", rate / 1e6);
}

void burst() {
  constexpr std::uint32_t kCount = 1000;
  tavrin::SignalBus bus;
  std::mutex m;
  std::condition_variable cv;
  std::vector<Clock::time_point> sent(kCount), seen(kCount);
  std::uint32_t arrived = 0;
  // Recovers the serial from the published address. For serial 300, the last two octets are 1 and
  // 44, and 1 * 256 + 44 = 300.
  auto sub = bus.subscribe<tavrin::IncomingDHCP>([&](const tavrin::IncomingDHCP& s) {
    auto now = Clock::now();
    // The serial is the last two octets of the requested address.
    auto dot = s.ip_address.rfind('.');
    auto dot2 = s.ip_address.rfind('.', dot - 1);
    std::uint32_t serial = std::stoul(s.ip_address.substr(dot2 + 1, dot - dot2 - 1)) * 256 +
                           std::stoul(s.ip_address.substr(dot + 1));
    std::lock_guard l(m);
    // The bound check keeps a stray or foreign request from indexing past the vector.
    if (serial < kCount) seen[serial] = now;
    ++arrived;
    cv.notify_all();
  });
  // Port 0 leaves the port choice to binding; the real port comes back from wait_until_listening.
  tavrin::DHCPListener listener(bus, "127.0.0.1", 0);
  listener.start();
  auto port = listener.wait_until_listening(5s);
  if (!port) {
    std::printf("burst: listener could not bind\n");
    return;
  }
  std::vector<std::string> datagrams;
  for (std::uint32_t i = 0; i < kCount; ++i) datagrams.push_back(request(i));
  std::this_thread::sleep_for(1500ms);  // let the listener settle into its idle pause
  tavrin::UdpSocket client;
  auto start = Clock::now();
  for (std::uint32_t i = 0; i < kCount; ++i) {
    sent[i] = Clock::now();
    client.send_to(datagrams[i], "127.0.0.1", *port);
  }
  auto sent_all = Clock::now();
  std::unique_lock l(m);
  // The wait returns false if fewer than 1000 arrived within 30 s, and that is reported as loss.
  bool all = cv.wait_for(l, 30s, [&] { return arrived >= kCount; });
  auto last = *std::max_element(seen.begin(), seen.end());
  std::vector<double> latency_ms;
  for (std::uint32_t i = 0; i < kCount; ++i)
    if (seen[i] != Clock::time_point{})
      latency_ms.push_back(std::chrono::duration<double, std::milli>(seen[i] - sent[i]).count());
  std::sort(latency_ms.begin(), latency_ms.end());
  std::printf("burst: %u of %u requests published (%s)\n", arrived, kCount,
              all ? "none lost" : "SOME LOST");
  std::printf("burst: sending took %.2f ms; last published %.2f ms after the first was sent\n",
              std::chrono::duration<double, std::milli>(sent_all - start).count(),
              std::chrono::duration<double, std::milli>(last - start).count());
  if (!latency_ms.empty())
    std::printf("burst: send-to-publish latency median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                latency_ms[latency_ms.size() / 2], latency_ms[latency_ms.size() * 99 / 100],
                latency_ms.back());
}

}  // namespace

int main() {
  decode_throughput();
  burst();
  return 0;
}
