// The main window's actions that open windows of their own over the engine's units.
#pragma once

namespace tavrin {

class Tavrin_Frame;

void on_ping_devices(Tavrin_Frame& frame);
void on_telnet_terminal(Tavrin_Frame& frame);
void on_list_sub_devices(Tavrin_Frame& frame);
void on_single_command(Tavrin_Frame& frame);

}  // namespace tavrin
