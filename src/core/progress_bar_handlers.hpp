// Reading a "Progress Bar" payload: which of its three parts (show, an update, finished) it
// holds. The progress dialog and the headless runner's progress lines both go through here, so
// they react to the same payloads in the same order.
#pragma once

#include <functional>
#include <string>

#include "core/signals.hpp"

namespace tavrin {

struct ProgressBarHandlers {
  // The job started and waits for its file record.
  std::function<void(const JobPtr&)> show;
  // A block was acknowledged: current counted from 0, out of max, with the remaining time.
  std::function<void(const JobPtr&, long long current, long long max, const std::string& estimate)>
      update;
  // The last block went out, before the closing exchange.
  std::function<void(const JobPtr&)> finished;
};

// Each part is looked at on its own, in the order show, update, finished; a payload without a
// job is ignored, and so is an update that lacks any of current, max and estimate.
void route_progress_bar(const ProgressBar& payload, const ProgressBarHandlers& handlers);

}  // namespace tavrin
