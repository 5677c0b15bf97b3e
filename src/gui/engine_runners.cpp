// The main window's actions that open windows of their own over the engine's units.
#include "gui/engine_runners.hpp"

#include <wx/defs.h>

#include "gui/multi_ping.hpp"
#include "gui/single_command.hpp"
#include "gui/sub_device_list.hpp"
#include "gui/tavrin_frame.hpp"
#include "gui/telnet_terminal.hpp"

namespace tavrin {

void on_ping_devices(Tavrin_Frame& frame) {
  if (frame.check_for_none_selected()) return;
  MultiPing* monitor = frame.multi_ping();
  if (!monitor->IsShown()) monitor->CentreOnParent();
  monitor->Show();
  monitor->Raise();
  frame.ping_model().add(frame.list_view()->get_selected_objects());
}

void on_telnet_terminal(Tavrin_Frame& frame) {
  if (frame.check_for_none_selected()) return;
  open_telnet_terminals(&frame, frame.list_view()->get_selected_objects(),
                        frame.engine().settings().telnet_port);
}

void on_list_sub_devices(Tavrin_Frame& frame) {
  if (frame.check_for_none_selected()) return;
  SubDeviceList::OpenExplorer open = frame.hooks().open_sub_device_explorer;
  if (!open)
    open = [&frame](const SubDeviceExplorerRequest& request) {
      frame.open_sub_device_explorer(request);
    };
  for (const auto& unit : frame.list_view()->get_selected_objects()) {
    auto* window =
        new SubDeviceList(&frame, unit, frame.bus(), frame.engine().vavorezi_job_queue(), open);
    window->Show();
  }
}

void on_single_command(Tavrin_Frame& frame) {
  // The units' statuses stay as they are: no selection check here, a notice of its own.
  open_single_command(
      &frame, frame.list_view()->get_selected_objects(), frame.get_preferences(), frame.bus(),
      frame.engine().vavorezi_job_queue(), [&frame] { frame.save_config(); },
      frame.hooks().message_box);
}

}  // namespace tavrin
