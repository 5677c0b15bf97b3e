// Progress of a file transfer on standard error, fed by "Progress Bar": on a terminal one bar
// per unit redrawn in place, otherwise a line per unit each time it passes another tenth.
#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/job.hpp"
#include "core/progress_bar_handlers.hpp"
#include "core/signal_bus.hpp"

namespace tavrin::cli {

class TransferProgressPrinter {
 public:
  // jobs: one row per job, in this order. out is written under stderr_mutex().
  TransferProgressPrinter(SignalBus& bus, const std::vector<JobPtr>& jobs, bool terminal,
                          std::FILE* out = stderr);
  TransferProgressPrinter(const TransferProgressPrinter&) = delete;
  TransferProgressPrinter& operator=(const TransferProgressPrinter&) = delete;

  // Shows every unit's final status (terminal mode only; lines mode has nothing to redraw).
  void all_ended();

 private:
  struct Row {
    std::string ip_address;
    std::string state = "queued";
    long long current = 0;
    long long max = 0;
    std::string estimate;
    int last_tenth = -1;  // lines mode: the last tenth printed
  };

  void show(const JobPtr& job);
  void update(const JobPtr& job, long long current, long long max, const std::string& estimate);
  void finished(const JobPtr& job);
  Row* row_of(const JobPtr& job);
  void line(const std::string& text);
  void redraw();
  std::string bar_text(const Row& row) const;

  const bool terminal_;
  std::FILE* out_;
  std::mutex m_;
  std::vector<Row> rows_;
  std::map<const Job*, std::size_t> index_;
  std::size_t ip_width_ = 0;
  bool drawn_ = false;
  std::vector<JobPtr> jobs_;
  SignalBus::Subscription sub_;
};

}  // namespace tavrin::cli
