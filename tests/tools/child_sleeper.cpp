// A stand-in for a long-running console program (the system's ping) in the child-process tests:
// prints "ready", then sleeps for the seconds given (default 60) and exits.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  std::puts("ready");
  std::fflush(stdout);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 0;
}
