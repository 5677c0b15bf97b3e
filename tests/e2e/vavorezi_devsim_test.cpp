// VAvorezi exchanges against the device simulator: descriptor download (large, and addressed
// to a sub-device), file upload with the block arithmetic and a byte-exact copy on the device,
// and TLS with trust on first use across a certificate rotation.
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/signal_bus.hpp"
#include "core/signals.hpp"
#include "net/tcp_connection.hpp"
#include "support/devsim_process.hpp"
#include "vavorezi/codec.hpp"
#include "vavorezi/descriptor_download.hpp"
#include "vavorezi/file_transfer.hpp"
#include "vavorezi/vavorezi_session.hpp"

namespace tavrin {
namespace {

using e2e::DevsimProcess;
using ordered_json = nlohmann::ordered_json;

// Builds 6000 parameters, each with non-ASCII default text, so the descriptor's base64 text runs
// past one 65536-character block. ordered_json keeps the keys in insertion order, param0 first.
ordered_json large_descriptor() {
  ordered_json params = ordered_json::object();
  for (int i = 0; i < 6000; ++i)
    params["param" + std::to_string(i)] = {
        {"type", "string"},
        {"default", "value " + std::to_string(i) + " \u00e4\u00f6\u00fc"},
        {"name", "Parameter " + std::to_string(i)}};
  // The top level holds a version block and the parameters object. The suite passes this same
  // value to the simulator as big-1's descriptor, and the download test compares the result
  // against it.
  return {{"version", {{"default", "1.0.0.1"}}}, {"parameters", params}};
}

// Each byte goes through unsigned char because std::tolower on a negative char value is undefined.
// Used only to compare fingerprints without regard to hex case.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

class DevsimTest : public ::testing::Test {
 protected:
  // Starts one simulator process for the whole suite. big-1 carries the large descriptor inline, a
  // putfile block size of 262144 and one sub-device, Amp1, described by a fleet file. secure-1
  // demands TLS.
  static void SetUpTestSuite() {
    descriptor_ = new ordered_json(large_descriptor());
    ordered_json fleet = {{"devices",
                           {{{"hostname", "big-1"},
                             {"mac", "00:60:9f:20:00:01"},
                             {"bind", "127.0.0.2"},
                             {"telnet", false},
                             {"descriptor", *descriptor_},
                             {"descriptor_location", "/var/descriptors/big.json"},
                             {"putfile_blocksize", 262144},
                             {"sub_devices",
                              {{{"name", "Amp1"},
                                {"descriptor", "amplifier.json"},
                                {"descriptor_location", "/var/descriptors/amp1.json"}}}}},
                            {{"hostname", "secure-1"},
                             {"mac", "00:60:9f:20:00:02"},
                             {"bind", "127.0.0.3"},
                             {"telnet", false},
                             {"tls_required", true},
                             {"descriptor", "controller.json"}}}}};
    // Both ports are passed as 0, so the simulator picks them. port_of reads each device's real
    // VAvorezi port back from the process.
    sim_ = new DevsimProcess(fleet, {"--vavorezi-port", "0", "--discovery-port", "0"});
  }
  // Runs once after the last test of the suite. It deletes the process first, then the descriptor
  // copy.
  static void TearDownTestSuite() {
    delete sim_;
    delete descriptor_;
  }

  // Every call makes a new unit with no TLS fingerprint yet. The TLS test relies on this when it
  // adds a second unit for the same device.
  UnitPtr unit_of(const std::string& hostname) {
    UnitFields f;
    f.hostname = hostname;
    f.ip_address = sim_->device(hostname).bind;
    return make_unit(f);
  }
  std::uint16_t port_of(const std::string& hostname) {
    return static_cast<std::uint16_t>(sim_->device(hostname).vavorezi_port);
  }

  static DevsimProcess* sim_;
  static ordered_json* descriptor_;
  SignalBus bus_;
  // "PC1" is the local name that addressed lines carry, as in "[big-1&Amp1][PC1]".
  VAvoreziContext ctx_{bus_, "PC1"};
};

DevsimProcess* DevsimTest::sim_ = nullptr;
ordered_json* DevsimTest::descriptor_ = nullptr;

TEST_F(DevsimTest, LargeDescriptorDownload) {
  std::vector<std::string> received_lines;
  // Keeps only the debug lines for received block replies. The subscription lasts as long as sub,
  // which is to the end of the test.
  auto sub = bus_.subscribe<Debug>([&](const Debug& d) {
    if (d.data.find(" <<< block ") != std::string::npos) received_lines.push_back(d.data);
  });
  auto u = unit_of("big-1");
  auto job = make_job(u);
  auto s = VAvoreziSession::connect(ctx_, u, port_of("big-1"));
  // std::nullopt asks for the device's own descriptor rather than a sub-device's.
  ordered_json got = download_descriptor(s, job, std::nullopt);
  EXPECT_EQ(got, *descriptor_);
  // Several blocks of 65536 characters plus the closing block, each shown as a debug line.
  std::size_t text = base64_encode(descriptor_->dump(4)).size();
  // Ceiling division counts the data blocks. For example, 200000 characters give (200000 + 65535)
  // / 65536 = 4 blocks; adding 1 for the closing block expects 5 lines.
  EXPECT_EQ(received_lines.size(), (text + 65535) / 65536 + 1);
}

TEST_F(DevsimTest, SubDeviceDownloadAddressesEveryLine) {
  auto u = unit_of("big-1");
  auto job = make_job(u);
  std::vector<std::string> sent;
  auto sub = bus_.subscribe<Debug>([&](const Debug& d) {
    auto at = d.data.find(" >>> ");
    if (at != std::string::npos) sent.push_back(d.data.substr(at + 5));
  });
  auto s = VAvoreziSession::connect(ctx_, u, port_of("big-1"));
  // The target "big-1&Amp1" addresses the sub-device, so the reply must equal the fleet's
  // amplifier.json rather than big-1's own descriptor.
  ordered_json got = download_descriptor(s, job, std::string("big-1&Amp1"));
  std::ifstream in(DevsimProcess::fleet_dir() / "amplifier.json");
  EXPECT_EQ(got, ordered_json::parse(in));
  ASSERT_GE(sent.size(), 4u);  // location, getfile, acknowledgements, "@block {}", end
  // rfind with position 0 only matches at the start, so every sent line must begin with the
  // sub-device address.
  for (const auto& line : sent) EXPECT_EQ(line.rfind("[big-1&Amp1][PC1] ", 0), 0u) << line;
  EXPECT_NE(std::find(sent.begin(), sent.end(), "[big-1&Amp1][PC1] @block {}"), sent.end());
}

TEST_F(DevsimTest, UploadStoresIdenticalBytes) {
  // Block sizes follow from 196608 raw bytes per block, which encode to exactly 262144 base64
  // characters. The total is size / 196608 + 1 with integer division: 1000000 gives 5 + 1 = 6,
  // 196608 gives 2 and 0 gives 1. Only blocks that carry bytes reach on_block, so 196608 reports
  // index 0 alone.
  struct Case {
    std::size_t size;
    std::vector<long long> indexes;
    long long total;
  } cases[] = {
      {0, {}, 1},
      {196608, {0}, 2},
      {1000000, {0, 1, 2, 3, 4, 5}, 6},
  };
  auto dir = sim_->work_dir() / "upload_src";
  std::filesystem::create_directories(dir);
  for (const auto& c : cases) {
    auto path = dir / ("file_" + std::to_string(c.size) + ".bin");
    {
      std::ofstream out(path, std::ios::binary);
      // Mixing i * 131 with i >> 9 keeps the content from repeating with a short period. A shifted
      // or reordered block then changes the checksum.
      for (std::size_t i = 0; i < c.size; ++i) out.put(static_cast<char>((i * 131) ^ (i >> 9)));
    }
    VAvoreziFileTransfer transfer(path);
    // populate() runs before the upload; check_sum() is read at the end, after the upload, to
    // compare against the stored copy.
    transfer.populate();
    std::vector<long long> indexes;
    long long total = -1;
    bool blocks_sent = false;
    UploadHooks hooks;
    // Records each reported block and its total. The EXPECT_FALSE fails if any block is reported
    // after on_blocks_sent has fired.
    hooks.on_block = [&](long long i, long long t, auto) {
      indexes.push_back(i);
      total = t;
      EXPECT_FALSE(blocks_sent);
    };
    hooks.cancelled = [] { return false; };
    hooks.on_blocks_sent = [&] { blocks_sent = true; };

    auto u = unit_of("big-1");
    // Uses a 30-second timeout, which covers the largest case.
    auto s = VAvoreziSession::connect(ctx_, u, port_of("big-1"), std::chrono::seconds(30));
    EXPECT_EQ(upload_file(s, transfer, hooks), UploadOutcome::completed);
    EXPECT_TRUE(blocks_sent);
    EXPECT_EQ(indexes, c.indexes) << c.size;
    // total stays -1 when no block was reported, as for the empty file, so it is only checked when
    // indexes were expected.
    if (!c.indexes.empty()) {
      EXPECT_EQ(total, c.total) << c.size;
    }

    // The simulator stores uploads under its output directory, in a folder named after the device
    // hostname.
    auto stored = sim_->output_dir() / "big-1" / path.filename();
    ASSERT_TRUE(std::filesystem::exists(stored)) << stored;
    EXPECT_EQ(std::filesystem::file_size(stored), c.size);
    // Equal MD5 sums together with the equal size show that the device holds a byte-exact copy.
    EXPECT_EQ(md5_file_hex(stored), *transfer.check_sum());
  }
}

// 600000 bytes make several blocks. cancelled turns true once one block has been reported, so the
// upload must return cancelled after that block, never fire on_blocks_sent, and leave no file on
// the device.
TEST_F(DevsimTest, UploadStopsAfterTheCurrentBlockWhenCancelled) {
  auto path = sim_->work_dir() / "cancelled.bin";
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(600000, 'c');
  }
  VAvoreziFileTransfer transfer(path);
  transfer.populate();
  int blocks = 0;
  bool blocks_sent = false;
  UploadHooks hooks;
  hooks.on_block = [&](long long, long long, auto) { ++blocks; };
  hooks.cancelled = [&] { return blocks == 1; };
  hooks.on_blocks_sent = [&] { blocks_sent = true; };
  auto u = unit_of("big-1");
  auto s = VAvoreziSession::connect(ctx_, u, port_of("big-1"));
  EXPECT_EQ(upload_file(s, transfer, hooks), UploadOutcome::cancelled);
  EXPECT_EQ(blocks, 1);
  EXPECT_FALSE(blocks_sent);
  s.close();
  EXPECT_FALSE(std::filesystem::exists(sim_->output_dir() / "big-1" / "cancelled.bin"));
}

TEST_F(DevsimTest, TlsTrustOnFirstUseSurvivesReconnectAndRefusesRotation) {
  auto u = unit_of("secure-1");
  const auto port = port_of("secure-1");
  {
    // Plain requests are refused by this device.
    auto s = VAvoreziSession::connect(ctx_, u, port);
    // A plain connection to this device is answered with a "TLS Required" error instead of the
    // value.
    s.send_to_unit(R"(get {"path":"/configuration/device/serialnumber"})", make_job(u));
    EXPECT_NE(s.receive_from_unit(make_job(u)).find("TLS Required"), std::string::npos);
  }
  // From here on, connect negotiates TLS. Both rounds of the loop use u, so the second connection
  // must match the fingerprint pinned by the first.
  u->set_tls_required(true);
  for (int i = 0; i < 2; ++i) {
    auto s = VAvoreziSession::connect(ctx_, u, port);
    ASSERT_TRUE(s.is_tls());
    s.send_to_unit(R"(disco {"params":["name"]})", make_job(u));
    EXPECT_EQ(parse_reply(s.receive_from_unit(make_job(u)), "@disco ", true)["name"], "secure-1");
  }
  ASSERT_TRUE(u->tls_fingerprint().has_value());
  // Both sides are compared in lowercase so a difference in hex case alone does not fail the test.
  EXPECT_EQ(lower(*u->tls_fingerprint()), lower(sim_->device("secure-1").fingerprint));

  // SIGUSR1 makes the simulator replace secure-1's certificate. Waiting for the "rotated secure-1"
  // line makes sure the reconnect happens after the change.
  sim_->send_signal(SIGUSR1);
  sim_->wait_for_line("rotated secure-1");
  // u still holds the old fingerprint, so connect must throw NetError with the kCertificateChanged
  // text. Reaching FAIL means the new certificate was accepted.
  try {
    VAvoreziSession::connect(ctx_, u, port);
    FAIL() << "a new certificate was accepted";
  } catch (const NetError& e) {
    EXPECT_EQ(std::string(e.what()), kCertificateChanged);
  }
  // A unit added afresh trusts the new certificate.
  auto fresh = unit_of("secure-1");
  fresh->set_tls_required(true);
  // fresh has no pinned fingerprint, so its first connection pins the new certificate, which must
  // differ from u's.
  EXPECT_NO_THROW(VAvoreziSession::connect(ctx_, fresh, port));
  EXPECT_NE(*fresh->tls_fingerprint(), *u->tls_fingerprint());
}

}  // namespace
}  // namespace tavrin
