# Tests of the panels: toolbar, toolbar frame, settings panel, zone and field rows, sheets and pictures.

# Without a view: rows, fields, settings, the toolbar frame alone, sheets and pictures.
scanora_test(alert_panels_test
  SOURCES alert_panels_test.cpp alert_test_main.cpp ${PROJECT_SOURCE_DIR}/tools/fake_sensor/scene.cpp
  LIBS ${_alert_test_libs} Qt5::Svg
  ENV QT_QPA_PLATFORM=offscreen)

# The toolbar and its frame in the alert frame, and a zone drawn and edited through them (needs Xvfb). The
# program's collection gives its pictures the look they have in the viewer.
set(_alert_program_resources "")
if(TARGET scanora_resource_objects)
  set(_alert_program_resources $<TARGET_OBJECTS:scanora_resource_objects>)
endif()
scanora_test(alert_toolbar_test GUI TIMEOUT 240 SHARDS 3
  SOURCES alert_toolbar_test.cpp alert_test_main.cpp ${PROJECT_SOURCE_DIR}/tools/fake_sensor/scene.cpp
    ${_alert_program_resources}
  LIBS ${_alert_test_libs})

foreach(t alert_panels_test alert_toolbar_test)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${CMAKE_BINARY_DIR}/plugins/alert/scanora_alert_objects_autogen/include)
  endif()
endforeach()
