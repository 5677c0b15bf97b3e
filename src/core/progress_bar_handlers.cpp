// "Progress Bar" payload routing.
#include "core/progress_bar_handlers.hpp"

namespace tavrin {

// Empty handlers are skipped, so a payload carrying show, an update and finished together reaches
// every handler that is set, in that order.
void route_progress_bar(const ProgressBar& p, const ProgressBarHandlers& h) {
  if (!p.job) return;
  if (p.show && h.show) h.show(p.job);
  if (p.current && p.max && p.estimate && h.update)
    h.update(p.job, *p.current, *p.max, *p.estimate);
  if (p.finished && h.finished) h.finished(p.job);
}

}  // namespace tavrin
