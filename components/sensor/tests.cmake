# Tests of the sensor part. Peers: tools/fake_sensor (TCP stream and HTTP device page), Debian's snmpd
# (tools/snmpd), a test driver library for the runners.
set(_sensor_tests ${CMAKE_CURRENT_LIST_DIR}/tests)

include(${_sensor_tests}/tcp_client_tests.cmake)
scanora_test(sensor_types_test SOURCES ${_sensor_tests}/sensor_types_test.cpp
  LIBS solvane_scanora_components TIMEOUT 60)
add_dependencies(sensor_types_test sensor_types_info)
scanora_test(sensor_cloud_rate_meter_test SOURCES ${_sensor_tests}/cloud_rate_meter_test.cpp
  LIBS solvane_scanora_components TIMEOUT 60)
scanora_test(sensor_multi_return_converter_test SOURCES ${_sensor_tests}/multi_return_converter_test.cpp
  LIBS solvane_scanora_components TIMEOUT 60)
set(_sensor_no_drivers ${CMAKE_BINARY_DIR}/tests/sensor_no_drivers)
file(MAKE_DIRECTORY ${_sensor_no_drivers})
scanora_test(sensor_lidar_client_test SOURCES ${_sensor_tests}/lidar_client_test.cpp
  LIBS solvane_scanora_components fake_sensor_core TIMEOUT 120 ENV "SOLVANE_DRIVER_DIR=${_sensor_no_drivers}")
find_package(Qt5 REQUIRED COMPONENTS Test)
find_package(ZLIB REQUIRED)  # a compressed device page
scanora_test(sensor_test SOURCES ${_sensor_tests}/sensor_test.cpp
  LIBS solvane_scanora_components fake_sensor_core Qt5::Test ZLIB::ZLIB TIMEOUT 180
  ENV "SOLVANE_DRIVER_DIR=${_sensor_no_drivers};QT_QPA_PLATFORM=offscreen")
scanora_test(sensor_services_test SOURCES ${_sensor_tests}/sensor_services_test.cpp
  LIBS solvane_scanora_components TIMEOUT 60 ENV "SOLVANE_DRIVER_DIR=${_sensor_no_drivers}")

set(_sensor_drivers ${CMAKE_BINARY_DIR}/tests/sensor_drivers)
add_library(solvane_sensor_client_driver_sensortest MODULE ${_sensor_tests}/test_driver.cpp)
target_include_directories(solvane_sensor_client_driver_sensortest PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(solvane_sensor_client_driver_sensortest PRIVATE solvane_client)
set_target_properties(solvane_sensor_client_driver_sensortest PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${_sensor_drivers})
scanora_test(sensor_runners_test SOURCES ${_sensor_tests}/runners_test.cpp
  LIBS solvane_scanora_components Qt5::Test TIMEOUT 120 ENV "SOLVANE_DRIVER_DIR=${_sensor_drivers}")
add_dependencies(sensor_runners_test solvane_sensor_client_driver_sensortest)
