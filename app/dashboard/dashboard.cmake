# The sensor dashboard: frame, tiles, detail panel, dialogs. Included by app/CMakeLists.txt, which adds
# SCANORA_DASHBOARD_SOURCES to the program; the library scanora_dashboard (built with the tests) serves the dashboard's own tests.
set(_dash ${CMAKE_CURRENT_LIST_DIR})
set(SCANORA_DASHBOARD_SOURCES
  ${_dash}/address_patterns.h
  ${_dash}/ui_dashboard_frame.h
  ${_dash}/ui_dashboard_dialogs.h
  ${_dash}/ui_sensor_status_frame.h
  ${_dash}/dashboard_frame.h
  ${_dash}/dashboard_frame.cpp
  ${_dash}/dashboard_frame_sensors.cpp
  ${_dash}/dashboard_frame_grid.cpp
  ${_dash}/sensor_status_frame.h
  ${_dash}/sensor_status_frame.cpp
  ${_dash}/sensor_status_detail_frame.h
  ${_dash}/sensor_status_detail_frame.cpp)

if(SCANORA_TESTS AND TARGET solvane_scanora_components AND TARGET solvane_mdns_search AND NOT TARGET scanora_dashboard)
  find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets Network Svg Test)
  # The plug-in host is the program's; the tests' library takes its source as it stands.
  add_library(scanora_dashboard STATIC ${SCANORA_DASHBOARD_SOURCES} ${_dash}/../plugin_manager.cpp)
  set_target_properties(scanora_dashboard PROPERTIES AUTOMOC ON)
  target_include_directories(scanora_dashboard PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(scanora_dashboard PUBLIC solvane_scanora_components solvane_mdns_search solvane_snmp
    solvane_logging_manager Qt5::Core Qt5::Gui Qt5::Widgets Qt5::Network Qt5::Svg)
  scanora_warnings(scanora_dashboard)
  include(${_dash}/tests/tests.cmake)
endif()
