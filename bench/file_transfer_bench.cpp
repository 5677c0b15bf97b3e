// File transfer of one 64 MB file to 4 simulated devices at once over loopback, through the
// real worker pool and the putfile exchange (one acknowledged block at a time), against the
// reference of the same run: Base64-encoding the same bytes in the same pieces and writing
// them over raw sockets to the same simulator, 4 connections at once. Prints per-transfer
// throughput, both wall times, the ratio transfer / reference (aim < 1.5) and the CPU time
// this process spent per transferred MB.
// The worker logs one debug line per block to standard error, as in the product; run with
// 2>/dev/null to keep the terminal quiet.
// Usage: file_transfer_bench [size_mb]   (default 64)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "core/worker_pool.hpp"
#include "support/raw_socket.hpp"
#include "vavorezi/codec.hpp"
#include "vavorezi/file_transfer.hpp"
#include "vavorezi/vavorezi_jobs.hpp"

using namespace tavrin;
using BenchClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kDevices = 4;
constexpr long long kBlockSize = 262144;

std::string ip_of(int i) {
  return "127.0.79." + std::to_string(i + 1);
}

double seconds_since(BenchClock::time_point t) {
  return std::chrono::duration<double>(BenchClock::now() - t).count();
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::uint16_t free_port(const std::string& addr) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    throw std::runtime_error("bind " + addr);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

// The simulator as a child process, stopped with SIGTERM at scope end.
class Simulator {
 public:
  Simulator(const fs::path& work, std::uint16_t port) {
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    for (int i = 0; i < kDevices; ++i)
      devices.push_back({{"hostname", "bench-" + std::to_string(i + 1)},
                         {"bind", ip_of(i)},
                         {"telnet", false},
                         {"descriptor", "controller.json"},
                         {"putfile_blocksize", kBlockSize}});
    const fs::path fleet = work / "fleet.json";
    std::ofstream(fleet) << nlohmann::ordered_json{{"devices", devices}}.dump(2);
    const std::string exe = (fs::path(TAVRIN_BINARY_DIR) / "tavrin-devsim").string();
    const std::string output = (work / "received").string();
    const std::string port_text = std::to_string(port);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(exe.c_str(), exe.c_str(), fleet.c_str(), "--vavorezi-port", port_text.c_str(),
              "--discovery-port", "0", "--output", output.c_str(), static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[512];
    while (text.find("ready\n") == std::string::npos) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("the simulator did not start: " + exe);
      text.append(buf, static_cast<std::size_t>(n));
    }
    stdout_ = out[0];
  }
  ~Simulator() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(stdout_);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
};

// CPU seconds the simulator has used so far (utime + stime from /proc).
double child_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t i = close + 2; i < stat.size(); ++i) {
    if (stat[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += stat[i];
    }
  }
  // Fields after the name start at state (3rd field overall); utime and stime are 14th, 15th.
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return (std::stod(fields.at(11)) + std::stod(fields.at(12))) / ticks;
}

// The reference for one device: the file's pieces Base64-encoded and written as lines on a
// raw socket; the device's one-line answer to each is drained on a second thread.
void raw_send(const fs::path& file, const std::string& ip, std::uint16_t port) {
  int fd = bench::connect_to(ip, port);
  const long long lines = static_cast<long long>(
      (fs::file_size(file) + upload_piece_size(kBlockSize) - 1) / upload_piece_size(kBlockSize));
  std::thread drain([fd, lines] {
    long long seen = 0;
    char buf[65536];
    while (seen < lines) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) seen += buf[i] == '\n';
    }
  });
  std::ifstream in(file, std::ios::binary);
  std::string piece(static_cast<std::size_t>(upload_piece_size(kBlockSize)), '\0');
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    std::string line = base64_encode(std::string_view(piece.data(), got));
    line += '\n';
    std::size_t off = 0;
    while (off < line.size()) {
      ssize_t n = ::send(fd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send");
      off += static_cast<std::size_t>(n);
    }
  }
  drain.join();
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const long long size_mb = argc > 1 ? std::atoll(argv[1]) : 64;
  const fs::path work =
      fs::temp_directory_path() / ("tavrin-ft-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const fs::path file = work / "payload.bin";
  {
    std::mt19937_64 rng(42);
    std::string chunk(1 << 20, '\0');
    std::ofstream out(file, std::ios::binary);
    for (long long mb = 0; mb < size_mb; ++mb) {
      for (std::size_t i = 0; i < chunk.size(); i += 8) {
        auto v = rng();
        std::memcpy(chunk.data() + i, &v, 8);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  const double total_mb = static_cast<double>(size_mb) * kDevices;
  const std::uint16_t port = free_port(ip_of(0));
  int rc = 0;
  {
    Simulator sim(work, port);

    // Reference: encode and write the same bytes, 4 connections at once.
    auto ref_start = BenchClock::now();
    {
      std::vector<std::thread> senders;
      for (int i = 0; i < kDevices; ++i)
        senders.emplace_back([&, i] { raw_send(file, ip_of(i), port); });
      for (auto& t : senders) t.join();
    }
    const double reference = seconds_since(ref_start);

    // The checksum is computed once per transfer, before the units' jobs can send.
    auto md5_start = BenchClock::now();
    auto transfer = std::make_shared<VAvoreziFileTransfer>(file);
    transfer->populate();
    const double md5_time = seconds_since(md5_start);

    SignalBus bus;
    std::mutex m;
    std::vector<BenchClock::time_point> started(kDevices), finished(kDevices);
    std::vector<std::string> final_status(kDevices);
    std::atomic<int> done{0};
    auto sub = bus.subscribe<RefreshUnit>([&](const RefreshUnit& r) {
      const std::string ip = r.unit->ip_address();
      const int i = ip.back() - '1';
      const std::string status = r.unit->status();
      std::lock_guard l(m);
      if (status == "File Transfer") started[i] = BenchClock::now();
      if (status != "File Transfer") {
        finished[i] = BenchClock::now();
        final_status[i] = status;
        ++done;
      }
    });
    VAvoreziJobsOptions options;
    options.port = port;
    auto queue = std::make_shared<JobQueue>();
    WorkerPool pool("VAvoreziJobs", queue, kDevices, make_vavorezi_workers(bus, options));

    const double cpu_before = cpu_seconds();
    const double sim_cpu_before = child_cpu_seconds(sim.pid());
    auto xfer_start = BenchClock::now();
    for (int i = 0; i < kDevices; ++i) {
      UnitFields f;
      f.ip_address = ip_of(i);
      auto job = make_job(make_unit(f), std::make_shared<Command>());
      job->job = "file_transfer";
      job->command->file_path = file.string();
      job->file_transfer = transfer;
      queue->put(std::move(job));
    }
    while (done < kDevices) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double xfer = seconds_since(xfer_start);
    const double cpu = cpu_seconds() - cpu_before;
    const double sim_cpu = child_cpu_seconds(sim.pid()) - sim_cpu_before;

    std::printf("file transfer: %lld MB to %d simulated devices at once, block size %lld\n",
                size_mb, kDevices, kBlockSize);
    for (int i = 0; i < kDevices; ++i) {
      const double t = std::chrono::duration<double>(finished[i] - started[i]).count();
      std::printf("  %s: %-18s %6.2f s  %7.1f MB/s\n", ip_of(i).c_str(), final_status[i].c_str(), t,
                  static_cast<double>(size_mb) / t);
      if (final_status[i] != "Transfer Complete") rc = 1;
      const fs::path stored =
          work / "received" / ("bench-" + std::to_string(i + 1)) / "payload.bin";
      if (!fs::exists(stored) || fs::file_size(stored) != fs::file_size(file)) rc = 1;
    }
    std::printf("checksum once per transfer:     %6.2f s\n", md5_time);
    std::printf("transfer, all devices:          %6.2f s  (%.1f MB/s total)\n", xfer,
                total_mb / xfer);
    std::printf("reference Base64 + raw write:   %6.2f s  (%.1f MB/s total)\n", reference,
                total_mb / reference);
    std::printf("ratio transfer / reference:     %6.2f  (aim < 1.5)\n", xfer / reference);
    std::printf("CPU of this process per MB:     %6.2f ms  (simulator: %.2f ms per MB)\n",
                cpu * 1000 / total_mb, sim_cpu * 1000 / total_mb);
  }
  fs::remove_all(work);
  if (rc != 0) std::printf("FAILED: a transfer did not complete or its copy is wrong\n");
  return rc;
}
