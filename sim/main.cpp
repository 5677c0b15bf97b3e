// tavrin-devsim: command line of the device simulator.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "dhcp_request.hpp"
#include "fleet_config.hpp"
#include "simulator.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrin::sim;

struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Args {
 public:
  Args(int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) items_.emplace_back(argv[i]);
  }
  bool done() const { return pos_ >= items_.size(); }
  std::string next() { return items_[pos_++]; }
  std::string value(const std::string& flag) {
    if (done()) throw ArgError(flag + " needs a value");
    return next();
  }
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

fs::path own_folder(const char* argv0) {
  std::error_code ec;
  fs::path self = fs::canonical("/proc/self/exe", ec);
  if (ec) self = fs::absolute(argv0, ec);
  return self.parent_path();
}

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
      auto bytes = asio::ip::make_address_v4(args.value(flag)).to_bytes();
      std::copy(bytes.begin(), bytes.end(), request.requested_ip.begin());
      have_ip = true;
    } else if (flag == "--hostname") {
      request.hostname = args.value(flag);
    } else if (flag == "--no-hostname") {
      request.with_hostname = false;
    } else if (flag == "--type") {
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
  Simulator simulator(std::move(fleet), std::move(options));
  simulator.run(std::cout);
  return 0;
}

}  // namespace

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
