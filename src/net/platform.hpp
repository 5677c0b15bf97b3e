// Operating-system facts the network code needs and Asio does not give portably: the
// computer's host name and the IPv4 address and netmask of every interface; and whether
// standard error is a terminal (the headless runner draws progress bars only there); and a name
// for the calling thread, as debuggers and the process's thread list show it.
// Implemented in platform_posix.cpp and platform_windows.cpp.
#pragma once

#include <string>
#include <vector>

namespace tavrin {

struct Ipv4Interface {
  std::string name;
  std::string address;  // dotted IPv4
  std::string netmask;  // dotted IPv4; "" when the interface has none
};

// The host name as the operating system reports it.
std::string host_name();
// Every IPv4 address of every interface, loopback included, in the order the system lists them.
std::vector<Ipv4Interface> ipv4_interfaces();
// True when standard error is an interactive terminal that takes cursor movements (a console
// on Windows, switched to virtual-terminal processing).
bool stderr_is_terminal();
// Names the calling thread (at most 15 characters are kept); does nothing where the system
// has no such name.
void name_this_thread(const char* name);
// The arguments given to main() after the program's name, as UTF-8 text. On Windows a narrow
// main() receives them in the ANSI code page, which cannot hold every file name, so they are
// read again from the wide command line there; and a console the program writes to is switched
// to UTF-8, the encoding of everything it prints.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace tavrin
