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
  SOURCES ${_dash_tests}/grid_test.cpp ${_dash_tests}/dashboard_test_main.cpp ${_dash_res}
  LIBS ${_dash_libs})
scanora_test(dashboard_tile_test GUI
  SOURCES ${_dash_tests}/tile_test.cpp ${_dash_tests}/dashboard_test_main.cpp ${_dash_res}
  LIBS ${_dash_libs})
if(_dash_fake)
  scanora_test(dashboard_sensors_test GUI TIMEOUT 120
    SOURCES ${_dash_tests}/sensors_test.cpp ${_dash_tests}/dashboard_test_main.cpp ${_dash_res}
    LIBS ${_dash_libs} fake_sensor_core)
endif()
if(_dash_fake AND TARGET solvane_mdns_search)
  scanora_test(dashboard_search_test GUI TIMEOUT 120
    SOURCES ${_dash_tests}/search_test.cpp ${_dash_tests}/dashboard_test_main.cpp ${_dash_res}
    LIBS ${_dash_libs} fake_sensor_core)
endif()
