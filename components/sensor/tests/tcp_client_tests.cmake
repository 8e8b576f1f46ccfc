# The TCP client's tests: Qt-free, so the sanitizer build runs them too (components/sensor/headless).
scanora_test(sensor_tcp_client_test HEADLESS SOURCES ${PROJECT_SOURCE_DIR}/components/sensor/tests/tcp_client_test.cpp
  LIBS solvane_client fake_sensor_core solvane_logging_manager TIMEOUT 120)
scanora_test(sensor_packet_pool_test HEADLESS SOURCES ${PROJECT_SOURCE_DIR}/components/sensor/tests/packet_pool_test.cpp
  TIMEOUT 60)
