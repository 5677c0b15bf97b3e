// File transfer record: block arithmetic on real files, the pieces chunky yields, the
// checksum, a record that cannot be read, and the remaining-time text. (The block count the
// progress shows, one more than the whole blocks, is checked where the worker reports it.)
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "vavorezi/codec.hpp"
#include "vavorezi/file_transfer.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

TEST(TransferBlocks, CountsAndPiecesForTheDevicesBlockSize) {
  struct Case {
    std::size_t size;
    long long base64_len;
    long long total_chunks;
    std::vector<std::size_t> text_sizes;
  };
  const std::vector<Case> cases = {
      {1000000, 1333336, 5, {262144, 262144, 262144, 262144, 262144, 22616}},
      {196608, 262144, 1, {262144}},
      {196609, 262148, 1, {262144, 4}},
      {0, 0, 0, {}},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    auto path = dir.path() / ("f" + std::to_string(c.size));
    std::string bytes(c.size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    testing::write_text(path, bytes);

    VAvoreziFileTransfer t(path);
    EXPECT_FALSE(t.ready());
    t.populate();
    ASSERT_TRUE(t.ready());
    EXPECT_EQ(t.file_len(), static_cast<long long>(c.size));
    EXPECT_EQ(t.check_sum(), md5_hex(bytes));
    EXPECT_EQ(base64_length(*t.file_len()), c.base64_len) << c.size;
    EXPECT_EQ(t.get_total_chunks(262144), c.total_chunks) << c.size;

    std::vector<std::size_t> sizes;
    std::string joined;
    auto chunks = t.chunky(262144);
    while (auto text = chunks.next()) {
      sizes.push_back(text->size());
      joined += base64_decode(*text);
    }
    EXPECT_EQ(sizes, c.text_sizes) << c.size;
    EXPECT_EQ(joined, bytes);
  }
}

TEST(TransferBlocks, AnUnreadableFileFailsTheRecordInsteadOfLeavingItWaiting) {
  testing::TempDir dir;
  auto t = std::make_shared<VAvoreziFileTransfer>(dir.path() / "gone.bin");
  populate_in_background(t);
  EXPECT_FALSE(t->wait_ready(10s));
  ASSERT_TRUE(t->error());
  EXPECT_FALSE(t->ready());
}

TEST(RemainingTime, ClockTextWithDays) {
  const std::vector<std::pair<std::chrono::microseconds, std::string>> cases = {
      {0us, "0:00:00"},
      {83s, "0:01:23"},
      {83s + 999999us, "0:01:23"},  // microseconds are dropped, not rounded
      {10h + 5min + 7s, "10:05:07"},
      {24h - 1s, "23:59:59"},
      {24h, "1 day, 0:00:00"},
      {26h + 3min + 4s, "1 day, 2:03:04"},
      {48h + 5s, "2 days, 0:00:05"},
  };
  for (const auto& [span, text] : cases) EXPECT_EQ(format_remaining_time(span), text);
}

}  // namespace
}  // namespace tavrin
