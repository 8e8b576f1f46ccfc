# The program's resource collection "resources": style sheets of both themes, Open Sans, the translation
# catalogues with their flags, the pictures of both themes and config.ini.
# Gives SCANORA_RESOURCE_SOURCES (the compiled collection) and SCANORA_RESOURCE_DEPENDS (its build target).
find_package(Qt5 REQUIRED COMPONENTS Core Gui Svg LinguistTools)
set(_res_src ${CMAKE_CURRENT_LIST_DIR})
set(_res_out ${CMAKE_CURRENT_BINARY_DIR}/resources)
file(MAKE_DIRECTORY ${_res_out}/images/day_light_mode_on ${_res_out}/languages ${_res_out}/fonts)
include(${_res_src}/pictures.cmake)

add_executable(scanora_svg_raster ${_res_src}/tools/svg_raster.cpp)
target_link_libraries(scanora_svg_raster PRIVATE Qt5::Gui Qt5::Svg)
scanora_warnings(scanora_svg_raster)

set(_res_entries "")   # qrc lines
set(_res_files "")     # generated files the collection depends on
macro(_res_add alias file)
  string(APPEND _res_entries "    <file alias=\"${alias}\">${file}</file>\n")
  list(APPEND _res_files ${file})
endmacro()

function(_res_render out src w h)
  add_custom_command(OUTPUT ${out}
    COMMAND scanora_svg_raster render ${src} ${out} ${w} ${h}
    DEPENDS ${src} scanora_svg_raster VERBATIM)
endfunction()

function(_res_recolour out src)
  add_custom_command(OUTPUT ${out}
    COMMAND scanora_svg_raster recolour ${src} ${out}
    DEPENDS ${src} scanora_svg_raster VERBATIM)
endfunction()

# Dark SVG pictures are used as drawn; their day-light twins are recoloured unless drawn apart.
foreach(name IN LISTS SCANORA_SVG_PICTURES)
  _res_add(images/${name} ${_res_src}/images/${name})
  list(FIND SCANORA_DARK_ONLY_SVG ${name} _dark_only)
  if(_dark_only GREATER -1)
    continue()
  endif()
  if(EXISTS ${_res_src}/images/day_light_mode_on/${name})
    _res_add(images/day_light_mode_on/${name} ${_res_src}/images/day_light_mode_on/${name})
  else()
    _res_recolour(${_res_out}/images/day_light_mode_on/${name} ${_res_src}/images/${name})
    _res_add(images/day_light_mode_on/${name} ${_res_out}/images/day_light_mode_on/${name})
  endif()
endforeach()

set(_list ${SCANORA_RASTER_PICTURES})
while(_list)
  list(POP_FRONT _list name w h)
  string(REGEX REPLACE "\\.[a-z]+$" "" stem ${name})
  _res_render(${_res_out}/images/${name} ${_res_src}/images/raster/${stem}.svg ${w} ${h})
  _res_add(images/${name} ${_res_out}/images/${name})
endwhile()

foreach(stem IN LISTS SCANORA_DAY_FROM_RASTER)
  _res_recolour(${_res_out}/images/day_light_mode_on/${stem}.svg ${_res_src}/images/raster/${stem}.svg)
  _res_add(images/day_light_mode_on/${stem}.svg ${_res_out}/images/day_light_mode_on/${stem}.svg)
endforeach()

foreach(name IN LISTS SCANORA_DAY_ONLY_SVG)
  _res_add(images/day_light_mode_on/${name} ${_res_src}/images/day_light_mode_on/${name})
endforeach()

set(_list ${SCANORA_PICTURE_ALIASES})
while(_list)
  list(POP_FRONT _list alias name)
  string(APPEND _res_entries "    <file alias=\"images/${alias}\">${_res_out}/images/${name}</file>\n")
endwhile()

# Flags of the language menu.
foreach(lang English Spanish)
  _res_render(${_res_out}/languages/${lang}.png ${_res_src}/languages/${lang}.svg 24 16)
  _res_add(languages/${lang}.png ${_res_out}/languages/${lang}.png)
endforeach()

# Translation catalogues.
set(_res_ts ${_res_src}/languages/translate_English.ts ${_res_src}/languages/translate_Spanish.ts)
set_source_files_properties(${_res_ts} PROPERTIES OUTPUT_LOCATION ${_res_out}/languages)
qt5_add_translation(_res_qm ${_res_ts})
foreach(lang English Spanish)
  string(APPEND _res_entries "    <file alias=\"languages/translate_${lang}.qm\">${_res_out}/languages/translate_${lang}.qm</file>\n")
endforeach()
list(APPEND _res_files ${_res_qm})

# Open Sans from the system's fonts-open-sans package, copied at build time.
execute_process(COMMAND dpkg -L fonts-open-sans OUTPUT_VARIABLE _res_font_pkg ERROR_QUIET)
foreach(face Light Regular)
  set(_font "")
  string(REGEX MATCH "[^\n]*/OpenSans-${face}\\.ttf" _font "${_res_font_pkg}")
  if(NOT _font)
    find_file(_font_${face} OpenSans-${face}.ttf PATHS /usr/share/fonts/truetype/open-sans NO_DEFAULT_PATH)
    set(_font ${_font_${face}})
  endif()
  if(NOT _font)
    message(FATAL_ERROR "OpenSans-${face}.ttf not found: install the fonts-open-sans package")
  endif()
  add_custom_command(OUTPUT ${_res_out}/fonts/OpenSans-${face}.ttf
    COMMAND ${CMAKE_COMMAND} -E copy ${_font} ${_res_out}/fonts/OpenSans-${face}.ttf
    DEPENDS ${_font} VERBATIM)
  _res_add(fonts/OpenSans-${face}.ttf ${_res_out}/fonts/OpenSans-${face}.ttf)
endforeach()

_res_add(config.ini ${_res_src}/config.ini)
_res_add(qss/scanora.qss ${_res_src}/qss/scanora.qss)
_res_add(qss/scanora_day_light_mode_on.qss ${_res_src}/qss/scanora_day_light_mode_on.qss)

file(CONFIGURE OUTPUT ${_res_out}/resources.qrc
  CONTENT "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/\">\n${_res_entries}  </qresource>\n</RCC>\n"
  @ONLY)

# Compiled collection; its static initialiser registers it at load time.
add_custom_command(OUTPUT ${_res_out}/qrc_resources.cpp
  COMMAND Qt5::rcc --name resources --output ${_res_out}/qrc_resources.cpp ${_res_out}/resources.qrc
  DEPENDS ${_res_out}/resources.qrc ${_res_files} Qt5::rcc VERBATIM)
add_custom_target(scanora_resource_files DEPENDS ${_res_out}/qrc_resources.cpp)

set(SCANORA_RESOURCE_SOURCES ${_res_out}/qrc_resources.cpp)
set(SCANORA_RESOURCE_DEPENDS scanora_resource_files)

if(SCANORA_TESTS)
  add_library(scanora_resource_objects OBJECT ${_res_out}/qrc_resources.cpp)
  target_link_libraries(scanora_resource_objects PRIVATE Qt5::Core)
  add_dependencies(scanora_resource_objects scanora_resource_files)
  add_subdirectory(${_res_src}/tests ${CMAKE_CURRENT_BINARY_DIR}/resources_tests)
endif()
