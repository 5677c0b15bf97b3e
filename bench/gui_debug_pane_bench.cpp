// Debug pane under a burst: 100,000 lines queued from a worker thread at once; prints the time
// until all of them are in the pane and painted, the UI thread's share of it, and the number of
// batches they were drawn in. Needs a display (xvfb-run -a). Goal: < 1 s.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <time.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stc/stc.h>

#include "gui/widgets/debug_pane.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// CPU time of the calling thread: unlike wall time it does not count the time other processes
// on a busy machine take from us.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
  int OnRun() override {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(900, 400));
    auto* pane = new tavrin::DebugPane(frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(pane, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    for (int i = 0; i < 20; ++i) wxTheApp->Yield(true);

    constexpr int kLines = 100000;
    int result = 0;
    for (int round = 1; round <= 2; ++round) {
      const auto batches_before = pane->batch_count();
      const auto t0 = Clock::now();
      const double cpu0 = thread_cpu_ms();
      std::thread producer([pane] {
        for (int i = 0; i < kLines; ++i)
          pane->append("14:03:27:123 192.168.1.23 <<< reply number " + std::to_string(i) +
                       " {\"status\": \"ok\", \"value\": 42}");
      });
      double ui_ms = 0;  // time the UI thread spent processing events
      while (pane->text_ctrl()->GetLineCount() < round * kLines + 1) {
        const auto y0 = Clock::now();
        wxTheApp->Yield(true);
        ui_ms += ms_since(y0);
        if (ms_since(t0) > 30000) {
          std::printf("timed out with %d lines\n", pane->text_ctrl()->GetLineCount());
          result = 1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      producer.join();
      const auto p0 = Clock::now();
      pane->Update();
      wxTheApp->Yield(true);
      ui_ms += ms_since(p0);
      const double total = ms_since(t0);
      const double cpu = thread_cpu_ms() - cpu0;
      std::printf(
          "round %d: %d lines shown in %.1f ms wall; UI thread busy %.1f ms wall, %.1f ms CPU; "
          "%zu batches (pane now %d lines)\n",
          round, kLines, total, ui_ms, cpu, pane->batch_count() - batches_before,
          pane->text_ctrl()->GetLineCount() - 1);
      std::printf("  goal < 1000 ms on the UI thread; ratio to goal %.2f (CPU), %.2f (wall)\n",
                  cpu / 1000.0, total / 1000.0);
    }
    frame->Destroy();
    wxTheApp->Yield(true);
    return result;
  }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
  return wxEntry(argc, argv);
}
