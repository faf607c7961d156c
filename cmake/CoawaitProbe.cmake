# Refuses a C++ compiler that destroys a lambda's captures twice when the lambda is written inside
# a co_await expression. g++ 12 copies such a temporary bitwise into the coroutine's frame and then
# destroys both copies: a string or shared pointer captured there is freed twice once the work has
# run. No reading of the sources can find every way to write one (a macro, braces, a default
# argument, a lambda that is itself a coroutine), so the compiler is tried instead: a small program
# runs each shape and counts what it made and destroyed (coawait-probe/probe.cpp). Run once per
# build folder and compiler, and again when the probe changes; about a second.
set(_probe_folder ${CMAKE_CURRENT_LIST_DIR}/coawait-probe)
file(SHA256 ${_probe_folder}/probe.cpp _probe_sum)
file(SHA256 ${_probe_folder}/Probe.hpp _header_sum)
set(_probe_key "${CMAKE_CXX_COMPILER}|${CMAKE_CXX_COMPILER_VERSION}|${_probe_sum}|${_header_sum}")
if(NOT ORVANTA_COAWAIT_PROBED STREQUAL _probe_key)
  unset(ORVANTA_COAWAIT_SOUND CACHE)
  unset(ORVANTA_COAWAIT_BUILT CACHE)
endif()
if(NOT DEFINED ORVANTA_COAWAIT_SOUND)
  message(STATUS "Trying how ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} keeps "
    "lambdas across co_await")
  try_run(ORVANTA_COAWAIT_SOUND ORVANTA_COAWAIT_BUILT
    SOURCES ${_probe_folder}/probe.cpp
    CXX_STANDARD 20
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF
    COMPILE_OUTPUT_VARIABLE _probe_compiled
    RUN_OUTPUT_VARIABLE _probe_said)
  # Lines that begin with spaces are shown as they are.
  set(_build_with "Build with the compiler the host is built with, as scripts/run, scripts/install "
    "and scripts/test do:\n  . scripts/build-config && orvanta_configure <build folder>\n")
  if(NOT ORVANTA_COAWAIT_BUILT)
    unset(ORVANTA_COAWAIT_SOUND CACHE)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} could not build a C++20 coroutine:\n"
      "${_probe_compiled}\n" ${_build_with})
  endif()
  if(NOT ORVANTA_COAWAIT_SOUND EQUAL 0)
    unset(ORVANTA_COAWAIT_SOUND CACHE)
    string(STRIP "${_probe_said}" _probe_said)
    string(REPLACE "\n" "\n  " _probe_said "  ${_probe_said}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} (${CMAKE_CXX_COMPILER_ID} "
      "${CMAKE_CXX_COMPILER_VERSION}) destroys a lambda's captures twice when the lambda is "
      "written inside a co_await expression, in these shapes:\n${_probe_said}\n"
      "A host built with it would free memory twice. " ${_build_with})
  endif()
  set(ORVANTA_COAWAIT_PROBED "${_probe_key}" CACHE INTERNAL "What the co_await probe tried")
endif()
