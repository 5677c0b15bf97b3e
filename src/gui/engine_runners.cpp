// Engine wiring of the main window. Features that have not been built yet answer with a short
// notice instead of doing nothing silently.
#include "gui/engine_runners.hpp"

#include <wx/msgdlg.h>

#include "core/signals.hpp"
#include "gui/tavrin_frame.hpp"
#include "gui/telnet_terminal.hpp"
#include "telnet/telnet_jobs.hpp"
#include "vavorezi/vavorezi_jobs.hpp"

namespace tavrin {

namespace {

void not_available(Tavrin_Frame& frame, const wxString& what) {
  wxMessageBox(what + " is not available yet.", "Tavrin", wxOK, &frame);
}

}  // namespace

std::function<void(Job&)> telnet_runner(Tavrin_Frame& frame) {
  // TelnetJobs keeps no per-job state, so one instance serves every worker of the pool.
  auto worker = std::make_shared<TelnetJobs>(*frame.bus_ptr(), frame.hooks().telnet_port);
  return [bus = frame.bus_ptr(), worker](Job& job) { worker->run(job); };
}

std::function<void(Job&)> vavorezi_runner(Tavrin_Frame& frame) {
  // Each worker thread gets a VAvoreziJobs of its own (its cancel list and stop flag belong to
  // that worker). The pool threads are detached, so the runner keeps the bus alive.
  VAvoreziJobsOptions options;
  options.port = frame.hooks().vavorezi_port;
  auto run = make_vavorezi_workers(*frame.bus_ptr(), options);
  return [bus = frame.bus_ptr(), run](Job& job) { run(job); };
}

void on_ping_devices(Tavrin_Frame& frame) {
  if (frame.check_for_none_selected()) return;
  not_available(frame, "Ping");
}

void on_telnet_terminal(Tavrin_Frame& frame) {
  if (frame.check_for_none_selected()) return;
  open_telnet_terminals(&frame, frame.main_list->get_selected_objects(), frame.hooks().telnet_port);
}

void on_list_sub_devices(Tavrin_Frame& frame) {
  if (frame.check_for_none_selected()) return;
  not_available(frame, "The sub-device list");
}

}  // namespace tavrin
