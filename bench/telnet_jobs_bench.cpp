// One Telnet command (send, read_until, regex) on 200 simulated devices that each answer after
// 20 ms, run by 10 workers. Prints the wall time and its ratio to the ideal: 200 / 10 times the
// time of one job alone, measured in the same run. The devices are an in-process responder,
// one listening socket per device on its own loopback address.
#include <asio.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "core/worker_pool.hpp"
#include "telnet/telnet_jobs.hpp"

namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using Json = tavrin::ordered_json;
using SteadyClock = std::chrono::steady_clock;

constexpr int kDevices = 200;
constexpr int kWorkers = 10;
constexpr auto kAnswerDelay = 20ms;

// Answers every CR-terminated line with an address line and a prompt, kAnswerDelay later.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket) : socket_(std::move(socket)), timer_(socket_.get_executor()) {}
  void start() { read(); }

 private:
  // Capturing `self` keeps the session alive across every asynchronous step, since no other owner
  // exists. Bytes accumulate until a CR arrives. Everything pending is then discarded and exactly
  // one reply is sent after `kAnswerDelay`. Reading resumes only after the write completes. Any
  // error ends the chain, and the session is destroyed with its last handler.
  void read() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_),
                            [this, self](asio::error_code ec, std::size_t n) {
                              if (ec) return;
                              pending_.append(buffer_.data(), n);
                              if (pending_.find('\r') == std::string::npos) return read();
                              pending_.clear();
                              timer_.expires_after(kAnswerDelay);
                              timer_.async_wait([this, self](asio::error_code ec) {
                                if (ec) return;
                                // Echoes the command, gives the address line the regex step
                                // parses, and ends with the "> " prompt that `read_until` waits
                                // for.
                                static const std::string reply = "show ip\r\nIP: 10.1.2.3 \r\n> ";
                                asio::async_write(socket_, asio::buffer(reply),
                                                  [this, self](asio::error_code ec, std::size_t) {
                                                    if (!ec) read();
                                                  });
                              });
                            });
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  std::array<char, 1024> buffer_{};
  std::string pending_;
};

class Responder {
 public:
  // All acceptors share one `io_context` and one thread. The first bind uses port 0, and the port
  // it receives is reused for every later address.
  Responder() {
    // Every device listens on the same port of its own address 127.0.1.N.
    for (int i = 0; i < kDevices; ++i) {
      auto address = asio::ip::make_address_v4("127.0.1." + std::to_string(i + 1));
      auto acceptor = std::make_unique<tcp::acceptor>(io_);
      acceptor->open(tcp::v4());
      acceptor->set_option(tcp::acceptor::reuse_address(true));
      acceptor->bind(tcp::endpoint(address, port_));
      acceptor->listen();
      if (port_ == 0) port_ = acceptor->local_endpoint().port();
      accept(*acceptor);
      acceptors_.push_back(std::move(acceptor));
    }
    // The thread starts only after every acceptor has its first accept queued.
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Responder() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  // Re-arms after every completion, successful or not, so each device keeps accepting connections.
  void accept(tcp::acceptor& acceptor) {
    acceptor.async_accept([this, &acceptor](asio::error_code ec, tcp::socket socket) {
      if (!ec) {
        socket.set_option(tcp::no_delay(true));
        std::make_shared<Session>(std::move(socket))->start();
      }
      accept(acceptor);
    });
  }

  asio::io_context io_;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Sends "show ip" with a CR, reads up to the prompt, and captures the address into `ip`.
std::shared_ptr<tavrin::Command> show_ip_command() {
  auto c = std::make_shared<tavrin::Command>();
  c->from_json(Json::parse(R"json({
    "name": "Show IP", "method": "telnet",
    "steps": [
      {"action": "send", "command": "show ip", "add_cr": true},
      {"action": "read_until", "command": "> ", "attribute": "3"},
      {"action": "regex", "regex": [{"pattern": "IP: (?P<ip>\\S+)"}]}],
    "columns": [{"title": "Current IP", "attribute": "ip"}]})json"));
  return c;
}

std::string device_ip(int i) {
  return "127.0.1." + std::to_string(i + 1);
}

}  // namespace

int main() {
  Responder responder;
  tavrin::SignalBus bus;
  tavrin::TelnetJobs worker(bus, responder.port());
  auto command = show_ip_command();

  std::mutex m;
  std::condition_variable cv;
  int done = 0, failed = 0;
  // "Connecting" refreshes are skipped, and every other refresh counts as one finished job. A job
  // fails on a non-"Success" status or when `current_ip` is not 10.1.2.3. `failed` is never reset,
  // so it totals the single runs and all rounds.
  auto sub = bus.subscribe<tavrin::RefreshUnit>([&](const tavrin::RefreshUnit& r) {
    const std::string status = r.unit->status();
    if (status == "Connecting") return;
    std::lock_guard l(m);
    ++done;
    if (status != "Success" || r.unit->attribute("current_ip") != Json("10.1.2.3")) ++failed;
    cv.notify_all();
  });

  // One job alone, several times; the median stands for a single job.
  std::vector<double> singles;
  // These jobs run directly on the main thread, so the pool's queueing is not included. With 9
  // runs the median is `singles[4]`.
  for (int i = 0; i < 9; ++i) {
    auto unit = tavrin::make_unit();
    unit->set_ip_address(device_ip(i));
    auto job = tavrin::make_job(unit, command);
    const auto start = SteadyClock::now();
    worker.run(*job);
    singles.push_back(
        std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
  }
  std::sort(singles.begin(), singles.end());
  const double single_ms = singles[singles.size() / 2];
  // Ten workers take jobs from the shared queue, and all of them call the same `TelnetJobs`.
  auto queue = std::make_shared<tavrin::JobQueue>();
  tavrin::WorkerPool pool("TelnetJobs", queue, kWorkers,
                          [&worker](tavrin::Job& job) { worker.run(job); });
  // For example, a single job of 21 ms gives 200 / 10 × 21 = 420 ms.
  const double ideal_ms = static_cast<double>(kDevices) / kWorkers * single_ms;
  std::printf("telnet_jobs_bench: %d devices answering after %lld ms, %d workers\n", kDevices,
              static_cast<long long>(kAnswerDelay.count()), kWorkers);
  std::printf("single job (median of %zu): %.2f ms; ideal wall time %.1f ms\n", singles.size(),
              single_ms, ideal_ms);

  // Three rounds; the median is the figure to judge (a busy machine disturbs single rounds).
  std::vector<double> ratios;
  // `done` is reset under the lock, because the single runs above also counted into it.
  for (int round = 1; round <= 3; ++round) {
    {
      std::lock_guard l(m);
      done = 0;
    }
    const auto start = SteadyClock::now();
    for (int i = 0; i < kDevices; ++i) {
      auto unit = tavrin::make_unit();
      unit->set_ip_address(device_ip(i));
      queue->put(tavrin::make_job(unit, command));
    }
    {
      std::unique_lock l(m);
      // The predicate guards against spurious wake-ups. On timeout the program exits with status
      // 1.
      if (!cv.wait_for(l, 120s, [&] { return done == kDevices; })) {
        std::printf("timed out: %d of %d jobs finished\n", done, kDevices);
        return 1;
      }
    }
    const double wall_ms =
        std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    // For example, a wall time of 462 ms against an ideal of 420 ms gives 1.10.
    ratios.push_back(wall_ms / ideal_ms);
    std::printf("round %d: wall time %.1f ms, ratio to ideal %.3f\n", round, wall_ms,
                ratios.back());
  }
  // After sorting, `ratios[1]` is the median of the three rounds.
  std::sort(ratios.begin(), ratios.end());
  std::printf("ratio to ideal (median of 3): %.3f (goal: under 1.15)\n", ratios[1]);
  std::printf("failed jobs: %d\n", failed);
  // Any failed job, in the single runs or the rounds, makes the exit status 1.
  return failed == 0 ? 0 : 1;
}
