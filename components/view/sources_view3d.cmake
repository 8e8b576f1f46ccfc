# The 3-D view: view frame, colours, cameras and grid, view scaling, interactor style, camera buttons,
# sensor bars and the flow layout.
find_package(VTK REQUIRED COMPONENTS CommonCore CommonDataModel CommonColor CommonTransforms FiltersCore
  FiltersExtraction FiltersGeneral InteractionStyle InteractionWidgets RenderingCore RenderingAnnotation
  RenderingOpenGL2 RenderingFreeType GUISupportQt)
find_package(PCL 1.13 REQUIRED COMPONENTS common filters visualization)

set(_view3d ${CMAKE_CURRENT_SOURCE_DIR}/view)
list(APPEND COMPONENT_SOURCES
  ${_view3d}/sensor_list.h
  ${_view3d}/visualize_frame_constants.h
  ${_view3d}/visualize_frame.h
  ${_view3d}/visualize_frame.cpp
  ${_view3d}/view_scaling.h
  ${_view3d}/view_scaling.cpp
  ${_view3d}/frame_memory.h
  ${_view3d}/placed_shape.h
  ${_view3d}/view_utility.h
  ${_view3d}/view_utility.cpp
  ${_view3d}/point_cloud_color_handler_custom_mapper.h
  ${_view3d}/vtk_scanora_interactor_style.h
  ${_view3d}/vtk_scanora_interactor_style.cpp
  ${_view3d}/view_control_button_frame.h
  ${_view3d}/view_control_button_frame.cpp
  ${_view3d}/view_control_button.h
  ${_view3d}/view_control_button.cpp
  ${_view3d}/control_view_dialog.h
  ${_view3d}/control_view_dialog.cpp
  ${_view3d}/visualizer_control_frame.h
  ${_view3d}/visualizer_control_frame.cpp
  ${_view3d}/adaptive_layout.h
  ${_view3d}/adaptive_layout.cpp
  ${_view3d}/adaptive_sensor_bar.h
  ${_view3d}/adaptive_sensor_bar.cpp
  ${_view3d}/forms/visualize_frame.ui
  ${_view3d}/forms/view_control_button_frame.ui
  ${_view3d}/forms/control_view_dialog.ui
  ${_view3d}/forms/visualizer_control_frame.ui
)
# vtk_glew.h must come before any gl.h (which the Qt VTK widget's headers bring): this source compiles alone.
set_source_files_properties(${_view3d}/view_utility.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
list(APPEND COMPONENT_LIBS
  solvane_pcl
  VTK::CommonCore VTK::CommonDataModel VTK::CommonColor VTK::CommonTransforms VTK::FiltersCore
  VTK::FiltersExtraction VTK::FiltersGeneral VTK::InteractionStyle VTK::InteractionWidgets VTK::RenderingCore
  VTK::RenderingAnnotation VTK::RenderingOpenGL2 VTK::RenderingFreeType VTK::GUISupportQt
  ${PCL_COMMON_LIBRARIES} ${PCL_FILTERS_LIBRARIES} ${PCL_VISUALIZATION_LIBRARIES})
list(APPEND COMPONENT_UI_DIRS ${_view3d}/forms)
