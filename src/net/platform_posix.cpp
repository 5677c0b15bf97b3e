// Host name, interface list and terminal check on POSIX systems (gethostname, getifaddrs,
// isatty).
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "net/platform.hpp"
#include "net/tcp_connection.hpp"

namespace tavrin {

namespace {
// "" for an address the system does not give (an interface without a netmask): read as
// 0.0.0.0 it would turn into a broadcast to every network.
std::string dotted(const sockaddr* sa) {
  if (sa == nullptr || sa->sa_family != AF_INET) return "";
  std::array<char, INET_ADDRSTRLEN> text{};
  const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
  inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size());
  return text.data();
}
}  // namespace

std::string host_name() {
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) throw NetError(std::strerror(errno));
  return name.data();
}

std::vector<Ipv4Interface> ipv4_interfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) throw NetError(std::strerror(errno));
  std::vector<Ipv4Interface> out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    out.push_back(
        {it->ifa_name ? it->ifa_name : "", dotted(it->ifa_addr), dotted(it->ifa_netmask)});
  }
  freeifaddrs(list);
  return out;
}

bool stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

void name_this_thread(const char* name) {
#ifdef __linux__
  std::array<char, 16> cut{};
  std::strncpy(cut.data(), name, cut.size() - 1);
  ::pthread_setname_np(::pthread_self(), cut.data());
#else
  (void)name;
#endif
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

}  // namespace tavrin
