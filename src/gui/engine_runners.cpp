// Engine wiring of the main window. Features that have not been built yet answer with a short
// notice instead of doing nothing silently.
#include "gui/engine_runners.hpp"

#include <wx/msgdlg.h>

#include "core/signals.hpp"
#include "gui/tavrin_frame.hpp"
#include "gui/telnet_terminal.hpp"
#include "telnet/telnet_jobs.hpp"

namespace tavrin {

namespace {

// A job whose worker does not exist yet ends with a status saying so.
std::function<void(Job&)> unavailable_runner(Tavrin_Frame& frame, std::string what) {
  auto bus = frame.bus_ptr();
  return [bus, what = std::move(what)](Job& job) {
    job.unit->set_status(what + " not available yet");
    bus->publish(RefreshUnit{job.unit});
  };
}

void not_available(Tavrin_Frame& frame, const wxString& what) {
  wxMessageBox(what + " is not available yet.", "Tavrin", wxOK, &frame);
}

}  // namespace

std::function<void(Job&)> telnet_runner(Tavrin_Frame& frame) {
  // TelnetJobs keeps no per-job state, so one instance serves every worker of the pool.
  auto worker = std::make_shared<TelnetJobs>(*frame.bus_ptr());
  return [worker](Job& job) { worker->run(job); };
}

std::function<void(Job&)> vavorezi_runner(Tavrin_Frame& frame) {
  return unavailable_runner(frame, "VAvorezi commands");
}

void on_ping_devices(Tavrin_Frame& frame) {
  if (frame.check_for_none_selected()) return;
  not_available(frame, "Ping");
}

void on_telnet_terminal(Tavrin_Frame& frame) {
  if (frame.check_for_none_selected()) return;
  open_telnet_terminals(&frame, frame.main_list->get_selected_objects());
}

void on_list_sub_devices(Tavrin_Frame& frame) {
  if (frame.check_for_none_selected()) return;
  not_available(frame, "The sub-device list");
}

}  // namespace tavrin
