# nlohmann/json (header only, Debian's nlohmann-json3-dev) for the tools and the end-to-end tests.
#
# The native compiler finds it in /usr/include already. The cross compiler must not see the host's
# /usr/include (it holds glibc's headers), so it gets a folder in the build tree that holds only a
# link to the nlohmann headers.
include_guard(GLOBAL)

find_path(ORVEX_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT ORVEX_NLOHMANN_JSON_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found: run scripts/install-deps.sh")
endif()

add_library(orvex_json INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(ORVEX_JSON_ONLY_DIR ${CMAKE_BINARY_DIR}/third_party/include)
  file(MAKE_DIRECTORY ${ORVEX_JSON_ONLY_DIR})
  file(CREATE_LINK ${ORVEX_NLOHMANN_JSON_DIR}/nlohmann ${ORVEX_JSON_ONLY_DIR}/nlohmann SYMBOLIC)
  target_include_directories(orvex_json SYSTEM INTERFACE ${ORVEX_JSON_ONLY_DIR})
endif()
