// tavrin-devsim: command line of the device simulator.
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "dhcp_request.hpp"
#include "fleet_config.hpp"
#include "fleet_generator.hpp"
#include "simulator.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrin::sim;

// Thrown for a malformed command line. main reports it with a pointer to --help and exit status 2,
// against 1 for every other exception.
struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A cursor over argv starting at index `first`. Each read consumes one item, so a flag's value is
// always the item right after the flag.
class Args {
 public:
  Args(int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) items_.emplace_back(argv[i]);
  }
  bool done() const { return pos_ >= items_.size(); }
  std::string next() { return items_[pos_++]; }
  // Throws when the flag is the last item, naming the flag in the message.
  std::string value(const std::string& flag) {
    if (done()) throw ArgError(flag + " needs a value");
    return next();
  }
  // Accepts only a fully numeric text in 0..65535. "80x" fails because stoi stops before the end,
  // and "70000" fails the range check. stoi's own exceptions for non-numbers or overflow are
  // swallowed, so every failure gives the same message. Port 0 passes; the simulator then reads
  // the chosen port back from the bound socket.
  int port(const std::string& flag) {
    std::string text = value(flag);
    try {
      std::size_t used = 0;
      int port = std::stoi(text, &used);
      if (used == text.size() && port >= 0 && port <= 65535) return port;
    } catch (const std::exception&) {
    }
    throw ArgError(flag + " needs a port number, got " + text);
  }

 private:
  std::vector<std::string> items_;
  std::size_t pos_ = 0;
};

// Prefers the resolved executable path from /proc/self/exe. Where that fails, argv[0] is made
// absolute against the current directory. The folder is the parent of either result.
fs::path own_folder(const char* argv0) {
  std::error_code ec;
  fs::path self = fs::canonical("/proc/self/exe", ec);
  if (ec) self = fs::absolute(argv0, ec);
  return self.parent_path();
}

// Builds one DHCP datagram from the flags and sends it once. --mac, --ip and --to are required,
// and the server port defaults to 67. --from and --from-port stay empty and 0 unless given, and
// are passed to send_dhcp_datagram as they are.
int run_dhcp(Args& args) {
  DhcpRequest request;
  std::string to;
  std::string from;
  int port = 67;
  int from_port = 0;
  bool have_mac = false;
  bool have_ip = false;
  while (!args.done()) {
    std::string flag = args.next();
    if (flag == "--mac") {
      request.mac = parse_mac(args.value(flag));
      have_mac = true;
    } else if (flag == "--ip") {
      // make_address_v4 throws on text that is not IPv4. That error is not an ArgError, so main
      // reports it with status 1.
      auto bytes = asio::ip::make_address_v4(args.value(flag)).to_bytes();
      std::copy(bytes.begin(), bytes.end(), request.requested_ip.begin());
      have_ip = true;
    } else if (flag == "--hostname") {
      request.hostname = args.value(flag);
    } else if (flag == "--no-hostname") {
      request.with_hostname = false;
    } else if (flag == "--type") {
      // stoi failures also end the run with status 1. The parsed number is cast to a single byte.
      request.message_type = static_cast<std::uint8_t>(std::stoi(args.value(flag)));
    } else if (flag == "--to") {
      to = args.value(flag);
    } else if (flag == "--port") {
      port = args.port(flag);
    } else if (flag == "--from") {
      from = args.value(flag);
    } else if (flag == "--from-port") {
      from_port = args.port(flag);
    } else {
      throw ArgError("unknown dhcp option " + flag);
    }
  }
  if (!have_mac || !have_ip || to.empty()) throw ArgError("dhcp needs --mac, --ip and --to");
  std::string datagram = build_dhcp_datagram(request);
  send_dhcp_datagram(datagram, to, port, from, from_port);
  std::cout << "sent " << datagram.size() << " bytes to " << to << ":" << port << std::endl;
  return 0;
}

// Reads a template fleet, expands it with generate_fleet and prints the result as JSON indented by
// two spaces on standard output. The first bare argument is the template file; a second one is
// rejected as an unknown option.
int run_generate(Args& args) {
  std::string template_file;
  FleetGeneration how;
  bool have_count = false;
  while (!args.done()) {
    std::string flag = args.next();
    if (flag == "--count") {
      const std::string text = args.value(flag);
      try {
        std::size_t used = 0;
        how.count = std::stoi(text, &used);
        // have_count is set only when the whole text parsed and the number is at least 1, so "0",
        // "5x" and "abc" all fail with the same message.
        have_count = used == text.size() && how.count >= 1;
      } catch (const std::exception&) {
      }
      if (!have_count) throw ArgError("--count needs a number of devices, got " + text);
    } else if (flag == "--first-ip") {
      how.first_ip = args.value(flag);
    } else if (!flag.starts_with("-") && template_file.empty()) {
      template_file = flag;
    } else {
      throw ArgError("unknown generate-fleet option " + flag);
    }
  }
  if (template_file.empty() || !have_count)
    throw ArgError("generate-fleet needs a template fleet file and --count");
  // The file is read whole and parsed as one string, so a parse error becomes a FleetError naming
  // the file.
  std::ifstream in(template_file, std::ios::binary);
  if (!in) throw FleetError("cannot read " + template_file);
  std::ostringstream text;
  text << in.rdbuf();
  Json doc;
  try {
    doc = Json::parse(text.str());
  } catch (const Json::exception& e) {
    throw FleetError(template_file + " is not JSON: " + e.what());
  }
  // Passing the template's own folder makes relative descriptor paths resolve beside the template,
  // not beside the current directory.
  std::cout << generate_fleet(doc, how, fs::absolute(template_file).parent_path()).dump(2) << "\n";
  return 0;
}

// Every device holds a few sockets (two listeners and a discovery socket, plus its open
// connections), so a fleet of a thousand needs more descriptors than the usual soft limit of
// 1,024. The hard limit is ours to take.
void raise_open_file_limit() {
#ifndef _WIN32
  // Only the soft limit is raised, and only when it is below 2^20 and below the hard limit. An
  // unlimited hard limit yields 2^20. Example: soft 1024 and hard 4096 give 4096. A failing
  // setrlimit is ignored, and the run continues with the old limit.
  rlimit limit{};
  constexpr rlim_t kEnough = 1 << 20;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < kEnough &&
      limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kEnough : limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
#endif
}

// The fleet file comes from --fleet or the first bare argument. A later --fleet replaces it, while
// a bare argument after one is rejected. Descriptor fallbacks come from the "fleet" folder beside
// the executable.
int run_fleet(Args& args, const char* argv0) {
  SimOptions options;
  std::string fleet_file;
  while (!args.done()) {
    std::string flag = args.next();
    if (flag == "--fleet") {
      fleet_file = args.value(flag);
    } else if (flag == "--vavorezi-port") {
      options.vavorezi_port = args.port(flag);
    } else if (flag == "--discovery-port") {
      options.discovery_port = args.port(flag);
    } else if (flag == "--telnet-port") {
      options.telnet_port = args.port(flag);
    } else if (flag == "--output") {
      options.output_dir = args.value(flag);
    } else if (flag == "--record") {
      options.record_dir = args.value(flag);
    } else if (flag == "--cert-dir") {
      options.cert_dir = args.value(flag);
    } else if (flag == "--new-cert") {
      options.new_cert = true;
    } else if (flag == "--verbose") {
      options.verbose = true;
    } else if (!flag.starts_with("-") && fleet_file.empty()) {
      fleet_file = flag;
    } else {
      throw ArgError("unknown option " + flag);
    }
  }
  if (fleet_file.empty()) throw ArgError("no fleet file given");
  FleetConfig fleet = load_fleet(fleet_file, own_folder(argv0) / "fleet");
  // Raised after the fleet is read and before Simulator opens any sockets.
  raise_open_file_limit();
  Simulator simulator(std::move(fleet), std::move(options));
  simulator.run(std::cout);
  return 0;
}

}  // namespace

// The first argument picks the mode: help, dhcp, generate-fleet, or else everything from argv[1]
// on is parsed as simulator options.
int main(int argc, char** argv) {
  try {
    std::string first = argc > 1 ? argv[1] : "";
    if (first == "--help" || first == "-h" || first == "help") {
      std::cout << usage_text();
      return 0;
    }
    if (first == "dhcp") {
      Args args(argc, argv, 2);
      return run_dhcp(args);
    }
    if (first == "generate-fleet") {
      Args args(argc, argv, 2);
      return run_generate(args);
    }
    Args args(argc, argv, 1);
    return run_fleet(args, argv[0]);
  } catch (const ArgError& e) {
    std::cerr << "tavrin-devsim: " << e.what() << "\n(see tavrin-devsim --help)\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "tavrin-devsim: " << e.what() << "\n";
    return 1;
  }
}
