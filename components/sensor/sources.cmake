# Sensor connection and discovery: Sensor, model table, client thread, TCP client, converters, runners.
find_package(Boost REQUIRED)
find_package(PCL 1.13 REQUIRED COMPONENTS common)

set(_sensor_dir ${CMAKE_CURRENT_LIST_DIR})
list(APPEND COMPONENT_SOURCES
  ${_sensor_dir}/channel.h
  ${_sensor_dir}/cloud_rate_meter.h
  ${_sensor_dir}/cloud_rate_meter.cpp
  ${_sensor_dir}/tcp_client.h
  ${_sensor_dir}/snmp_constants.h
  ${_sensor_dir}/sensor_frame_interface.h
  ${_sensor_dir}/sensor_meta_types.h
  ${_sensor_dir}/sensor_meta_types.cpp
  ${_sensor_dir}/sensor_services.h
  ${_sensor_dir}/sensor_services.cpp
  ${_sensor_dir}/sensor_types.h
  ${_sensor_dir}/sensor_types.cpp
  ${_sensor_dir}/sensor_types.qrc
  ${_sensor_dir}/multi_return_converter.h
  ${_sensor_dir}/multi_return_converter.cpp
  ${_sensor_dir}/lidar_client.h
  ${_sensor_dir}/lidar_client.cpp
  ${_sensor_dir}/sensor.h
  ${_sensor_dir}/sensor.cpp
  ${_sensor_dir}/sensor_http.cpp
  ${_sensor_dir}/device_page_fetch.h
  ${_sensor_dir}/device_page_fetch.cpp
  ${_sensor_dir}/sensor_snmp.cpp
  ${_sensor_dir}/sensor_subscriptions.cpp
  ${_sensor_dir}/lidar_probe.h
  ${_sensor_dir}/lidar_probe.cpp
  ${_sensor_dir}/lidar_discovery.h
  ${_sensor_dir}/lidar_discovery.cpp
)
list(APPEND COMPONENT_LIBS
  solvane_client solvane_pcl solvane_snmp solvane_secure_vault solvane_core solvane_data_recorder
  solvane_logging_manager solvane_flux Boost::headers)

# The model table beside the program (the library also embeds a copy).
set(_sensor_types_json ${CMAKE_BINARY_DIR}/bin/config/sensor_types_info.json)
add_custom_command(OUTPUT ${_sensor_types_json}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_sensor_dir}/config/sensor_types_info.json ${_sensor_types_json}
  DEPENDS ${_sensor_dir}/config/sensor_types_info.json
  COMMENT "Copying the sensor model table")
add_custom_target(sensor_types_info ALL DEPENDS ${_sensor_types_json})
