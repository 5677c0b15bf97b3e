// The file_transfer operation against simulated devices: what reaches the device, the
// progress payloads and their block counts, cancelling one unit of several, stale cancels,
// a device that stops answering, a file that cannot be read.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "core/worker_pool.hpp"
#include "support/devsim_process.hpp"
#include "support/vavorezi_harness.hpp"
#include "unit/support/temp_dir.hpp"
#include "vavorezi/codec.hpp"
#include "vavorezi/file_transfer.hpp"
#include "vavorezi/vavorezi_jobs.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using Json = ordered_json;
using e2e::DevsimProcess;

// Three transfer hosts. ip_of maps index i to 127.0.78.(i+1); index 3 is the mute device.
const std::vector<std::string> kHosts = {"xfer-1", "xfer-2", "xfer-3"};

std::string ip_of(int i) {
  return "127.0.78." + std::to_string(i + 1);
}

class FileTransferTest : public ::testing::Test {
 protected:
  // One simulator for the suite. All devices share port_ but bind different loopback addresses.
  // The device at index 2 requires TLS, and "mute" stops answering block messages after the first.
  static void SetUpTestSuite() {
    // A port free on the first address is used for every device, since each one binds its own
    // address.
    port_ = e2e::free_tcp_port(ip_of(0));
    Json devices = Json::array();
    for (int i = 0; i < 3; ++i)
      devices.push_back({{"hostname", kHosts[i]},
                         {"bind", ip_of(i)},
                         {"telnet", false},
                         {"descriptor", "controller.json"},
                         {"putfile_blocksize", 262144},
                         // Slow acknowledgements leave time to cancel mid-file.
                         {"slow_blocks_ms", 40},
                         {"tls_required", i == 2}});
    // With never_answer, the block keyword and fault_after 1, the first block is acknowledged and
    // nothing after it is, as the time-out test expects.
    devices.push_back({{"hostname", "mute"},
                       {"bind", ip_of(3)},
                       {"telnet", false},
                       {"descriptor", "controller.json"},
                       {"putfile_blocksize", 262144},
                       {"fault", "never_answer"},
                       {"fault_keywords", {"block"}},
                       {"fault_after", 1}});
    sim_ = new DevsimProcess(Json{{"devices", devices}},
                             {"--vavorezi-port", std::to_string(port_), "--discovery-port", "0"});
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }

  VAvoreziJobsOptions options() {
    VAvoreziJobsOptions o;
    o.port = port_;
    o.local_host_name = "PC1";
    // A 2-second transfer time-out keeps the silent-device test short.
    o.file_transfer_timeout = 2s;
    return o;
  }

  // mt19937 is seeded with the size, so each file's content is the same on every run. Each byte is
  // the low eight bits of one draw.
  std::filesystem::path make_file(const std::string& name, std::size_t size) {
    auto path = dir_.path() / name;
    std::string bytes(size, '\0');
    std::mt19937 rng(static_cast<unsigned>(size));
    for (auto& b : bytes) b = static_cast<char>(rng());
    testing::write_text(path, bytes);
    return path;
  }

  // The returned transfer can be shared by several jobs; the three-unit test gives the same one to
  // all three.
  std::shared_ptr<VAvoreziFileTransfer> ready_transfer(const std::filesystem::path& path) {
    auto t = std::make_shared<VAvoreziFileTransfer>(path);
    populate_in_background(t);
    return t;
  }

  // Builds a file_transfer job for a device index. tls_required is preset only for index 2, and
  // the command carries the file path next to the transfer object.
  JobPtr transfer_job(int device, std::shared_ptr<VAvoreziFileTransfer> t) {
    UnitFields f;
    f.ip_address = ip_of(device);
    f.tls_required = device == 2;
    auto job = make_job(make_unit(f), std::make_shared<Command>());
    job->job = "file_transfer";
    job->command->file_path = t->file_path.string();
    job->file_transfer = std::move(t);
    return job;
  }

  // Where the simulator keeps a device's copy of an uploaded file: output directory, then
  // hostname, then file name.
  std::filesystem::path stored(int device, const std::filesystem::path& source) {
    return sim_->output_dir() / kHosts[device] / source.filename();
  }

  // The progress payloads of one job, as text: show, "current/max", finished.
  std::vector<std::string> progress_of(const JobPtr& job) {
    // Locks rec_.m because the recorder appends progress from bus callbacks.
    std::lock_guard l(rec_.m);
    std::vector<std::string> out;
    for (const auto& p : rec_.progress) {
      if (p.job != job) continue;
      if (p.show) out.push_back("show");
      // Assumes max is present whenever current is.
      if (p.current) out.push_back(std::to_string(*p.current) + "/" + std::to_string(*p.max));
      if (p.finished) out.push_back("finished");
    }
    return out;
  }

  static DevsimProcess* sim_;
  static std::uint16_t port_;
  testing::TempDir dir_;
  SignalBus bus_;
  e2e::BusRecorder rec_{bus_};
};

DevsimProcess* FileTransferTest::sim_ = nullptr;
std::uint16_t FileTransferTest::port_ = 0;

// Counts follow 196608-byte blocks. 1000000 bytes report 0/6 to 5/6, 196608 bytes report only 0/2,
// and an empty file reports no count between show and finished.
TEST_F(FileTransferTest, BlockCountsProgressAndTheStoredCopy) {
  struct Case {
    std::size_t size;
    std::vector<std::string> progress;
  };
  const std::vector<Case> cases = {
      {1000000, {"show", "0/6", "1/6", "2/6", "3/6", "4/6", "5/6", "finished"}},
      {196608, {"show", "0/2", "finished"}},
      {0, {"show", "finished"}},
  };
  // One worker runs the cases in order, so the first refresh belongs to the first case and the
  // last refresh to the last.
  VAvoreziJobs worker(bus_, options());
  for (const auto& c : cases) {
    auto path = make_file("file" + std::to_string(c.size) + ".bin", c.size);
    auto job = transfer_job(0, ready_transfer(path));
    worker.run(*job);
    EXPECT_EQ(job->unit->status(), "Transfer Complete") << c.size;
    EXPECT_EQ(progress_of(job), c.progress) << c.size;
    ASSERT_TRUE(std::filesystem::exists(stored(0, path))) << c.size;
    EXPECT_EQ(md5_file_hex(stored(0, path)), md5_file_hex(path)) << c.size;
  }
  std::lock_guard l(rec_.m);
  EXPECT_EQ(rec_.refreshes.front(), "127.0.78.1 File Transfer");
  EXPECT_EQ(rec_.refreshes.back(), "127.0.78.1 Transfer Complete");
  // One estimate per acknowledged block (6 + 1 + 0), each reading like 0:00:01.
  std::vector<std::string> estimates;
  for (const auto& p : rec_.progress)
    if (p.estimate) estimates.push_back(*p.estimate);
  // 6 + 1 + 0 estimates, one per acknowledged block. Each is seven characters long, as in 0:00:01.
  ASSERT_EQ(estimates.size(), 7u);
  for (const auto& e : estimates) EXPECT_EQ(e.size(), 7u) << e;
}

TEST_F(FileTransferTest, CancellingOneOfThreeUnitsLeavesTheOthersRunning) {
  auto queue = std::make_shared<JobQueue>();
  // Three workers take the three jobs from the shared queue, so the transfers run at the same
  // time.
  WorkerPool pool("VAvoreziJobs", queue, 3, make_vavorezi_workers(bus_, options()));
  // 4000000 / 196608 = 20 with a remainder, so 21 blocks.
  auto path = make_file("three.bin", 4000000);  // 21 blocks of 196608 bytes
  auto transfer = ready_transfer(path);
  std::vector<JobPtr> jobs;
  for (int i = 0; i < 3; ++i) jobs.push_back(transfer_job(i, transfer));
  for (auto& j : jobs) queue->put(j);

  // Cancel the second unit once its second block is acknowledged, as the panel's button does.
  ASSERT_TRUE(rec_.wait_for([&] {
    // Waits for progress with current 1 on the second unit's job before cancelling it.
    for (const auto& p : rec_.progress)
      if (p.job == jobs[1] && p.current == 1) return true;
    return false;
  }));
  // The cancel names the unit's IP, not a job.
  bus_.publish(FileTransferCancel{ip_of(1)});

  ASSERT_TRUE(rec_.wait_for(
      [&] {
        int done = 0;
        for (auto& j : jobs) {
          auto s = j->unit->status();
          done += s == "Transfer Complete" || s == "Transfer Cancelled!";
        }
        return done == 3;
      },
      60s));
  EXPECT_EQ(jobs[0]->unit->status(), "Transfer Complete");
  EXPECT_EQ(jobs[1]->unit->status(), "Transfer Cancelled!");
  EXPECT_EQ(jobs[2]->unit->status(), "Transfer Complete");
  EXPECT_EQ(md5_file_hex(stored(0, path)), md5_file_hex(path));
  EXPECT_EQ(md5_file_hex(stored(2, path)), md5_file_hex(path));  // over TLS
  auto cancelled = progress_of(jobs[1]);
  EXPECT_EQ(std::count(cancelled.begin(), cancelled.end(), "finished"), 0);
  // Stopping at the end would give show plus 21 counts; fewer than 10 entries shows the unit
  // stopped soon after the cancel.
  EXPECT_LT(cancelled.size(), 10u);  // stopped soon after the cancel, not at the end
  EXPECT_FALSE(std::filesystem::exists(stored(1, path)));
}

TEST_F(FileTransferTest, AStaleCancelDoesNotStopANewTransfer) {
  // Every worker notes every cancel; whichever takes the next transfer to that unit drops
  // its stale copy first.
  VAvoreziJobs first(bus_, options());
  VAvoreziJobs second(bus_, options());
  // The cancel is published before either worker has a job, and both record the IP.
  bus_.publish(FileTransferCancel{ip_of(0)});
  EXPECT_EQ(first.cancelled_file_transfers(), std::vector<std::string>{ip_of(0)});
  EXPECT_EQ(second.cancelled_file_transfers(), std::vector<std::string>{ip_of(0)});

  auto path = make_file("again.bin", 500000);
  auto transfer = ready_transfer(path);
  for (VAvoreziJobs* worker : {&first, &second}) {
    auto job = transfer_job(0, transfer);
    // Each run drops the stale cancel and completes. Running both workers on the same unit shows
    // that each clears its own copy.
    worker->run(*job);
    EXPECT_EQ(job->unit->status(), "Transfer Complete");
    EXPECT_TRUE(worker->cancelled_file_transfers().empty());
  }
}

TEST_F(FileTransferTest, ADeviceThatStopsAnsweringEndsWithTheTimeOut) {
  VAvoreziJobs worker(bus_, options());
  // 600000 bytes give 600000 / 196608 + 1 = 4 blocks. Only 0/4 appears before the 2-second
  // time-out ends the job.
  auto path = make_file("silent.bin", 600000);
  auto job = transfer_job(3, ready_transfer(path));
  worker.run(*job);
  EXPECT_EQ(job->unit->status(), "timed out");
  // The begin exchange and the first block went through before the device fell silent.
  EXPECT_EQ(progress_of(job), (std::vector<std::string>{"show", "0/4"}));
}

TEST_F(FileTransferTest, UnreadableFilesAndUnreachableUnitsFailWithTheirText) {
  VAvoreziJobs worker(bus_, options());
  // The file does not exist, so the failure status must name it.
  auto missing = std::make_shared<VAvoreziFileTransfer>(dir_.path() / "missing.bin");
  populate_in_background(missing);
  auto job = transfer_job(0, missing);
  worker.run(*job);
  EXPECT_NE(job->unit->status().find("missing.bin"), std::string::npos) << job->unit->status();

  auto path = make_file("nowhere.bin", 10);
  auto lost = transfer_job(0, ready_transfer(path));
  lost->unit->set_ip_address("127.0.78.99");
  worker.run(*lost);
  EXPECT_EQ(lost->unit->status(), "Connection refused");
  EXPECT_EQ(progress_of(lost), std::vector<std::string>{"show"});
}

}  // namespace
}  // namespace tavrin
