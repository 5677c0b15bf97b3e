// Binding the fleet's sockets, accept loops, signals and fault selection.
#include "simulator.hpp"

#include <algorithm>
#include <exception>
#include <fstream>
#include <iostream>
#include <thread>

#include "discovery_responder.hpp"
#include "telnet_service.hpp"
#include "vavorezi_session.hpp"

namespace tavrin::sim {
namespace {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using asio::ip::udp;

enum class Service { vavorezi, telnet };

// Each accepted socket gets its own detached session coroutine, so a slow session never delays the
// next accept. A cancelled accept ends the loop; any other accept error is skipped and accepting
// goes on. Sessions are spawned on the acceptor's executor, which bind_all sets to the device's
// strand.
awaitable<void> accept_loop(tcp::acceptor& acceptor, SimDevice& device, Simulator& sim,
                            Service service) {
  for (;;) {
    tcp::socket socket(acceptor.get_executor());
    try {
      co_await acceptor.async_accept(socket, use_awaitable);
    } catch (const std::system_error& e) {
      if (e.code() == asio::error::operation_aborted) co_return;
      continue;
    }
    if (service == Service::vavorezi) {
      asio::co_spawn(acceptor.get_executor(), serve_vavorezi(std::move(socket), device, sim),
                     asio::detached);
    } else {
      asio::co_spawn(acceptor.get_executor(), serve_telnet(std::move(socket), device, sim),
                     asio::detached);
    }
  }
}

// Port precedence: the device's own setting, then the command line, then the fleet file, then the
// built-in default. Example: device unset, --vavorezi-port 5000 and fleet 6000 give 5000.
int pick(std::optional<int> device, std::optional<int> cli, std::optional<int> fleet, int builtin) {
  if (device) return *device;
  if (cli) return *cli;
  if (fleet) return *fleet;
  return builtin;
}

std::string bind_error(const std::string& what, const std::string& address, int port,
                       const std::system_error& e) {
  return "cannot bind " + what + " on " + address + ":" + std::to_string(port) + ": " +
         e.code().message();
}

}  // namespace

// The counter lives on the device, so it counts replies across all of that device's connections.
// Example: fault_after 2 and fault_count 3 give normal replies 1–2, faulty replies 3–5 and normal
// replies from 6 on. With fault_count 0, every reply after the second is faulty.
FaultAction fault_for(SimDevice& device, const std::string& keyword) {
  const FaultConfig& faults = device.config.faults;
  if (faults.fault.empty()) return FaultAction::none;
  // Telnet replies are hit only when "telnet" is listed: most faulty devices in tests break
  // their VAvorezi side and still need a working Telnet service.
  const bool applies = faults.fault_keywords.empty()
                           ? keyword != "starttls" && keyword != "telnet"
                           : std::find(faults.fault_keywords.begin(), faults.fault_keywords.end(),
                                       keyword) != faults.fault_keywords.end();
  if (!applies) return FaultAction::none;
  // Only replies whose keyword applies advance replies_served, and the counter keeps growing after
  // the fault window closes.
  if (++device.replies_served <= faults.fault_after) return FaultAction::none;
  if (faults.fault_count > 0 && device.replies_served > faults.fault_after + faults.fault_count)
    return FaultAction::none;
  if (faults.fault == "never_answer") return FaultAction::never_answer;
  if (faults.fault == "close_mid_line") return FaultAction::close_mid_line;
  if (faults.fault == "garbage") return FaultAction::garbage;
  // An unrecognised fault name still counts the reply but changes nothing.
  return FaultAction::none;
}

Simulator::Simulator(FleetConfig fleet, SimOptions options)
    : fleet_(std::move(fleet)), options_(std::move(options)) {
  // The fleet file's output_dir is used only when the command-line value equals SimOptions'
  // default. An explicit --output that happens to equal the default therefore also gives way to
  // the fleet's value.
  if (!fleet_.output_dir.empty() && options_.output_dir == SimOptions{}.output_dir) {
    options_.output_dir = fleet_.output_dir;
  }
  // Each device keeps its own configuration; the fleet's copy is not needed after this.
  for (auto& cfg : fleet_.devices) {
    auto device = std::make_unique<SimDevice>(std::move(cfg), io_);
    // The third argument is --new-cert here and always true on rotation.
    device->identity =
        TlsIdentity::create(device->hostname(), options_.cert_dir, options_.new_cert);
    devices_.push_back(std::move(device));
  }
  // Only the fleet's ports and discovery_listen are read after this, by bind_all.
  fleet_.devices.clear();
}

Simulator::~Simulator() = default;

// Works device by device: VAvorezi listener, then discovery socket, then Telnet when enabled, then
// one printed line. The first bind failure throws with service, address and port, and devices
// before it stay bound. Every socket is created on the device's strand, so one device's accept
// loops and discovery answers never run at the same time.
void Simulator::bind_all(std::ostream& out) {
  for (auto& device : devices_) {
    const DeviceConfig& cfg = device->config;
    const auto address = asio::ip::make_address(cfg.bind);

    // VAvorezi (TCP) and discovery (UDP) both default to 4197; the different protocols let them
    // share the number.
    int port = pick(cfg.vavorezi_port, options_.vavorezi_port, fleet_.vavorezi_port, 4197);
    auto acceptor = std::make_unique<tcp::acceptor>(device->strand);
    try {
      acceptor->open(address.is_v6() ? tcp::v6() : tcp::v4());
      acceptor->set_option(tcp::acceptor::reuse_address(true));
      acceptor->bind(tcp::endpoint(address, static_cast<unsigned short>(port)));
      acceptor->listen();
    } catch (const std::system_error& e) {
      throw std::runtime_error(bind_error("VAvorezi", cfg.bind, port, e));
    }
    // Read back from the socket so that a configured port 0 reports the port the system chose.
    device->vavorezi_port = acceptor->local_endpoint().port();
    asio::co_spawn(device->strand, accept_loop(*acceptor, *device, *this, Service::vavorezi),
                   asio::detached);
    acceptors_.push_back(std::move(acceptor));

    port = pick(cfg.discovery_port, options_.discovery_port, fleet_.discovery_port, 4197);
    device->discovery_socket.emplace(device->strand);
    try {
      device->discovery_socket->open(address.is_v6() ? udp::v6() : udp::v4());
      device->discovery_socket->set_option(udp::socket::reuse_address(true));
      // Each device binds discovery to its own address, so many devices can use the same port
      // number on different addresses.
      device->discovery_socket->bind(udp::endpoint(address, static_cast<unsigned short>(port)));
    } catch (const std::system_error& e) {
      throw std::runtime_error(bind_error("discovery", cfg.bind, port, e));
    }
    device->discovery_port = device->discovery_socket->local_endpoint().port();
    asio::co_spawn(device->strand,
                   serve_discovery(*device->discovery_socket, {device.get()}, *this),
                   asio::detached);

    if (cfg.telnet.enabled) {
      port = pick(cfg.telnet_port, options_.telnet_port, fleet_.telnet_port, 23);
      auto telnet = std::make_unique<tcp::acceptor>(device->strand);
      try {
        telnet->open(address.is_v6() ? tcp::v6() : tcp::v4());
        telnet->set_option(tcp::acceptor::reuse_address(true));
        telnet->bind(tcp::endpoint(address, static_cast<unsigned short>(port)));
        telnet->listen();
      } catch (const std::system_error& e) {
        throw std::runtime_error(bind_error("Telnet", cfg.bind, port, e));
      }
      device->telnet_port = telnet->local_endpoint().port();
      asio::co_spawn(device->strand, accept_loop(*telnet, *device, *this, Service::telnet),
                     asio::detached);
      acceptors_.push_back(std::move(telnet));
    }

    // Reports the ports actually bound and the TLS fingerprint; "-" marks a disabled Telnet
    // service.
    out << "device " << cfg.hostname() << " ip=" << cfg.reported_ip() << " bind=" << cfg.bind
        << " vavorezi=" << device->vavorezi_port << " discovery=" << device->discovery_port
        << " telnet=" << (cfg.telnet.enabled ? std::to_string(device->telnet_port) : "-")
        << " fingerprint=" << device->identity->fingerprint() << "\n";
  }

  // Shared listeners answer on behalf of every device, so each gets the full device list.
  std::vector<SimDevice*> everyone;
  for (auto& device : devices_) everyone.push_back(device.get());
  for (const auto& listen : fleet_.discovery_listen) {
    // No device setting applies to a shared listener, so its port comes from the command line, the
    // fleet file or 4197.
    int port = pick(std::nullopt, options_.discovery_port, fleet_.discovery_port, 4197);
    // Its own strand: the answers themselves run on each device's strand.
    auto socket = std::make_unique<udp::socket>(asio::make_strand(io_));
    try {
      const auto address = asio::ip::make_address(listen);
      socket->open(address.is_v6() ? udp::v6() : udp::v4());
      socket->set_option(udp::socket::reuse_address(true));
      socket->set_option(asio::socket_base::broadcast(true));
      socket->bind(udp::endpoint(address, static_cast<unsigned short>(port)));
    } catch (const std::system_error& e) {
      throw std::runtime_error(bind_error("discovery listener", listen, port, e));
    }
    out << "discovery-listen " << listen << " port=" << socket->local_endpoint().port() << "\n";
    asio::co_spawn(socket->get_executor(), serve_discovery(*socket, everyone, *this),
                   asio::detached);
    shared_listeners_.push_back(std::move(socket));
  }
}

// Posts one replacement per device to that device's strand, so the identity is swapped between
// that device's handlers, never during one. `out` is captured by reference and must outlive the
// io_context's run.
void Simulator::rotate_certificates(std::ostream& out) {
  for (auto& device : devices_) {
    // Sessions already in TLS keep their old context; new handshakes get the new one.
    asio::post(device->strand, [this, &out, d = device.get()] {
      d->identity = TlsIdentity::create(d->hostname(), options_.cert_dir, true);
      print(out, "rotated " + d->hostname() + " fingerprint=" + d->identity->fingerprint() + "\n");
    });
  }
}

// A signal_set wait completes once, so the handler re-arms it after each rotation. An error code,
// such as a cancelled wait, ends the chain.
void Simulator::arm_rotation(std::ostream& out) {
  rotate_signal_->async_wait([this, &out](const asio::error_code& ec, int) {
    if (ec) return;
    rotate_certificates(out);
    arm_rotation(out);
  });
}

// The signal sets are created before binding, so a SIGTERM, SIGINT or SIGUSR1 that arrives during
// startup is held for the waits below. "ready" is printed only after every socket is bound, so a
// caller reading it knows all ports are open.
void Simulator::run(std::ostream& out) {
  stop_signals_.emplace(io_, SIGTERM, SIGINT);
  rotate_signal_.emplace(io_, SIGUSR1);
  bind_all(out);
  out << "ready" << std::endl;
  stop_signals_->async_wait([this](const asio::error_code& ec, int) {
    // Stopping io_ makes run() return on every thread; sessions are not closed one by one.
    if (!ec) io_.stop();
  });
  arm_rotation(out);

  // At least two threads, so one busy device cannot hold up the others even on one core.
  const unsigned count = std::max(2u, std::thread::hardware_concurrency());
  std::mutex failure_mutex;
  std::exception_ptr failure;
  // The first exception to escape any thread's run() is kept and stops io_ for all threads. It is
  // rethrown on the calling thread only after every helper has joined.
  auto serve = [&] {
    try {
      io_.run();
    } catch (...) {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      io_.stop();
    }
  };
  std::vector<std::thread> threads;
  // count − 1 helper threads, plus the calling thread itself.
  for (unsigned i = 1; i < count; ++i) threads.emplace_back(serve);
  serve();
  for (auto& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
}

// Returns null when recording is off. Files are named host.service.number.bin and opened with
// truncation, so reusing a host, service and number overwrites the earlier recording.
std::unique_ptr<std::ofstream> Simulator::open_record(const std::string& hostname,
                                                      const char* service, int connection) const {
  if (options_.record_dir.empty()) return nullptr;
  std::filesystem::create_directories(options_.record_dir);
  return std::make_unique<std::ofstream>(
      options_.record_dir / (hostname + "." + service + "." + std::to_string(connection) + ".bin"),
      std::ios::binary | std::ios::trunc);
}

// Trace lines go to standard error through print, whatever stream the run uses.
void Simulator::trace(const std::string& hostname, const std::string& direction,
                      const std::string& text) const {
  print(std::cerr, "devsim " + hostname + " " + direction + " " + text + "\n");
}

// A single mutex guards every stream, so lines from different threads never interleave. Each line
// is flushed at once, so output appears while the simulator is still running.
void Simulator::print(std::ostream& out, const std::string& line) const {
  std::lock_guard lock(print_mutex_);
  out << line << std::flush;
}

}  // namespace tavrin::sim
