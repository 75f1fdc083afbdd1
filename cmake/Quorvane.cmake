# Helpers shared by every module's CMakeLists.txt.

# qv_program(NAME DIR SOURCES...): an executable placed at DIR inside the build tree.
function(qv_program name dir)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir})
endfunction()

# qv_gtest(NAME SOURCES... LIBS libs... [LABELS labels...] [LOCK] [OWN_NETWORK]): a GoogleTest
# binary registered with CTest. LOCK puts the test under the resource lock of the fixed bridge
# ports; OWN_NETWORK runs it in a network namespace of its own (tests/fixtures/own_network.sh), for
# tests that open thousands of connections.
function(qv_gtest name)
  cmake_parse_arguments(T "LOCK;OWN_NETWORK" "TIMEOUT" "LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock qv_gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE QV_BUILD_DIR="${CMAKE_BINARY_DIR}"
                                             QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(T_OWN_NETWORK)
    add_test(NAME ${name} COMMAND sh ${CMAKE_SOURCE_DIR}/tests/fixtures/own_network.sh
                                  $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  if(T_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK bridge_ports)
  endif()
endfunction()

# qv_fuzz(NAME SOURCE MAX_LEN bytes LIBS libs...): a libFuzzer target, run briefly by CTest over its
# corpus in tests/fuzz/NAME (and for minutes by make bench, bench/fuzz). One name for all three: the
# target and CTest name AREA_SUBJECT_fuzz, its source SUBJECT_fuzz.cpp in tests/AREA/, its seed
# corpus tests/fuzz/AREA_SUBJECT_fuzz/ (which must exist). MAX_LEN, the largest input tried, is the
# limit of the protocol the target reads (with the target's own framing), so that inputs at and
# beyond the limit are reached; every target names it.
function(qv_fuzz name source)
  if(NOT QV_FUZZ)
    return()
  endif()
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/tests/fuzz/${name})
    message(FATAL_ERROR "fuzz target ${name} has no seed corpus in tests/fuzz/${name}")
  endif()
  cmake_parse_arguments(F "" "MAX_LEN" "LIBS" ${ARGN})
  if(NOT F_MAX_LEN)
    message(FATAL_ERROR "fuzz target ${name} needs MAX_LEN, its protocol's limit")
  endif()
  set(max_len -max_len=${F_MAX_LEN})
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set(corpus ${CMAKE_SOURCE_DIR}/tests/fuzz/${name})
  set(work ${CMAKE_BINARY_DIR}/fuzz/${name})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=10 -timeout=5 -rss_limit_mb=2048 ${max_len}
                   -artifact_prefix=${CMAKE_BINARY_DIR}/fuzz/${name}- ${work} ${corpus})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120 LABELS fuzz)
  # The program and its options for the longer run of bench/fuzz.
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz/${name}.run CONTENT "$<TARGET_FILE:${name}> ${max_len}\n")
endfunction()

# Every test of the suite is registered through this add_test (NAME and COMMAND form only), so
# that all of them report the same way:
# - a test that did not run all its checks exits with 77 and is reported by CTest as skipped, never
#   as passed: a script that cannot run here, a GoogleTest binary with a test that called
#   GTEST_SKIP and none that failed (tests/fixtures/gtest_main.cpp). A skipped test is no failure.
#   (No SKIP_REGULAR_EXPRESSION on "[  SKIPPED ]": CTest would then report a binary with a failed
#   and a skipped test as skipped.)
# - in the ThreadSanitizer build every test runs through tests/tsan/run.sh, which gives the test's
#   processes a report folder of their own (build-tsan/tsan/NAME) and fails the test when any of
#   them reported, children included.
set(QV_SKIP_RETURN_CODE 77)
function(add_test)
  cmake_parse_arguments(T "COMMAND_EXPAND_LISTS" "NAME;WORKING_DIRECTORY" "COMMAND;CONFIGURATIONS"
                        ${ARGV})
  if(NOT T_NAME OR NOT T_COMMAND)
    message(FATAL_ERROR "add_test needs the NAME and COMMAND form")
  endif()
  set(extra)
  if(T_WORKING_DIRECTORY)
    list(APPEND extra WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
  endif()
  if(T_CONFIGURATIONS)
    list(APPEND extra CONFIGURATIONS ${T_CONFIGURATIONS})
  endif()
  if(T_COMMAND_EXPAND_LISTS)
    list(APPEND extra COMMAND_EXPAND_LISTS)
  endif()
  if(QV_TSAN)
    list(POP_FRONT T_COMMAND program)
    if(TARGET ${program})
      set(program $<TARGET_FILE:${program}>)
    endif()
    _add_test(NAME ${T_NAME}
              COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tsan/run.sh ${QV_TSAN_REPORTS}/${T_NAME}
                      ${program} ${T_COMMAND} ${extra})
  else()
    _add_test(NAME ${T_NAME} COMMAND ${T_COMMAND} ${extra})
  endif()
  set_tests_properties(${T_NAME} PROPERTIES SKIP_RETURN_CODE ${QV_SKIP_RETURN_CODE})
endfunction()
