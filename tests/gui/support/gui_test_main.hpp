// Shared start-up for GUI test executables: a wxApp that runs the gtest suite, and helpers that
// turn the event loop until the state a test waits for appears.
#pragma once

#include <chrono>
#include <functional>

class wxWindow;

namespace tavrin::test {

// Call from the test file's main(): starts the toolkit (a display is needed, e.g. xvfb-run),
// runs every test inside the application and returns the gtest exit code.
int run_gui_tests(int argc, char** argv);

// Processes events until pred() holds or the timeout passes; returns the last pred().
bool run_until(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Processes events for the given time (to let timers fire and windows paint).
void pump_events(std::chrono::milliseconds duration);

// Shows a top-level window, waits until it is on screen and laid out, and gives it focus.
void show_and_wait(wxWindow* top);

}  // namespace tavrin::test
