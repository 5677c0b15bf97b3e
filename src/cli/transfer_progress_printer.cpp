// Transfer progress on standard error.
#include "cli/transfer_progress_printer.hpp"

#include <algorithm>

#include "cli/cli_engine.hpp"
#include "core/signals.hpp"

namespace tavrin::cli {

namespace {

// Width of the bar in characters, not counting the brackets.
constexpr int kBarWidth = 30;

// What the progress panel shows while the file record is computed.
constexpr const char* kWaiting = "Waiting for file to load";

// Returns 0 when max is zero or negative and clamps the result to 0..100. Example: 512 of 2048
// gives 25.
int percent(long long current, long long max) {
  if (max <= 0) return 0;
  return static_cast<int>(std::clamp<long long>(current * 100 / max, 0, 100));
}

std::string counts(long long current, long long max, const std::string& estimate) {
  return std::to_string(current) + " of " + std::to_string(max) +
         " -- Estimated time remaining: " + estimate;
}

}  // namespace

// Makes one Row per job in job order, and index_ maps each job pointer to its row. ip_width_
// records the widest address so that the bars line up. On a terminal every row is drawn once at
// once, so that each later redraw has lines to move back over.
TransferProgressPrinter::TransferProgressPrinter(SignalBus& bus, const std::vector<JobPtr>& jobs,
                                                 bool terminal, std::FILE* out)
    : terminal_(terminal), out_(out), jobs_(jobs) {
  for (const auto& job : jobs) {
    index_[job.get()] = rows_.size();
    Row row;
    row.ip_address = job->unit->ip_address();
    ip_width_ = std::max(ip_width_, row.ip_address.size());
    rows_.push_back(std::move(row));
  }
  ProgressBarHandlers h;
  h.show = [this](const JobPtr& job) { show(job); };
  h.update = [this](const JobPtr& job, long long current, long long max,
                    const std::string& estimate) { update(job, current, max, estimate); };
  h.finished = [this](const JobPtr& job) { finished(job); };
  sub_ = bus.subscribe<ProgressBar>([h](const ProgressBar& p) { route_progress_bar(p, h); });
  if (terminal_) {
    std::lock_guard l(m_);
    redraw();
  }
}

// Returns null for a job not given to the constructor, so progress from other jobs is ignored.
TransferProgressPrinter::Row* TransferProgressPrinter::row_of(const JobPtr& job) {
  auto it = index_.find(job.get());
  return it == index_.end() ? nullptr : &rows_[it->second];
}

void TransferProgressPrinter::show(const JobPtr& job) {
  std::lock_guard l(m_);
  Row* row = row_of(job);
  if (!row) return;
  row->state = kWaiting;
  row->current = row->max = 0;
  // Setting last_tenth to -1 makes the first plain-line update print, even at 0%.
  row->last_tenth = -1;
  if (terminal_)
    redraw();
  else
    line(row->ip_address + ": " + kWaiting);
}

void TransferProgressPrinter::update(const JobPtr& job, long long current, long long max,
                                     const std::string& estimate) {
  std::lock_guard l(m_);
  Row* row = row_of(job);
  if (!row) return;
  row->state = "sending";
  row->current = current;
  row->max = max;
  row->estimate = estimate;
  if (terminal_) {
    redraw();
    return;
  }
  const int p = percent(current, max);
  // Plain output prints only when the percent enters a new tenth. Example: 5% prints, 9% is
  // skipped, and 23% prints. That gives at most eleven lines per job.
  if (p / 10 <= row->last_tenth) return;
  row->last_tenth = p / 10;
  line(row->ip_address + ": " + std::to_string(p) + "% " + counts(current, max, estimate));
}

void TransferProgressPrinter::finished(const JobPtr& job) {
  std::lock_guard l(m_);
  Row* row = row_of(job);
  if (!row) return;
  row->state = "all blocks sent";
  // Setting current to max makes the bar show 100%, provided max is above zero.
  row->current = row->max;
  if (terminal_)
    redraw();
  else
    line(row->ip_address + ": 100% all blocks sent");
}

void TransferProgressPrinter::all_ended() {
  std::lock_guard l(m_);
  if (!terminal_) return;
  // This relies on rows_ and jobs_ sharing the constructor's order. On a terminal, each row's
  // final state becomes its unit's status.
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].state = jobs_[i]->unit->status();
  redraw();
}

void TransferProgressPrinter::line(const std::string& text) {
  // stderr_mutex is shared with other writers to standard error, so whole lines do not interleave.
  std::lock_guard l(stderr_mutex());
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

std::string TransferProgressPrinter::bar_text(const Row& row) const {
  const int p = percent(row.current, row.max);
  // Example: at 25% the bar has 25*30/100 = 7 '#' and 23 '-'.
  const int filled = p * kBarWidth / 100;
  std::string text = row.ip_address;
  // Pads every address to ip_width_ plus two spaces.
  text.append(ip_width_ - row.ip_address.size() + 2, ' ');
  text += '[';
  text.append(static_cast<std::size_t>(filled), '#');
  text.append(static_cast<std::size_t>(kBarWidth - filled), '-');
  text += "] ";
  std::string pct = std::to_string(p) + "%";
  // Right-aligns the percent in four columns: "7%" gets two spaces and "100%" gets none.
  text.append(4 - std::min<std::size_t>(4, pct.size()), ' ');
  text += pct + "  ";
  if (row.state == "sending")
    text += counts(row.current, row.max, row.estimate);
  else
    text += row.state;
  return text;
}

// Moves back over the rows drawn last time and writes every row again, each line cleared first.
void TransferProgressPrinter::redraw() {
  std::string text;
  // On the first draw drawn_ is false, so the cursor does not move up. After that the cursor moves
  // up one line per row, which assumes each row took exactly one line.
  if (drawn_ && !rows_.empty()) text += "\x1b[" + std::to_string(rows_.size()) + "A";
  for (const auto& row : rows_) text += "\r\x1b[2K" + bar_text(row) + "\n";
  drawn_ = true;
  std::lock_guard l(stderr_mutex());
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

}  // namespace tavrin::cli
