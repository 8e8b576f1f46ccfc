# The sensor dashboard: frame, tiles, detail panel, dialogs and their forms, with the program's plug-in host
# that the detail panel asks for sensor-UI plug-ins. Included by app/CMakeLists.txt; the program and the
# dashboard's own tests link the library scanora_dashboard.
set(_dash ${CMAKE_CURRENT_LIST_DIR})
if(NOT TARGET solvane_scanora_components OR NOT TARGET solvane_mdns_search OR TARGET scanora_dashboard)
  return()
endif()
find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets Network Svg)
add_library(scanora_dashboard STATIC
  ${_dash}/address_patterns.h
  ${_dash}/dashboard_frame.h
  ${_dash}/dashboard_frame.cpp
  ${_dash}/dashboard_frame_sensors.cpp
  ${_dash}/dashboard_frame_grid.cpp
  ${_dash}/sensor_status_frame.h
  ${_dash}/sensor_status_frame.cpp
  ${_dash}/sensor_status_detail_frame.h
  ${_dash}/sensor_status_detail_frame.cpp
  ${_dash}/forms/dashboard_frame.ui
  ${_dash}/forms/credential_dialog.ui
  ${_dash}/forms/add_new_sensor_dialog.ui
  ${_dash}/forms/sensor_status_frame.ui
  ${_dash}/forms/sensor_status_detail_frame.ui
  ${_dash}/../svg_push_button.h
  ${_dash}/../svg_push_button.cpp
  ${_dash}/../plugin_manager.h
  ${_dash}/../plugin_manager.cpp)
set_target_properties(scanora_dashboard PROPERTIES AUTOMOC ON AUTOUIC ON AUTOUIC_SEARCH_PATHS ${_dash}/forms)
# The generated form headers ("ui_dashboard_frame.h", ...) are open to the program and the tests.
target_include_directories(scanora_dashboard PUBLIC ${PROJECT_SOURCE_DIR}
  ${CMAKE_CURRENT_BINARY_DIR}/scanora_dashboard_autogen/include)
target_link_libraries(scanora_dashboard PUBLIC solvane_scanora_components solvane_mdns_search solvane_snmp
  solvane_logging_manager Qt5::Core Qt5::Gui Qt5::Widgets Qt5::Network Qt5::Svg)
scanora_warnings(scanora_dashboard)

if(SCANORA_TESTS)
  find_package(Qt5 REQUIRED COMPONENTS Test)
  include(${_dash}/tests/tests.cmake)
endif()
