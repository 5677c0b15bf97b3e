// File record and the putfile exchange.
#include "vavorezi/file_transfer.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "core/logging.hpp"
#include "core/utf8_path.hpp"
#include "vavorezi/codec.hpp"
#include "vavorezi/vavorezi_session.hpp"

namespace tavrin {

using nlohmann::ordered_json;

// Hashes and sizes the file before taking the lock, then stores both together and wakes waiters.
// If either call throws, nothing is stored.
void VAvoreziFileTransfer::populate() {
  std::string sum = md5();
  long long len = get_file_size();
  {
    std::lock_guard l(m_);
    check_sum_ = std::move(sum);
    file_len_ = len;
  }
  ready_cv_.notify_all();
}

std::string VAvoreziFileTransfer::md5() const {
  return md5_file_hex(file_path);
}

long long VAvoreziFileTransfer::get_file_size() const {
  std::error_code ec;
  auto size = std::filesystem::file_size(file_path, ec);
  // Throws instead of returning a size, so populate stores nothing on failure.
  if (ec) throw std::runtime_error(ec.message() + ": " + utf8_of(file_path));
  return static_cast<long long>(size);
}

std::optional<long long> VAvoreziFileTransfer::file_len() const {
  std::lock_guard l(m_);
  return file_len_;
}

std::optional<std::string> VAvoreziFileTransfer::check_sum() const {
  std::lock_guard l(m_);
  return check_sum_;
}

bool VAvoreziFileTransfer::ready() const {
  std::lock_guard l(m_);
  return file_len_.has_value() && check_sum_.has_value();
}

std::optional<std::string> VAvoreziFileTransfer::error() const {
  std::lock_guard l(m_);
  return error_;
}

// Wakes wait_ready so that it stops waiting once there is an error.
void VAvoreziFileTransfer::set_error(std::string text) {
  {
    std::lock_guard l(m_);
    error_ = std::move(text);
  }
  ready_cv_.notify_all();
}

// Returns on readiness, on an error or at the timeout. It is true only when both values are
// stored, so an error or a timeout gives false.
bool VAvoreziFileTransfer::wait_ready(std::chrono::milliseconds timeout) const {
  std::unique_lock l(m_);
  ready_cv_.wait_for(l, timeout, [&] {
    return (file_len_.has_value() && check_sum_.has_value()) || error_.has_value();
  });
  return file_len_.has_value() && check_sum_.has_value();
}

// The thread is detached. The captured shared pointer keeps the transfer alive until populate
// ends, even if the caller drops its own.
void populate_in_background(std::shared_ptr<VAvoreziFileTransfer> transfer) {
  std::thread([transfer = std::move(transfer)] {
    try {
      transfer->populate();
    } catch (const std::exception& e) {
      log::channel("VavoreziJobs")->critical("Unable to read the file to transfer: {}", e.what());
      transfer->set_error(e.what());
    }
  }).detach();
}

// The path travels in the command's file_path; transfer_file_path reads it back and gives an empty
// string without a command or path.
JobPtr make_file_transfer_job(UnitPtr unit, std::shared_ptr<VAvoreziFileTransfer> transfer,
                              const std::string& file_path) {
  auto command = std::make_shared<Command>();
  command->file_path = file_path;
  auto job = make_job(std::move(unit), std::move(command));
  job->job = "file_transfer";
  job->file_transfer = std::move(transfer);
  return job;
}

std::string transfer_file_path(const Job& job) {
  return job.command && job.command->file_path ? *job.command->file_path : std::string();
}

// Example: 90061 s gives 1 day and 3661 s left over, so the text is "1 day, 1:01:01"; under a day
// it is just the clock, e.g. "0:00:05".
std::string format_remaining_time(std::chrono::microseconds remaining) {
  using namespace std::chrono;
  // Durations measured on a steady clock are never negative; a zero floor keeps it so.
  const long long total = std::max<long long>(0, duration_cast<seconds>(remaining).count());
  const long long days = total / 86400;
  const long long rest = total % 86400;
  char clock[32];
  std::snprintf(clock, sizeof clock, "%lld:%02lld:%02lld", rest / 3600, rest / 60 % 60, rest % 60);
  if (days == 0) return clock;
  return std::to_string(days) + (days == 1 ? " day, " : " days, ") + clock;
}

// Counts whole blocks of the base64 text by integer division, so the partial last block is not
// counted. With a base64 length of 10 and a block size of 4 it gives 2. An unknown length gives 0.
long long VAvoreziFileTransfer::get_total_chunks(long long block_size) const {
  return base64_length(file_len().value_or(0)) / block_size;
}

VAvoreziFileTransfer::Chunks::Chunks(const std::filesystem::path& path, long long block_size)
    : in_(path, std::ios::binary), piece_(static_cast<std::size_t>(upload_piece_size(block_size))) {
  if (block_size <= 0) throw std::invalid_argument("block size must be positive");
  if (!in_) throw std::runtime_error("Unable to read " + utf8_of(path));
}

// Reads up to one piece of raw bytes in 1 MiB steps and stops early at end of file, so the last
// piece may be shorter. Returns the piece as base64, or nullopt once the file is used up.
std::optional<std::string> VAvoreziFileTransfer::Chunks::next() {
  // Grow the buffer only as far as the file goes, whatever block size a device names.
  constexpr std::size_t kStep = 1 << 20;
  buffer_.clear();
  while (buffer_.size() < piece_ && in_) {
    std::size_t want = std::min(kStep, piece_ - buffer_.size());
    std::size_t have = buffer_.size();
    buffer_.resize(have + want);
    in_.read(buffer_.data() + have, static_cast<std::streamsize>(want));
    buffer_.resize(have + static_cast<std::size_t>(in_.gcount()));
  }
  // Only bad() means a read error; eof and fail are how the loop ends at the end of the file.
  if (in_.bad()) throw std::runtime_error("Unable to read the file");
  if (buffer_.empty()) return std::nullopt;
  return base64_encode(buffer_);
}

UploadOutcome upload_file(VAvoreziSession& session, const VAvoreziFileTransfer& transfer,
                          const UploadHooks& hooks) {
  auto log = log::channel("VavoreziJobs");
  const long long length = transfer.file_len().value_or(0);
  // The device sees the local path as UTF-8 with its own separators (back-slashes on Windows).
  const auto local = transfer.file_path.u8string();
  // The begin request proposes a block size; the device's reply decides the size actually used.
  ordered_json begin = {{"blocksize", kProposedUploadBlockSize},
                        {"checksum", transfer.check_sum().value_or("")},
                        {"length", length},
                        {"path", "/\\" + std::string(local.begin(), local.end())},
                        {"state", "begin"}};
  session.write_line("putfile " + dump_compact(begin));
  // The reply must name a positive integer blocksize, or the upload stops with an exception.
  ordered_json accepted = parse_reply(session.read_until(), "@putfile ", true);
  if (!accepted.is_object() || !accepted.contains("blocksize"))
    throw std::runtime_error("The device named no blocksize: " + dump_compact(accepted));
  const auto& c_json = accepted["blocksize"];
  // A zero or negative size would never finish the file.
  if (!c_json.is_number_integer() || c_json.get<long long>() <= 0)
    throw std::runtime_error("The device named an unusable blocksize: " + dump_compact(c_json));
  const long long block_size = c_json.get<long long>();
  // The one is added for the partial last block. This total is only logged and passed to on_block.
  const long long total = transfer.get_total_chunks(block_size) + 1;

  auto chunks = transfer.chunky(block_size);
  std::string line;
  long long index = 0;
  // blockno counts from 1, while the index passed to hooks counts from 0.
  while (auto text = chunks.next()) {
    auto started = std::chrono::steady_clock::now();
    line.clear();
    line.reserve(text->size() + 48);
    line += "block ";
    // The line buffer is reused and reserved for the data plus framing, and the base64 text is
    // moved in rather than copied.
    append_compact(line, ordered_json{{"blockno", index + 1}, {"data", std::move(*text)}});
    session.write_line(line);
    ordered_json ack = parse_reply(session.read_until(), "@block ", true);
    log->debug("Current block {} Ack on block {} going to max: {}", index + 1, dump_compact(ack),
               total);
    auto took = std::chrono::steady_clock::now() - started;
    // took spans writing the block and reading its acknowledgement.
    if (hooks.on_block) hooks.on_block(index, total, took);
    // Cancellation is checked after each acknowledged block; a cancelled upload returns without
    // sending the end request.
    if (hooks.cancelled && hooks.cancelled()) return UploadOutcome::cancelled;
    ++index;
  }
  if (hooks.on_blocks_sent) hooks.on_blocks_sent();
  ordered_json end = {{"length", length}, {"state", "end"}};
  session.write_line("putfile " + dump_compact(end));
  // The finish reply is only logged; the outcome is completed whatever it says.
  ordered_json finish = parse_reply(session.read_until(), "@putfile ", true);
  log->debug("Finish: " + dump_compact(finish));
  return UploadOutcome::completed;
}

}  // namespace tavrin
