# What a test program's discovered tests ask of the run, set when ctest reads them (the tests of
# gtest_discover_tests exist only then, so their properties cannot be set here):
#
#   orvanta_weigh_tests(<program> TIMEOUT <seconds>)
#     each test's time limit, on a quiet machine; the run scales it by ORVANTA_TEST_SLOWDOWN, as the
#     test programs scale their deadlines (OrvantaKit/testing/Slowdown.h). Where the variable is
#     not set (ctest run by hand) the factor is the build's own, which the program then reads too.
#   orvanta_weigh_tests(<program> MATCHING <regex> [PROCESSORS <n>] [RESOURCE_LOCK <name>]
#                       [LABELS <label>...])
#     the tests whose names match take n of ctest's -j slots (never more than -j), and run one at
#     a time with the other holders of the lock, so a busy run does not start more of them at
#     once than the cores carry; LABELS replaces their ctest labels (ctest reading its files
#     can set a test's properties, not add to them).
#
# Call it after the program's gtest_discover_tests, in the same folder.
# The slow-down factor of a run on a quiet machine with cores to spare: a sanitized program runs
# two to three times slower (scripts/test counts the same).
set(ORVANTA_BUILD_SLOWDOWN 1)
if(ORVANTA_SANITIZE)
  set(ORVANTA_BUILD_SLOWDOWN 2)
endif()

function(orvanta_weigh_tests program)
  cmake_parse_arguments(W "" "TIMEOUT;MATCHING;PROCESSORS;RESOURCE_LOCK" "LABELS" ${ARGN})
  get_property(_count DIRECTORY PROPERTY ORVANTA_WEIGHTS)
  if(NOT _count)
    set(_count 0)
  endif()
  math(EXPR _count "${_count} + 1")
  set_property(DIRECTORY PROPERTY ORVANTA_WEIGHTS ${_count})
  set(_file "${CMAKE_CURRENT_BINARY_DIR}/${program}_weights_${_count}.cmake")
  file(WRITE "${_file}"
    "set(_orvanta_tests \"\${${program}_TESTS}\")\n"
    "set(_orvanta_timeout \"${W_TIMEOUT}\")\n"
    "set(_orvanta_matching [==[${W_MATCHING}]==])\n"
    "set(_orvanta_processors \"${W_PROCESSORS}\")\n"
    "set(_orvanta_lock \"${W_RESOURCE_LOCK}\")\n"
    "set(_orvanta_labels \"${W_LABELS}\")\n"
    "set(_orvanta_build_slowdown ${ORVANTA_BUILD_SLOWDOWN})\n"
    "include(\"${PROJECT_SOURCE_DIR}/cmake/WeighTests.cmake\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_file}")
endfunction()
