# Shared build helpers.

set(SCANORA_WARNINGS -Wall -Wextra)

# Sanitizer flags for headless libraries and their tests.
set(SCANORA_SAN_FLAGS "")
if(SCANORA_SANITIZE)
  # Under AddressSanitizer Eigen no longer counts on malloc's 16-byte alignment and frees its matrices through an
  # aligned allocator of its own; the system's point-cloud libraries, built without it, allocate the same matrices
  # with plain malloc (one of their template copies may serve our code). Both sides keep malloc's alignment.
  set(SCANORA_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
      -DEIGEN_MALLOC_ALREADY_ALIGNED=1)
elseif(SCANORA_TSAN)
  set(SCANORA_SAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  # Asio's handler fences are invisible to ThreadSanitizer; its queues' mutexes already order the handlers.
  add_compile_definitions(BOOST_ASIO_DISABLE_FENCED_BLOCK)
endif()

# scanora_headless(target): marks a headless library (or its test) for the sanitizer builds.
function(scanora_headless target)
  if(SCANORA_SAN_FLAGS)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${target} INTERFACE ${SCANORA_SAN_FLAGS})
      target_link_options(${target} INTERFACE ${SCANORA_SAN_FLAGS})
    else()
      target_compile_options(${target} PRIVATE ${SCANORA_SAN_FLAGS})
      target_link_options(${target} PUBLIC ${SCANORA_SAN_FLAGS})
    endif()
  endif()
endfunction()

# Every test entry runs in network namespaces of its own (tools/run_test.sh) where the build's user may make them;
# elsewhere it shares the machine's ports. scanora_port_lock(lock entries...): the entries bind the same fixed ports,
# so without namespaces they take turns.
execute_process(COMMAND unshare -n true RESULT_VARIABLE _scanora_netns_rc OUTPUT_QUIET ERROR_QUIET)
if(_scanora_netns_rc EQUAL 0)
  set(SCANORA_TESTS_OWN_NETNS ON)
else()
  set(SCANORA_TESTS_OWN_NETNS OFF)
endif()
function(scanora_port_lock lock)
  if(NOT SCANORA_TESTS_OWN_NETNS)
    set_tests_properties(${ARGN} PROPERTIES RESOURCE_LOCK ${lock})
  endif()
endfunction()

# scanora_warnings(target): our own warning set.
function(scanora_warnings target)
  target_compile_options(${target} PRIVATE ${SCANORA_WARNINGS})
endfunction()

# scanora_library(name TYPE SHARED|STATIC|MODULE SOURCES ... [LIBS ...] [HEADLESS])
# Include paths are relative to the repository root.
function(scanora_library name)
  cmake_parse_arguments(A "HEADLESS" "TYPE" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  if(NOT A_TYPE)
    set(A_TYPE SHARED)
  endif()
  add_library(${name} ${A_TYPE} ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  scanora_warnings(${name})
  if(A_HEADLESS)
    scanora_headless(${name})
  endif()
endfunction()

# scanora_test(name SOURCES ... [LIBS ...] [LABELS ...] [GUI] [HEADLESS] [TIMEOUT s] [SHARDS n] [ENV ...])
# One CTest entry per test program; GUI tests carry the label "gui" and run under Xvfb.
# SHARDS n: the program's cases are split into n entries (name_1 .. name_n, gtest's own sharding), each in a
# network namespace of its own, so a program of many slow cases is n short entries that run side by side and TIMEOUT
# bounds one shard, not the sum of all its cases.
function(scanora_test name)
  if(NOT SCANORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "GUI;HEADLESS" "TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # A test that crashes writes its stack to its log.
  if(NOT TARGET scanora_crash_trace)
    add_library(scanora_crash_trace OBJECT ${PROJECT_SOURCE_DIR}/tools/crash_trace.cpp)
    set_target_properties(scanora_crash_trace PROPERTIES UNITY_BUILD OFF)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS} scanora_crash_trace GTest::gtest GTest::gtest_main GTest::gmock)
  scanora_warnings(${name})
  # Test code is glue around the libraries, which keep their own optimisation: -O1 compiles it a quarter faster.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  if(A_HEADLESS)
    scanora_headless(${name})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(labels ${A_LABELS})
  if(A_GUI)
    list(APPEND labels gui)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # No sensor driver is loaded unless a test names its own driver directory: a driver's discovery broadcasts,
  # and tests stay on loopback. Likewise no test reaches the machine's own avahi-daemon (its searches go out on
  # every interface): the system bus address names no socket unless a test sets its private daemon's.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test_no_drivers)
  set(env "SCANORA_SOURCE_DIR=${PROJECT_SOURCE_DIR};SCANORA_BINARY_DIR=${CMAKE_BINARY_DIR};SOLVANE_DRIVER_DIR=${CMAKE_BINARY_DIR}/test_no_drivers;DBUS_SYSTEM_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/test_no_system_bus;${A_ENV}")
  # Each entry in network and process namespaces of its own (tools/run_test.sh): the fixed addresses and ports of
  # one test never meet another test's or a program of the machine, and nothing it starts outlives it. GUI tests on
  # an X server of their own: no other test's window takes their focus or moves their pointer.
  set(runner ${PROJECT_SOURCE_DIR}/tools/run_test.sh --netns)
  if(A_GUI)
    list(APPEND runner --display)
  endif()
  set(entries)
  if(A_SHARDS AND A_SHARDS GREATER 1)
    foreach(i RANGE 1 ${A_SHARDS})
      math(EXPR index "${i} - 1")
      add_test(NAME ${name}_${i} COMMAND ${runner} $<TARGET_FILE:${name}>)
      set_tests_properties(${name}_${i} PROPERTIES
        ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${index}")
      list(APPEND entries ${name}_${i})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${runner} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
    set(entries ${name})
  endif()
  set_tests_properties(${entries} PROPERTIES TIMEOUT ${A_TIMEOUT})
  # The CTest entries of the program, for properties set by its caller.
  set_target_properties(${name} PROPERTIES SCANORA_TEST_ENTRIES "${entries}")
  if(labels)
    set_tests_properties(${entries} PROPERTIES LABELS "${labels}")
  endif()
  if(name IN_LIST SCANORA_LONG_TESTS)
    set_tests_properties(${entries} PROPERTIES COST 1000)
  endif()
endfunction()

# scanora_bench(name SOURCES ... [LIBS ...]): a Google Benchmark program run by bench/run.
function(scanora_bench name)
  if(NOT SCANORA_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark scanora_bench_common)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
