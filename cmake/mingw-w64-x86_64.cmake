# Cross compiling for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, which
# std::thread and std::mutex need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAVRIN_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVRIN_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVRIN_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVRIN_MINGW_HOST}-windres)
# Windows libraries come from the MinGW sysroot and from the prefixes given in CMAKE_PREFIX_PATH
# (the cross-built dependencies); programs such as wx-config still run on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TAVRIN_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests run under Wine.
find_program(TAVRIN_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TAVRIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVRIN_WINE})
endif()
