// Where the main window meets the engine: the worker bodies of the two pools, the discovery
// threads, and the context-menu tools that open their own windows.
#pragma once

#include <functional>

#include "core/job.hpp"

namespace tavrin {

class Tavrin_Frame;

std::function<void(Job&)> telnet_runner(Tavrin_Frame& frame);
std::function<void(Job&)> vavorezi_runner(Tavrin_Frame& frame);

void on_ping_devices(Tavrin_Frame& frame);
void on_telnet_terminal(Tavrin_Frame& frame);
void on_list_sub_devices(Tavrin_Frame& frame);

}  // namespace tavrin
