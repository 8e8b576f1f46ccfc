# Tests of the playback model and toolbar, plug-in base, style manager, settings dialog and widgets.
find_package(Qt5 REQUIRED COMPONENTS Test)
set(_vct ${CMAKE_CURRENT_SOURCE_DIR}/view/tests)

scanora_test(view_playback_test
  SOURCES ${_vct}/playback_test.cpp ${_vct}/qt_test_main.cpp
  LIBS solvane_scanora_components solvane_data_recorder Qt5::Test
  ENV QT_QPA_PLATFORM=offscreen)

scanora_test(view_plugin_style_test
  SOURCES ${_vct}/style_and_plugin_test.cpp ${_vct}/qt_test_main.cpp
  LIBS solvane_scanora_components Qt5::Test
  ENV QT_QPA_PLATFORM=offscreen)
set_target_properties(view_plugin_style_test PROPERTIES AUTOMOC ON)

scanora_test(view_global_settings_test
  SOURCES ${_vct}/global_settings_dialog_test.cpp ${_vct}/qt_test_main.cpp
  LIBS solvane_scanora_components Qt5::Test
  ENV QT_QPA_PLATFORM=offscreen)

scanora_test(view_widgets_test
  SOURCES ${_vct}/widgets_test.cpp ${_vct}/qt_test_main.cpp
  LIBS solvane_scanora_components Qt5::Test
  ENV QT_QPA_PLATFORM=offscreen)

# The program's sheets (read from the source tree) on the view's widgets, in both themes.
scanora_test(view_looks_test GUI
  SOURCES ${_vct}/looks_test.cpp ${_vct}/qt_test_main.cpp
  LIBS solvane_scanora_components Qt5::Test
  ENV QT_QPA_PLATFORM=offscreen)

# A deferred close waits for every nested loop of the program, in the application's own loop.
scanora_test(view_modal_loop_test GUI
  SOURCES ${_vct}/modal_loop_test.cpp ${_vct}/qt_test_main.cpp
  LIBS solvane_scanora_components Qt5::Test
  ENV QT_QPA_PLATFORM=offscreen)
