# The panels of the alert plug-in: the zone toolbar and its frame, the zone and field rows and their forms,
# and the raster pictures of the dark theme, rendered at build time from their SVG sources.
# Gives ALERT_PANEL_SOURCES for the plug-in's object library.
find_package(Qt5 REQUIRED COMPONENTS Svg)

set(ALERT_PANEL_SOURCES
  panels/alert_toolbar_widget.cpp panels/evaluation_field_widget.cpp panels/zone_list_rows.cpp
  forms/alert_toolbar_widget.ui forms/alert_toolbar_frame.ui forms/add_zone_widget.ui forms/view_zone_widget.ui
  forms/evaluation_field_widget.ui forms/brellin_evaluation_field_widget.ui)

if(NOT TARGET scanora_svg_raster)
  add_executable(scanora_svg_raster ${PROJECT_SOURCE_DIR}/app/resources/tools/svg_raster.cpp)
  target_link_libraries(scanora_svg_raster PRIVATE Qt5::Gui Qt5::Svg)
  scanora_warnings(scanora_svg_raster)
endif()

# The plug-in's collections are written in resource-data format version 2.
set(CMAKE_AUTORCC_OPTIONS --format-version 2)

# Raster pictures: name, width, height; drawn in resources/icons/raster/<stem>.svg.
set(_alert_raster up-arrow.png 16 16 down-arrow.png 16 16)
set(ALERT_RASTER_DIR ${CMAKE_CURRENT_BINARY_DIR}/raster_icons)
file(MAKE_DIRECTORY ${ALERT_RASTER_DIR})
set(_alert_raster_files "")
while(_alert_raster)
  list(POP_FRONT _alert_raster name w h)
  string(REGEX REPLACE "\\.[a-z]+$" "" stem ${name})
  set(_src ${CMAKE_CURRENT_SOURCE_DIR}/resources/icons/raster/${stem}.svg)
  add_custom_command(OUTPUT ${ALERT_RASTER_DIR}/${name}
    COMMAND scanora_svg_raster render ${_src} ${ALERT_RASTER_DIR}/${name} ${w} ${h}
    DEPENDS ${_src} scanora_svg_raster VERBATIM)
  list(APPEND _alert_raster_files ${ALERT_RASTER_DIR}/${name})
endwhile()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/resources/alert_plugin_raster.qrc.in
  ${ALERT_RASTER_DIR}/alert_plugin_raster.qrc @ONLY)
# Compiled collection; its static initialiser registers it when the plug-in is loaded.
add_custom_command(OUTPUT ${ALERT_RASTER_DIR}/qrc_alert_plugin_raster.cpp
  COMMAND Qt5::rcc --format-version 2 --name alert_plugin_raster --output ${ALERT_RASTER_DIR}/qrc_alert_plugin_raster.cpp
    ${ALERT_RASTER_DIR}/alert_plugin_raster.qrc
  DEPENDS ${ALERT_RASTER_DIR}/alert_plugin_raster.qrc ${_alert_raster_files} Qt5::rcc VERBATIM)
set_source_files_properties(${ALERT_RASTER_DIR}/qrc_alert_plugin_raster.cpp PROPERTIES SKIP_AUTOGEN ON)
list(APPEND ALERT_PANEL_SOURCES ${ALERT_RASTER_DIR}/qrc_alert_plugin_raster.cpp)
