# Dashboard tests: widgets under Xvfb with fake sensors on loopback.
set(_dash_tests ${CMAKE_CURRENT_LIST_DIR})
set(_dash_res "")
if(TARGET scanora_resources)
  set(_dash_res $<TARGET_OBJECTS:scanora_resources>)
endif()
set(_dash_libs scanora_dashboard Qt5::Test)
# The fake sensor's library comes from tools/, which is added after app/.
set(_dash_fake OFF)
if(EXISTS ${PROJECT_SOURCE_DIR}/tools/fake_sensor/CMakeLists.txt AND
   (SCANORA_ONLY STREQUAL "" OR "tools" IN_LIST SCANORA_ONLY))
  set(_dash_fake ON)
endif()
scanora_test(dashboard_grid_test GUI
  SOURCES ${_dash_tests}/grid_test.cpp ${PROJECT_SOURCE_DIR}/app/tests/app_test_main.cpp ${_dash_res}
  LIBS ${_dash_libs})
# Freed memory is overwritten at once (no per-thread cache keeps a freed block as it was): a tile that reads its
# freed form fails here every time instead of reading what happened to remain.
scanora_test(dashboard_tile_test GUI
  SOURCES ${_dash_tests}/tile_test.cpp ${PROJECT_SOURCE_DIR}/app/tests/app_test_main.cpp ${_dash_res}
  LIBS ${_dash_libs}
  ENV "GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.perturb=165")
if(_dash_fake)
  scanora_test(dashboard_sensors_test GUI TIMEOUT 120
    SOURCES ${_dash_tests}/sensors_test.cpp ${PROJECT_SOURCE_DIR}/app/tests/app_test_main.cpp ${_dash_res}
    LIBS ${_dash_libs} fake_sensor_core)
endif()
if(_dash_fake AND TARGET solvane_mdns_search)
  scanora_test(dashboard_search_test GUI TIMEOUT 120
    SOURCES ${_dash_tests}/search_test.cpp ${PROJECT_SOURCE_DIR}/app/tests/app_test_main.cpp ${_dash_res}
    LIBS ${_dash_libs} fake_sensor_core)
endif()
# With the program's main window (built with this dashboard); the program's library is defined after this file.
function(_scanora_dashboard_live_test)
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  if(TARGET scanora_app_core AND TARGET fake_sensor_core AND TARGET scanora_resources)
    scanora_test(dashboard_live_test GUI TIMEOUT 120
      SOURCES ${dir}/live_test.cpp ${PROJECT_SOURCE_DIR}/app/tests/app_test_main.cpp $<TARGET_OBJECTS:scanora_resources>
      LIBS scanora_app_core Qt5::Test fake_sensor_core)
  endif()
endfunction()
if(_dash_fake)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _scanora_dashboard_live_test)
endif()
scanora_test(dashboard_looks_test GUI
  SOURCES ${_dash_tests}/looks_test.cpp ${PROJECT_SOURCE_DIR}/app/tests/app_test_main.cpp ${_dash_res}
  LIBS ${_dash_libs})
# The Vista panel's look loads the Vista sensor UI plug-in, which plugins/ defines after app/.
function(_scanora_dashboard_looks_plugin)
  if(TARGET solvane_scanora_sensor_ui_udp_vista)
    add_dependencies(dashboard_looks_test solvane_scanora_sensor_ui_udp_vista)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _scanora_dashboard_looks_plugin)
# With the UDP Vista driver and the test driver of the sensor tests loaded; the simulator runs in network
# namespaces the test makes.
if(_dash_fake AND TARGET solvane_sensor_client_driver_udp_vista AND TARGET solvane_sensor_client_driver_sensortest)
  scanora_test(dashboard_drivers_test GUI TIMEOUT 120
    SOURCES ${_dash_tests}/drivers_test.cpp ${PROJECT_SOURCE_DIR}/drivers/udp_vista/tests/sim_support.cpp
      ${PROJECT_SOURCE_DIR}/app/tests/app_test_main.cpp ${_dash_res}
    LIBS ${_dash_libs} fake_sensor_core
    ENV "SOLVANE_DRIVER_DIR=${CMAKE_BINARY_DIR}/lib:${CMAKE_BINARY_DIR}/tests/sensor_drivers")
  add_dependencies(dashboard_drivers_test solvane_sensor_client_driver_udp_vista
    solvane_sensor_client_driver_sensortest)
  target_compile_definitions(dashboard_drivers_test PRIVATE VISTA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
