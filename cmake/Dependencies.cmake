# Third-party libraries, all from the distribution's packages (scripts/setup installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(Poco REQUIRED COMPONENTS Foundation Util Net NetSSL Crypto)
find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets UiTools LinguistTools Test)
find_package(GTest REQUIRED)
# libcups: a test-only oracle and the benchmarks' yardstick, never linked into a deliverable.
find_package(Cups REQUIRED)
# DNS-SD through Avahi's dns_sd compatibility library.
pkg_check_modules(DNSSD REQUIRED IMPORTED_TARGET avahi-compat-libdns_sd)
# Avahi's common and client libraries, which the compatibility library runs on: discovery sets
# their allocator.
pkg_check_modules(AVAHI_CLIENT REQUIRED IMPORTED_TARGET avahi-client)
# wxWidgets' base library (no GUI), as wx-config gives it: the driver plug-ins keep it initialised
# on a thread of their own.
find_program(WX_CONFIG_EXECUTABLE NAMES wx-config REQUIRED)
execute_process(COMMAND ${WX_CONFIG_EXECUTABLE} --cxxflags base OUTPUT_VARIABLE WX_BASE_CXXFLAGS
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${WX_CONFIG_EXECUTABLE} --libs base OUTPUT_VARIABLE WX_BASE_LIBS
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(WX_BASE_CXXFLAGS UNIX_COMMAND "${WX_BASE_CXXFLAGS}")
separate_arguments(WX_BASE_LIBS UNIX_COMMAND "${WX_BASE_LIBS}")
set(WX_BASE_INCLUDES "")
set(WX_BASE_DEFINES "")
foreach(flag IN LISTS WX_BASE_CXXFLAGS)
  if(flag MATCHES "^-I(.*)")
    list(APPEND WX_BASE_INCLUDES "${CMAKE_MATCH_1}")
  elseif(flag MATCHES "^-D(.*)")
    list(APPEND WX_BASE_DEFINES "${CMAKE_MATCH_1}")
  endif()
endforeach()
add_library(wx_base INTERFACE IMPORTED)
# The headers are the system's: their warnings are not ours.
set_target_properties(wx_base PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${WX_BASE_INCLUDES}"
  INTERFACE_INCLUDE_DIRECTORIES "${WX_BASE_INCLUDES}"
  INTERFACE_COMPILE_DEFINITIONS "${WX_BASE_DEFINES}"
  INTERFACE_LINK_LIBRARIES "${WX_BASE_LIBS}")
