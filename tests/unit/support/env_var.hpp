// Setting and removing environment variables in tests, on Linux and Windows alike (the C
// runtime on Windows has no setenv).
#pragma once

#include <cstdlib>
#include <string>

namespace tavrin::testing {

inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

inline void unset_env(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");  // an empty value removes the variable there
#else
  unsetenv(name);
#endif
}

}  // namespace tavrin::testing
