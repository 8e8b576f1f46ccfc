# Tests of the 3-D view: widgets and helpers on the offscreen platform, the frame and the interactor
# style under a display (labelled gui; they skip without one).
find_package(Qt5 REQUIRED COMPONENTS Test)
set(_v3t ${CMAKE_CURRENT_SOURCE_DIR}/view/tests)

scanora_test(view3d_widgets_test
  SOURCES ${_v3t}/view3d_widgets_test.cpp ${_v3t}/view3d_test_main.cpp
  LIBS solvane_scanora_components Qt5::Test
  ENV QT_QPA_PLATFORM=offscreen)

scanora_test(view3d_frame_test GUI
  SOURCES ${_v3t}/view3d_frame_test.cpp ${_v3t}/view3d_test_main.cpp ${PROJECT_SOURCE_DIR}/tools/fake_sensor/scene.cpp
  LIBS solvane_scanora_components solvane_data_recorder solvane_logging_manager Qt5::Test)
