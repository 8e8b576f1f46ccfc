# Tests of the 3-D view: widgets and helpers on the offscreen platform, the frame and the interactor
# style under a display (labelled gui; they skip without one).
find_package(Qt5 REQUIRED COMPONENTS Test)
set(_v3t ${CMAKE_CURRENT_SOURCE_DIR}/view/tests)

scanora_test(view3d_widgets_test
  SOURCES ${_v3t}/view3d_widgets_test.cpp ${_v3t}/view3d_test_main.cpp
  LIBS solvane_scanora_components Qt5::Test
  ENV QT_QPA_PLATFORM=offscreen)

# The scene is compiled in; the live fake sensor joins when tools/ is part of the build.
scanora_test(view3d_frame_test GUI TIMEOUT 180
  SOURCES ${_v3t}/view3d_frame_test.cpp ${_v3t}/view3d_test_main.cpp ${PROJECT_SOURCE_DIR}/tools/fake_sensor/scene.cpp
  LIBS solvane_scanora_components solvane_data_recorder solvane_logging_manager Qt5::Test)
if(TARGET view3d_frame_test)
  target_link_libraries(view3d_frame_test PRIVATE $<TARGET_NAME_IF_EXISTS:fake_sensor_core>)
  target_compile_definitions(view3d_frame_test PRIVATE $<$<TARGET_EXISTS:fake_sensor_core>:SCANORA_HAVE_FAKE_SENSOR>)
endif()
