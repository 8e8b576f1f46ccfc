# Playback model and toolbar, plug-in contracts and base, style manager, global settings dialog and the
# shared widgets (property window, splitter, slide-out button, editable button).
find_package(VTK REQUIRED COMPONENTS CommonCore)

set(_view_common ${CMAKE_CURRENT_LIST_DIR})
list(APPEND COMPONENT_SOURCES
  ${_view_common}/playback_mode.h
  ${_view_common}/playback_model.h
  ${_view_common}/playback_model.cpp
  ${_view_common}/playback_controls.h
  ${_view_common}/playback_controls.cpp
  ${_view_common}/style_manager.h
  ${_view_common}/scanora_plugin_interface.h
  ${_view_common}/scanora_plugin_observer_interface.h
  ${_view_common}/scanora_sensor_plugin_interface.h
  ${_view_common}/scanora_plugin_base.h
  ${_view_common}/scanora_plugin_base.cpp
  ${_view_common}/global_settings_dialog.h
  ${_view_common}/global_settings_dialog.cpp
  ${_view_common}/modal_loop.h
  ${_view_common}/modal_loop.cpp
  ${_view_common}/push_button_extended_signals.h
  ${_view_common}/push_button_extended_signals.cpp
  ${_view_common}/line_edit_extended_signals.h
  ${_view_common}/line_edit_extended_signals.cpp
  ${_view_common}/editable_button.h
  ${_view_common}/editable_button.cpp
  ${_view_common}/scanora_splitter.h
  ${_view_common}/scanora_splitter.cpp
  ${_view_common}/scanora_slide_out_button.h
  ${_view_common}/scanora_slide_out_button.cpp
  ${_view_common}/q_color_widget.h
  ${_view_common}/q_color_widget.cpp
  ${_view_common}/scanora_property_window.h
  ${_view_common}/scanora_property_window.cpp
  ${_view_common}/forms/editable_button.ui
  ${_view_common}/forms/playback_controls.ui
  ${_view_common}/forms/global_settings_dialog.ui
)
list(APPEND COMPONENT_LIBS solvane_data_recorder solvane_logging_manager VTK::CommonCore)
list(APPEND COMPONENT_UI_DIRS ${_view_common}/forms)
