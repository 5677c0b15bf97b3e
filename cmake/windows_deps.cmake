# The libraries of the Windows build (scripts/build-windows.sh): OpenSSL, PCRE2 and wxWidgets
# cross-built from Debian's source packages into TAVRIN_WINDOWS_DEPS, the header-only libraries
# from the Debian -dev packages of the build machine, cpp-httplib's single header from its Debian
# source (the -dev package carries only the declarations of its compiled library).
set(TAVRIN_WINDOWS_DEPS "" CACHE STRING
    "Prefixes of the cross-built Windows dependencies (a list, from scripts/build-windows.sh)")
set(TAVRIN_HTTPLIB_HEADER "" CACHE FILEPATH "cpp-httplib's single-file httplib.h")
if(NOT TAVRIN_WINDOWS_DEPS)
  message(FATAL_ERROR "TAVRIN_WINDOWS_DEPS must name the prefixes made by scripts/build-windows.sh")
endif()
foreach(p ${TAVRIN_WINDOWS_DEPS})
  if(NOT EXISTS "${p}/.complete")
    message(FATAL_ERROR "${p} is not a finished dependency build")
  endif()
  if(EXISTS "${p}/include/openssl")
    set(OPENSSL_ROOT_DIR ${p})
  endif()
  if(EXISTS "${p}/bin/wx-config")
    set(wxWidgets_CONFIG_EXECUTABLE ${p}/bin/wx-config)
  endif()
endforeach()
list(APPEND CMAKE_FIND_ROOT_PATH ${TAVRIN_WINDOWS_DEPS})
list(APPEND CMAKE_PREFIX_PATH ${TAVRIN_WINDOWS_DEPS})

# Everything static: the MinGW runtime (libgcc, libstdc++, winpthread) and the libraries above, so
# the two executables run without DLLs beside them.
add_link_options(-static -static-libgcc -static-libstdc++)

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(PCRE2_USE_STATIC_LIBS TRUE)

# Header-only libraries: a folder of links to the host's headers, so the cross compiler sees these
# and nothing else of /usr/include.
set(_inc ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_inc})
foreach(h nlohmann asio asio.hpp spdlog fmt)
  if(NOT EXISTS /usr/include/${h})
    message(FATAL_ERROR "/usr/include/${h} missing (see scripts/install-deps.sh)")
  endif()
  file(CREATE_LINK /usr/include/${h} ${_inc}/${h} SYMBOLIC)
endforeach()
if(NOT EXISTS "${TAVRIN_HTTPLIB_HEADER}")
  message(FATAL_ERROR "TAVRIN_HTTPLIB_HEADER must name the single-file httplib.h")
endif()
file(MAKE_DIRECTORY ${_inc}/httplib)
file(CREATE_LINK ${TAVRIN_HTTPLIB_HEADER} ${_inc}/httplib/httplib.h SYMBOLIC)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${_inc})
# spdlog and fmt as headers only (Debian's spdlog is configured for an external fmt).
add_library(spdlog::spdlog INTERFACE IMPORTED)
set_target_properties(spdlog::spdlog PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${_inc}
  INTERFACE_COMPILE_DEFINITIONS "SPDLOG_FMT_EXTERNAL;FMT_HEADER_ONLY")
add_library(httplib::httplib INTERFACE IMPORTED)
set_target_properties(httplib::httplib PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${_inc}/httplib
  INTERFACE_COMPILE_DEFINITIONS CPPHTTPLIB_OPENSSL_SUPPORT)

set(wxWidgets_CONFIG_OPTIONS --static=yes)
