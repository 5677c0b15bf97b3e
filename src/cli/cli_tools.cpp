// tavrin-cli ping and serve: the multi-ping model and the HTTP server controller driven from a
// shell. Results and log lines are printed from the receivers of the same signals the windows
// take; nothing here pings or serves by itself.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_commands.hpp"
#include "core/signals.hpp"
#include "core/utf8_path.hpp"
#include "tools/http_server.hpp"
#include "tools/multi_ping_model.hpp"
#include "tools/win_ping.hpp"

namespace tavrin::cli {

namespace {

double rounded(double value, int digits) {
  const double scale = std::pow(10.0, digits);
  return std::round(value * scale) / scale;
}

ordered_json ping_summary(const PingUnit& target) {
  const auto history = target.ping_data();
  std::size_t success = 0, failed = 0;
  std::vector<double> times;
  for (const auto& r : history) {
    if (r.success != "Yes") {
      ++failed;
      continue;
    }
    ++success;
    char* end = nullptr;
    const double ms = std::strtod(r.ms_delay.c_str(), &end);
    if (end != r.ms_delay.c_str()) times.push_back(ms);
  }
  ordered_json j{{"ip_address", target.ip_address}, {"success", success}, {"failed", failed}};
  const std::size_t total = success + failed;
  j["loss_percent"] = total ? ordered_json(rounded(100.0 * failed / total, 2)) : ordered_json();
  if (times.empty()) {
    j["min_ms"] = nullptr;
    j["avg_ms"] = nullptr;
    j["max_ms"] = nullptr;
  } else {
    double sum = 0;
    for (double t : times) sum += t;
    j["min_ms"] = *std::min_element(times.begin(), times.end());
    j["avg_ms"] = rounded(sum / static_cast<double>(times.size()), 3);
    j["max_ms"] = *std::max_element(times.begin(), times.end());
  }
  return j;
}

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) {
  g_interrupted = 1;
}

void print_line(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int ping_subcommand(const CliOptions& o, CliEngine& engine) {
  // Ctrl-C and SIGTERM end the pinging early; the summaries are printed all the same.
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
  const auto bus = engine.bus_ptr();
  MultiPing_Model model(bus, o.log_dir ? path_from_utf8(*o.log_dir) : std::filesystem::path("."));
  if (o.log_dir) model.toggle_logging();

  auto print = bus->subscribe<IncomingPing>([](const IncomingPing& s) {
    print_json_line(ordered_json{{"ip_address", s.unit ? s.unit->ip_address() : ""},
                                 {"time", format_ping_time(s.time)},
                                 {"ms_delay", s.ms_delay},
                                 {"success", s.success}});
  });

  std::vector<std::string> addresses;
  for (const auto& ip : o.ip_addresses)
    if (std::find(addresses.begin(), addresses.end(), ip) == addresses.end())
      addresses.push_back(ip);
  std::vector<UnitPtr> units;
  for (const auto& ip : addresses) units.push_back(engine.make_unit(ip));
  model.add(units);
  const auto targets = model.ping_objects();

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds);
  while (!g_interrupted && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(100), end - std::chrono::steady_clock::now()));
  // "Shutdown" ends every ping program at once; once each pinger's thread has ended, every
  // result it published has been printed and counted, so the summaries match the lines.
  bus->publish(Shutdown{});
  for (const auto& t : targets) t->stop_thread();
  model.shutdown();
  print.reset();

  int status = 0;
  for (const auto& t : targets) {
    print_json_line(ping_summary(*t));
    if (t->success() == 0) status = 1;
  }
  return status;
}

int serve_subcommand(const CliOptions& o, CliEngine& engine) {
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
  const auto bus = engine.bus_ptr();

  std::mutex m;
  std::condition_variable cv;
  bool announced = false;
  bool stopped = false;
  std::optional<std::string> error;
  std::vector<std::string> early;  // log lines that came before the port
  auto status_sub = bus->subscribe<ServerStatus>([&](const ServerStatus& s) {
    std::lock_guard l(m);
    switch (s.kind) {
      case ServerStatus::Kind::log:
        if (announced)
          print_line(s.text);
        else
          early.push_back(s.text);
        break;
      case ServerStatus::Kind::port:
        print_line("Serving " + o.directory + " on port " + s.text);
        for (const auto& line : early) print_line(line);
        early.clear();
        announced = true;
        break;
      case ServerStatus::Kind::error:
        error = s.message;
        break;
      case ServerStatus::Kind::stopped:
        stopped = true;
        cv.notify_all();
        break;
    }
  });

  auto controller = MyHTTPServer::create(bus);
  bus->publish(ServerControl{ServerControl::Server::start, o.http_port, o.directory});
  {
    std::unique_lock l(m);
    while (!stopped && !g_interrupted) cv.wait_for(l, std::chrono::milliseconds(100));
    if (stopped && error) {
      std::fprintf(stderr, "tavrin-cli: cannot serve %s on port %u: %s\n", o.directory.c_str(),
                   static_cast<unsigned>(o.http_port), error->c_str());
      return 1;
    }
  }
  // Stops the server and waits for its loop; its last lines are printed on the way.
  bus->publish(HTTPShutdown{});
  return 0;
}

}  // namespace tavrin::cli
