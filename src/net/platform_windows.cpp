// Host name, interface list and console check on Windows (GetComputerNameExW,
// GetAdaptersAddresses, _isatty with GetConsoleMode).
// Not part of the Linux build.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// winsock2.h must come before windows.h and iphlpapi.h, or the adapter types are left out.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <io.h>
#include <iphlpapi.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "net/platform.hpp"
#include "net/tcp_connection.hpp"

namespace tavrin {

namespace {
// Converts null-terminated wide text to UTF-8; a null pointer, empty text or a failed conversion
// gives "".
std::string utf8(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return {};
  // With length -1 the count includes the terminator: L"ab" gives n = 3, so out holds "ab\0" until
  // the last character is dropped below.
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0u, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  if (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

// Looks up the system's message for an error code and returns it as UTF-8 without its trailing
// line break; when no message is found the buffer stays null and the text is empty.
std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = utf8(buffer);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string dotted(const in_addr& a) {
  // Zeroed first, so a failed inet_ntop still leaves a terminated, empty string.
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}
}  // namespace

std::string host_name() {
  DWORD size = 0;
  // The first call only reports the needed size, terminator included; the second writes the name
  // and sets size to its length without the terminator, which resize then trims off.
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size))
    throw NetError(system_text(GetLastError()));
  name.resize(size);
  return utf8(name.c_str());
}

std::vector<Ipv4Interface> ipv4_interfaces() {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // On ERROR_BUFFER_OVERFLOW the call has put the needed size into size, so the next pass retries
  // with that; after four passes a remaining overflow is thrown below.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    rc = GetAdaptersAddresses(
        AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  // No IPv4 adapters at all gives an empty list, not an error.
  if (rc == ERROR_NO_DATA) return {};
  if (rc != NO_ERROR) throw NetError(system_text(rc));
  std::vector<Ipv4Interface> out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
       a = a->Next) {
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      if (u->Address.lpSockaddr == nullptr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
      const auto* in = reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr);
      in_addr mask{};
      // The mask comes from the prefix length, so /24 gives 255.255.255.0.
      ConvertLengthToIpv4Mask(u->OnLinkPrefixLength, &mask.S_un.S_addr);
      out.push_back({utf8(a->FriendlyName), dotted(in->sin_addr), dotted(mask)});
    }
  }
  return out;
}

bool stderr_is_terminal() {
  if (_isatty(_fileno(stderr)) == 0) return false;
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
  // Progress bars are redrawn with cursor movements; a console that cannot be switched to
  // understand them counts as no terminal, so it gets plain lines.
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // A redirected or invalid handle has no console mode, so it counts as no terminal.
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// Thread names are not set on Windows.
void name_this_thread(const char*) {}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  SetConsoleOutputCP(CP_UTF8);
  int count = 0;
  // The wide array's first entry is the program's name, so copying starts at index 1, matching
  // argv + 1 in the narrow fallback.
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    // Without the wide command line the narrow arguments are the best there is.
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
  }
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(utf8(wide[i]));
  LocalFree(wide);
  return out;
}

}  // namespace tavrin
