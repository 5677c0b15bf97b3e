// VAvoreziFileTransfer: the file one transfer sends to many units (path, MD5, length), with
// the block arithmetic of the upload; and upload_file, the putfile exchange on one session.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/job.hpp"

namespace tavrin {

class VAvoreziSession;

inline constexpr long long kProposedUploadBlockSize = 262144;

// Bytes of file carried by one block of Base64 text of block_size characters.
constexpr long long upload_piece_size(long long block_size) {
  return block_size - block_size / 4;
}
// Length of the Base64 text of a whole file of file_len bytes.
constexpr long long base64_length(long long file_len) {
  return ((4 * file_len / 3) + 3) & ~3LL;
}

// Shared by the jobs of every unit of one transfer: the checksum thread fills it once, the
// workers read it after ready().
struct VAvoreziFileTransfer {
  explicit VAvoreziFileTransfer(std::filesystem::path path) : file_path(std::move(path)) {}

  const std::filesystem::path file_path;

  // check_sum, then file_len. Throws std::runtime_error when the file cannot be read.
  void populate();
  std::string md5() const;
  long long get_file_size() const;

  std::optional<long long> file_len() const;
  std::optional<std::string> check_sum() const;
  bool ready() const;
  // The reason populate failed (the file could not be read); the record never becomes ready.
  std::optional<std::string> error() const;
  void set_error(std::string text);
  // Waits up to timeout for the record to become ready or to fail; true when ready.
  bool wait_ready(std::chrono::milliseconds timeout) const;

  // Whole blocks of block_size characters in the Base64 text of the file.
  long long get_total_chunks(long long block_size) const;

  // Reads the file from its start in pieces of upload_piece_size(block_size) bytes and yields
  // each piece's own Base64 text; an empty file yields nothing.
  class Chunks {
   public:
    Chunks(const std::filesystem::path& path, long long block_size);
    std::optional<std::string> next();

   private:
    std::ifstream in_;
    std::size_t piece_;
    std::string buffer_;
  };
  Chunks chunky(long long block_size) const { return Chunks(file_path, block_size); }

 private:
  mutable std::mutex m_;
  mutable std::condition_variable ready_cv_;
  std::optional<long long> file_len_;
  std::optional<std::string> check_sum_;
  std::optional<std::string> error_;
};

// Runs populate on a thread of its own (the jobs already wait for it); a failure is kept in
// the record's error().
void populate_in_background(std::shared_ptr<VAvoreziFileTransfer> transfer);

// The "file_transfer" job of one unit: all units of a transfer share the record, and the job's
// command carries only the file's path (the progress panel shows its name).
JobPtr make_file_transfer_job(UnitPtr unit, std::shared_ptr<VAvoreziFileTransfer> transfer,
                              const std::string& file_path);
// The path a transfer job's command names ("" when none).
std::string transfer_file_path(const Job& job);

// Remaining time as the progress panel shows it: microseconds dropped, hours unpadded
// ("0:01:23"), whole days in front ("1 day, 2:03:04", "3 days, 0:00:05").
std::string format_remaining_time(std::chrono::microseconds remaining);

// What the caller of upload_file learns while it runs.
struct UploadHooks {
  // After the device acknowledged block index (counted from 0) of total, with the time the
  // block's send and acknowledgement took.
  std::function<void(long long index, long long total, std::chrono::steady_clock::duration took)>
      on_block;
  // Asked after each on_block; true stops the upload (no closing exchange).
  std::function<bool()> cancelled;
  // After the last block, before the closing exchange.
  std::function<void()> on_blocks_sent;
};

enum class UploadOutcome { completed, cancelled };

// Runs the putfile exchange for a ready transfer: begin, one block per reply, end.
// Lines go out without prefix or debug line. Throws on a failed exchange, a reply that does
// not parse, or a block size that is missing or not a positive integer.
UploadOutcome upload_file(VAvoreziSession& session, const VAvoreziFileTransfer& transfer,
                          const UploadHooks& hooks = {});

}  // namespace tavrin
