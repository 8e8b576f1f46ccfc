#!/usr/bin/env python3
"""Writes qss/scanora.qss (dark) and qss/scanora_day_light_mode_on.qss (day-light) from one template.
Run from anywhere: python3 tools/write_style_sheets.py [output directory, qss/ by default]
Edit the template here, never the written sheets: a test compares them."""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

sys.path.insert(0, HERE)
from theme_kit import DARK, DAY, render_sheet, write_sheets  # noqa: E402

DARK_ONLY_PICTURES = {"green_dot.svg", "white_dot.svg", "status-green.svg", "status-grey.svg", "status-red.svg"}


def dark_pictures():
    return {n for n in os.listdir(os.path.join(ROOT, "images")) if n.endswith(".svg")}


def day_pictures():
    names = dark_pictures() - DARK_ONLY_PICTURES
    names |= set(os.listdir(os.path.join(ROOT, "images", "day_light_mode_on")))
    with open(os.path.join(ROOT, "pictures.cmake")) as f:
        text = f.read()
    block = re.search(r"set\(SCANORA_DAY_FROM_RASTER(.*?)\)", text, re.S).group(1)
    names |= {s + ".svg" for s in block.split()}
    return names


TEMPLATE = r"""
* { font-family: "Open Sans"; font-weight: normal; }
QWidget { font-size: 12px; color: {text}; }
QMainWindow { background-color: {bg}; }
QDialog { background: {dialog}; border: none; }
QToolTip { background: {tip_bg}; color: {tip_fg}; border: none; border-radius: 3px; padding: 4px; font-size: 14px; }
QLabel { background: transparent; color: {text}; }
QFrame { border: none; }
QScrollArea { background: transparent; border: none; }
QScrollArea > QWidget > QWidget { background: transparent; }
QScrollBar:vertical { background: {deep}; width: 8px; margin: 0px; border: none; }
QScrollBar::handle:vertical { background: {dim}; min-height: 24px; border-radius: 4px; }
QScrollBar::handle:vertical:hover { background: {accent}; }
QScrollBar:horizontal { background: {deep}; height: 8px; margin: 0px; border: none; }
QScrollBar::handle:horizontal { background: {dim}; min-width: 24px; border-radius: 4px; }
QScrollBar::handle:horizontal:hover { background: {accent}; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QPushButton { color: {accent2}; background-color: transparent; border: 1px solid {accent2}; border-radius: 15px; padding: 4px 16px; min-height: 20px; }
QPushButton:hover { background-color: {accent2}; color: {on_accent}; }
QPushButton:pressed { background-color: {hover}; color: {on_accent}; }
QPushButton:disabled { color: {dim}; border-color: {dim}; background-color: transparent; }
QToolButton { background: transparent; border: none; }
QLineEdit { background-color: {field}; color: {text}; border: 1px solid {line}; border-radius: 3px; padding: 4px 6px; selection-background-color: {accent}; selection-color: {on_accent}; }
QLineEdit:focus { border: 1px solid {accent}; }
QLineEdit:disabled { color: {dim}; }
QComboBox { background-color: {field}; color: {text}; border: 1px solid {line}; border-radius: 3px; padding: 3px 8px; }
QComboBox:hover { border-color: {accent}; }
QComboBox:disabled { color: {dim}; }
QComboBox::drop-down { border: none; width: 22px; }
QComboBox::down-arrow { image: url({img:down-arrow.svg}); width: 12px; height: 12px; }
QComboBox QAbstractItemView { background-color: {deep}; color: {text}; border: 1px solid {line}; selection-background-color: {sel_bg}; selection-color: {accent2}; outline: 0px; }
QSpinBox, QDoubleSpinBox { background-color: {field}; color: {text}; border: 1px solid {line}; border-radius: 3px; padding: 2px 4px; }
QSpinBox:focus, QDoubleSpinBox:focus { border-color: {accent}; }
QSpinBox::up-button, QDoubleSpinBox::up-button { border: none; width: 14px; }
QSpinBox::down-button, QDoubleSpinBox::down-button { border: none; width: 14px; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url({img:arrow-up.svg}); width: 10px; height: 10px; }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: url({img:arrow-down.svg}); width: 10px; height: 10px; }
QCheckBox { color: {text}; spacing: 8px; }
QCheckBox::indicator { width: 36px; height: 20px; }
QCheckBox::indicator:unchecked { image: url({img:switch-off.svg}); }
QCheckBox::indicator:checked { image: url({img:switch-on.svg}); }
QCheckBox::indicator:unchecked:disabled { image: url({img:switch-disabled.svg}); }
QCheckBox::indicator:checked:disabled { image: url({img:switch-disabled-on.svg}); }
QSlider::groove:horizontal { background: {panel}; height: 4px; border-radius: 2px; }
QSlider::sub-page:horizontal { background: {accent}; border-radius: 2px; }
QSlider::handle:horizontal { background: {accent}; width: 12px; height: 12px; margin: -4px 0px; border-radius: 6px; }
QSlider::handle:horizontal:hover { background: {hover}; }
QSlider::handle:horizontal:disabled { background: {dim}; }
QTabWidget::pane { border: none; }
QTabWidget QFrame { background: {tab}; border: none; padding: 2px; }
QTabBar::tab { background: {tab}; color: {muted}; padding: 8px 18px; border: none; }
QTabBar::tab:hover { color: {text}; }
QTabBar::tab:selected { color: {tab_sel_fg}; border-bottom: 2px solid {tab_sel_fg}; background: {tab_sel}; }
QMessageBox { background-color: {mbox}; }
QMessageBox QLabel { color: {text}; font-size: 13px; }
QMessageBox QPushButton { min-width: 105px; max-width: 105px; min-height: 35px; max-height: 35px; padding: 0px; border-radius: 17px; border: 1px solid {mbox_btn_border}; background-color: {btn}; color: {btn_fg}; }
QMessageBox QPushButton:hover { background-color: {accent2}; color: {btn_hover_fg}; }
QProgressDialog { background-color: {mbox}; }
QProgressBar { background: {panel}; border: none; border-radius: 3px; height: 6px; text-align: center; color: {text}; }
QProgressBar::chunk { background: {accent}; border-radius: 3px; }
QMenu { background-color: {menu}; color: #ffffff; border: 1px solid {panel}; padding: 4px; }
QMenu::item { padding: 6px 20px; }
QMenu::item:selected { background-color: {panel}; color: {accent}; }
QMenu#SettingMenu { background-color: {menu}; font-size: 16px; color: white; }
QListView { background-color: {deep}; color: {text}; border: none; outline: 0px; }
QListView::item:selected { background: {sel_bg}; color: {accent2}; }
QFileDialog QTreeView { background-color: {field}; color: {text}; border: 1px solid {line}; outline: 0px; }
QFileDialog QTreeView::item:selected { background: {sel_bg}; color: {accent2}; }
QFileDialog QHeaderView::section { background-color: {deep}; color: {muted}; border: none; border-right: 1px solid {line}; padding: 2px 6px; }

SplashDialog QPushButton#quit_button { background: transparent; border: none; image: url({img:close-icon.svg}); min-width: 24px; min-height: 24px; }
SplashDialog QPushButton#quit_button:hover { image: url({img:close-icon-hover.svg}); }
SplashDialog QLabel#toolkit_label { font-size: 12px; color: #cbd7dd; background: transparent; }
SplashDialog QLabel#product_label { font-size: 26px; font-weight: normal; color: #4ed0c0; qproperty-alignment: AlignCenter; }
SplashDialog QLabel#splash_scanora_logo_label { image: url(:/images/splash-scanora-logo.png); background: transparent; }
SplashDialog QLabel#copyright_label { font-size: 9px; color: #89979e; background: transparent; }

QWidget#left_pane { background: {left_pane}; }
QScrollArea#left_pane_scroll_area { background: transparent; border: none; }
QWidget#left_pane_scroll_area_widget { background: transparent; }
QFrame#right_bottom_pane { background-color: {bg}; }
QFrame#right_top_pane { background-color: {bg}; border-bottom: 1px solid {line}; }
QFrame#outer_frame { background-color: {bg}; }
QLabel#solvane_logo_label { image: url(:/images/solvane_logo_transparent.png); }
QLabel#solvane_copyright_label1 { color: {copyright}; font-size: 10px; }
QLabel#solvane_copyright_label2 { color: {copyright}; font-size: 10px; }
QPushButton#dashboard_button { border: none; border-radius: 0px; background: transparent; padding: 16px; min-height: 64px; image: url({img:i-dashboard-normal.svg}); }
QPushButton#dashboard_button:checked { image: url({img:i-dashboard-active.svg}); }
QPushButton#dashboard_button:disabled { image: url({img:i-dashboard-disabled.svg}); }
QPushButton#visualize_button { border: none; border-radius: 0px; background: transparent; padding: 16px; min-height: 64px; image: url({img:i-visualizer-normal.svg}); }
QPushButton#visualize_button:checked { image: url({img:i-visualizer-active.svg}); }
QPushButton#visualize_button:disabled { image: url({img:i-visualizer-disabled.svg}); }
QPushButton[Record="true"] { border: none; border-radius: 0px; background: transparent; padding: 16px; min-height: 64px; image: url({img:i-recorder-normal.svg}); }
QPushButton[Record="true"]:checked { image: url({img:i-recorder-active.svg}); }
QPushButton[Record="true"]:disabled { image: url({img:i-recorder-disabled.svg}); }
QPushButton[Calibration="true"] { border: none; border-radius: 0px; background: transparent; padding: 16px; min-height: 64px; image: url({img:i-calibration-normal.svg}); }
QPushButton[Calibration="true"]:checked { image: url({img:i-calibration-active.svg}); }
QPushButton[Calibration="true"]:disabled { image: url({img:i-calibration-disabled.svg}); }
QPushButton[Alert="true"] { border: none; border-radius: 0px; background: transparent; padding: 16px; min-height: 64px; image: url({img:i-vigil-normal.svg}); }
QPushButton[Alert="true"]:checked { image: url({img:i-vigil-active.svg}); }
QPushButton[Alert="true"]:disabled { image: url({img:i-vigil-disabled.svg}); }
{day_hover_rules}
QFrame#sensors_active_indicator_frame { background-color: {green}; border-radius: 3px; }
QFrame#sensors_selected_indicator_frame { background-color: {accent}; border-radius: 3px; }
QFrame#sensors_tagged_indicator_frame { background-color: {muted}; border-radius: 3px; }
QFrame#sensors_malfunction_indicator_frame { background-color: {red}; border-radius: 3px; }
QFrame#sensors_active_indicator_frame_3 { background-color: {green}; border-radius: 3px; }
QFrame#sensors_selected_indicator_frame_3 { background-color: {accent}; border-radius: 3px; }
QFrame#sensors_tagged_indicator_frame_3 { background-color: {muted}; border-radius: 3px; }
QFrame#sensors_malfunction_indicator_frame_3 { background-color: {red}; border-radius: 3px; }
QLabel#sensors_active_label, QLabel#sensors_selected_label, QLabel#sensors_tagged_label, QLabel#sensors_malfunction_label { font-size: 18px; color: {text}; }
QLabel#sensors_active_title_label, QLabel#sensors_selected_title_label, QLabel#sensors_tagged_title_label, QLabel#sensors_malfunction_title_label { font-size: 11px; color: {muted}; }
QToolButton#global_settings_dashboard { border: none; background: transparent; image: url({img:i-settings-menu.svg}); min-width: 28px; min-height: 28px; }
QToolButton#global_settings_dashboard:hover { image: url({img:i-settings-menuhover.svg}); }
QToolButton#global_settings_visualizer { border: none; background: transparent; image: url({img:i-settings-menu.svg}); min-width: 28px; min-height: 28px; }
QToolButton#global_settings_visualizer:hover { image: url({img:i-settings-menuhover.svg}); }

QFrame#DashboardFrame { background-color: {bg}; }
QWidget#sensors_widget { background: transparent; }
QScrollArea#sensors_scroll_area { background: transparent; border: none; }
QWidget#sensor_control_widget { background: transparent; }
QLineEdit#search_text { background-color: {field}; border: 1px solid {line}; border-radius: 15px; padding: 5px 12px 5px 30px; font-size: 13px; }
QLineEdit#search_text:focus { border-color: {accent}; }
QLineEdit#search_text:disabled { color: {dim}; }
QToolButton#search_tool_button { border: none; background: transparent; image: url({img:MagnifyingGlass_Icon.svg}); }
QToolButton#clear_search_tool_button { border: none; background: transparent; image: url({img:ClearIcon.svg}); }
QToolButton#search_tool_button:disabled { image: url({img:MagnifyingGlass_Icon-disabled.svg}); }
QToolButton#clear_search_tool_button:disabled { image: url({img:ClearIcon-disabled.svg}); }
QComboBox#search_combo_box { border-radius: 15px; padding: 4px 12px; }
QComboBox#sort_combo_box { border-radius: 15px; padding: 4px 12px; }
QComboBox#sensor_filter_combo_box { border-radius: 15px; padding: 4px 12px; }
QPushButton#add_new_push_button { font-size: 13px; border-radius: 15px; border: 1px solid {accent2}; color: {accent2}; padding: 4px 14px; }
QPushButton#add_new_push_button:hover { background-color: {accent2}; color: {on_accent}; }
QPushButton#disconnect_all_button { font-size: 13px; border-radius: 15px; border: 1px solid {red}; color: {red}; padding: 4px 14px; background: transparent; }
QPushButton#disconnect_all_button:hover { background-color: {red}; color: #ffffff; }
QPushButton#disconnect_all_button:disabled { border-color: {dim}; color: {dim}; }
QFrame#add_new_sensor_form_frame { background-color: {deep}; border: 1px solid {line}; border-radius: 8px; }
QFrame#add_sensor_status_frame { background: transparent; }
QLineEdit#ip_address_line_edit { font-size: 14px; }
QLineEdit#sensor_ip_line_edit { font-size: 14px; }
QPushButton#close_add_push_button { border: none; background: transparent; image: url({img:close-icon.svg}); min-width: 24px; min-height: 24px; padding: 0px; }
QPushButton#close_add_push_button:hover { image: url({img:close-icon-hover.svg}); }
QFrame#no_sensors_found_frame { background: transparent; }
QLabel#no_sensors_found_title_label { font-size: 22px; color: {text}; }
QLabel#no_sensors_found_line1_label { font-size: 14px; color: {muted}; }
QLabel#no_sensors_found_line2_label { font-size: 14px; color: {muted}; }
QLabel#no_sensor_match_label { font-size: 14px; color: {muted}; }
QPushButton#no_sensors_found_add_new_sensor { font-size: 13px; border-radius: 17px; min-height: 26px; }
QLabel#dns_only_label, QLabel#ipv6_mode_label { color: {muted}; }

SensorStatusFrame { background-color: {tile}; border-radius: 8px; }
QPushButton#sensor_name_push_button { text-align: left; border: none; background: transparent; color: {text}; font-size: 16px; padding: 0px; border-radius: 0px; }
QLineEdit#sensor_name_line_edit { font-size: 16px; border: 1px solid {accent}; }
QToolButton#lock_button { border: none; background: transparent; }
QPushButton#connect_sensor_push_button { color: {text}; border: none; background: transparent; padding: 0px; border-radius: 0px; }
QPushButton#close_push_button { border: none; background: transparent; padding: 0px; border-radius: 0px; }
QPushButton#show_details_push_button { border: none; background: transparent; padding: 0px; border-radius: 0px; }
QLabel#model_label { color: {muted}; font-size: 11px; }
QFrame#sensor_status_unknown { background-color: {tile}; color: {muted}; }
QFrame#sensor_status_unknown_frame { background-color: {tile}; border: 1px dashed {dim}; border-radius: 8px; }
QPushButton#sensor_status_unknown_name { color: {text}; font-size: 16px; text-align: left; border: none; background: transparent; padding: 0px; }
QLineEdit#sensor_status_unknown_edit { color: {text}; font-size: 16px; background-color: {field}; border: 1px solid {accent}; border-radius: 3px; padding: 2px 4px; }
QLabel#sensor_status_unknown_message { color: {muted}; font-size: 12px; background: transparent; border: none; }
QFrame#sensor_status_active { background-color: {tile}; color: {text}; }
QPushButton#sensor_status_active_name { color: {text}; font-size: 16px; text-align: left; border: none; background: transparent; padding: 0px; }
QLineEdit#sensor_status_active_edit { color: {text}; font-size: 16px; background-color: {field}; border: 1px solid {accent}; border-radius: 3px; padding: 2px 4px; }
QLabel#sensor_status_active_message { color: {muted}; font-size: 12px; background: transparent; border: none; }
QFrame#sensor_status_selected { background-color: {tile_sel}; color: {text}; }
QPushButton#sensor_status_selected_name { color: {accent2}; font-size: 16px; text-align: left; border: none; background: transparent; padding: 0px; }
QLineEdit#sensor_status_selected_edit { color: {text}; font-size: 16px; background-color: {field}; border: 1px solid {accent}; border-radius: 3px; padding: 2px 4px; }
QLabel#sensor_status_selected_message { color: {text}; font-size: 12px; background: transparent; border: none; }
QFrame#sensor_status_wrong_cred { background-color: {tile_warn}; color: {text}; }
QPushButton#sensor_status_wrong_cred_name { color: {text}; font-size: 16px; text-align: left; border: none; background: transparent; padding: 0px; }
QLineEdit#sensor_status_wrong_cred_edit { color: {text}; font-size: 16px; background-color: {field}; border: 1px solid {accent}; border-radius: 3px; padding: 2px 4px; }
QLabel#sensor_status_wrong_cred_message { color: {yellow}; font-size: 12px; background: transparent; border: none; }
QFrame#sensor_status_error { background-color: {tile_err}; color: {text}; }
QPushButton#sensor_status_error_name { color: {text}; font-size: 16px; text-align: left; border: none; background: transparent; padding: 0px; }
QLineEdit#sensor_status_error_edit { color: {text}; font-size: 16px; background-color: {field}; border: 1px solid {accent}; border-radius: 3px; padding: 2px 4px; }
QLabel#sensor_status_error_message { color: {red}; font-size: 12px; background: transparent; border: none; }
QFrame#sensor_status_offline { background-color: {tile_off}; color: {dim}; }
QPushButton#sensor_status_offline_name { color: {dim}; font-size: 16px; text-align: left; border: none; background: transparent; padding: 0px; }
QLineEdit#sensor_status_offline_edit { color: {text}; font-size: 16px; background-color: {field}; border: 1px solid {accent}; border-radius: 3px; padding: 2px 4px; }
QLabel#sensor_status_offline_message { color: {dim}; font-size: 12px; background: transparent; border: none; }
QFrame#sensor_status_not_found { background-color: {tile_off}; color: {text}; }
QFrame#sensor_status_not_found_frame { background-color: {tile_off}; border: 1px dashed {yellow}; border-radius: 8px; }
QPushButton#sensor_status_not_found_name { color: {text}; font-size: 16px; text-align: left; border: none; background: transparent; padding: 0px; }
QLineEdit#sensor_status_not_found_edit { color: {text}; font-size: 16px; background-color: {field}; border: 1px solid {accent}; border-radius: 3px; padding: 2px 4px; }
QLabel#sensor_status_not_found_message { color: {yellow}; font-size: 12px; background: transparent; border: none; }
QLabel#sensor_status_notification_label { background: transparent; color: {red}; font-size: 15px; font-weight: bold; }
QLabel#sensor_model_label { color: {muted}; font-size: 11px; background: transparent; border: none; }
QPushButton#connect_sensor_push_button { color: {text}; background: transparent; border: none; border-radius: 4px; padding: 2px; }
QPushButton#connect_sensor_push_button_hover { color: {text}; background-color: {panel}; border: none; border-radius: 4px; padding: 2px; }
QPushButton#connect_sensor_push_button_waiting { color: {muted}; background-color: {panel}; border: none; border-radius: 4px; padding: 2px; }
QWidget#sensor_data_widget_hover_selected { background-color: {panel}; border-radius: 4px; }
QWidget#sensor_data_widget_hover_error { color: {red}; background-color: {deep}; border-radius: 4px; }
QPushButton#sensor_name_push_button_hover { color: {hover}; font-size: 16px; text-align: left; border: none; background: transparent; }
QPushButton#sensor_name_push_button_hover_selected { color: {hover}; font-size: 16px; text-align: left; border: none; background: transparent; text-decoration: underline; }
QLabel#sensor_status_value_label_ok { color: {green}; font-size: 12px; }
QLabel#sensor_status_value_label_error { color: {red}; font-size: 12px; }
QLabel#sensor_status_value_label_unknown { color: {muted}; font-size: 12px; }

SensorStatusDetailFrame { background-color: {deep}; border-left: 1px solid {line}; }
QLabel#sensor_name_label { font-size: 18px; color: {text}; }
QLabel#sensor_model_value_label { font-size: 13px; color: {accent2}; }
QLabel#config_title_label, QLabel#edit_config_title_label { font-size: 14px; color: {text}; }
QLabel#ip_address_label, QLabel#mac_address_label, QLabel#serial_numer_label, QLabel#part_number_label { color: {muted}; }
QLabel#error_text_label { color: {red}; }
QLabel#error_status_label { color: {muted}; }
QLabel#turret_speed_label, QLabel#zync_temp_label, QLabel#nmea_label { color: {muted}; }
QGroupBox#sensor_details_group { border: none; margin-top: 0px; }
QGroupBox#edit_config_group { border: 1px solid {line}; border-radius: 6px; margin-top: 8px; }
QGroupBox#udp_sensor_config_group { border: 1px solid {line}; border-radius: 6px; margin-top: 8px; }
QPushButton#save_sensor_config { border-radius: 10px; padding: 0px; min-height: 0px; font-size: 11px; }
QPushButton#edit_sensor_config { border: none; background: transparent; qproperty-icon: url({img:i-edit.svg}); qproperty-iconSize: 12px 12px; padding: 0px; min-height: 0px; font-size: 11px; }
QPushButton#close_button { border: none; background: transparent; image: url({img:close.svg}); min-width: 24px; min-height: 24px; padding: 0px; }
QPushButton#close_button:hover { image: url({img:close-icon-hover.svg}); }
QPushButton#clear_button { border-radius: 10px; padding: 0px; min-height: 0px; font-size: 11px; }
QSlider#zync_temp_slider::handle:horizontal { background: {accent}; }
QGroupBox#sensor_param_group { border: 1px solid {line}; border-radius: 6px; margin-top: 8px; }
QDialog#CredentialDialog { background-color: {dialog}; border: 1px solid {panel}; }
QLineEdit#password { background-color: {field}; border: 1px solid {panel}; border-radius: 3px; padding: 4px 6px; }
CredentialDialog { background-color: {dialog}; border: 1px solid {line}; }
AddNewSensorDialog { background-color: {dialog}; border: 1px solid {line}; }
QLabel#credential_dialog_title, QLabel#title_label { font-size: 18px; color: {text}; }
QLabel#error_label, QLabel#error_text { color: {red}; }
QLabel#user_name_label, QLabel#password_label, QLabel#sensor_ip_label, QLabel#multicast_ip_label, QLabel#sensor_type_label { color: {muted}; }
QToolButton#pwd_hide_button { border: none; background: transparent; image: url({img:password_hidden_icon.svg}); }
QToolButton#pwd_hide_button:checked { image: url({img:password_visible_icon.svg}); }
QPushButton#submit_button, QPushButton#add_new_sensor_button { border-radius: 17px; min-height: 26px; min-width: 90px; background-color: {accent}; color: {on_accent}; border: none; }
QPushButton#submit_button:hover, QPushButton#add_new_sensor_button:hover { background-color: {hover}; }
QPushButton#submit_button:disabled, QPushButton#add_new_sensor_button:disabled { background-color: {panel}; color: {dim}; }

PlaybackControls { background: transparent; }
QComboBox#mode_select_combo_box { background: transparent; border: none; color: {accent2}; font-size: 14px; padding-left: 12px; }
QComboBox#mode_select_combo_box::down-arrow { image: url({img:arrow-down-mode-change.svg}); width: 12px; height: 12px; }
QToolButton#fileBrowser_button { image: url({img:icon-folder-regular.svg}); }
QToolButton#fileBrowser_button:hover { image: url({img:icon-folder-regular-hover.svg}); }
QToolButton#fileBrowser_button:checked { image: url({img:icon-folder-active.svg}); }
QToolButton#fileBrowser_button:checked:hover { image: url({img:icon-folder-active-hover.svg}); }
QToolButton#play_toolButton { image: url({img:button-play-active.svg}); }
QToolButton#play_toolButton:hover, QToolButton#play_toolButton:checked { image: url({img:button-play-hover.svg}); }
QToolButton#pause_toolButton { image: url({img:button-pause-active.svg}); }
QToolButton#pause_toolButton:hover, QToolButton#pause_toolButton:checked { image: url({img:button-pause-hover.svg}); }
QToolButton#stepForward_toolButton { image: url({img:button-next-frame-active.svg}); }
QToolButton#stepForward_toolButton:hover, QToolButton#stepForward_toolButton:checked { image: url({img:button-next-frame-hover.svg}); }
QToolButton#replay_toolButton { image: url({img:button-replay-active.svg}); }
QToolButton#replay_toolButton:hover, QToolButton#replay_toolButton:checked { image: url({img:button-replay-hover.svg}); }
QToolButton#play_toolButton:disabled, QToolButton#pause_toolButton:disabled, QToolButton#stepForward_toolButton:disabled, QToolButton#replay_toolButton:disabled { background: transparent; }
QLabel#mPlaybackElapsedTime { color: {muted}; font-size: 11px; }
QLabel#playback_speed_label { color: {muted}; }
QDoubleSpinBox#playback_speed_spinbox { background: transparent; border: none; color: {text}; }
QDoubleSpinBox#playback_speed_spinbox::down-arrow { image: url({img:step-size-arrow-down.svg}); }
QProgressDialog#vrec_progress_dialog { background-color: {mbox}; }
QLabel#vrec_progress_label { color: {text}; font-size: 13px; }
QPushButton#vrec_progress_cancel { border-radius: 15px; min-width: 90px; }

VisualizeFrame { background-color: {bg}; }
VisualizerControlFrame { background: transparent; }
QFrame#sensor_buttons_frame { background: transparent; }
QLabel#sensor_bar_label { color: {muted}; }
VisualizerControlFrame QPushButton:checked { background-color: {accent2}; color: {checked_fg}; font-weight: bold; }
QPushButton#scroll_left_button, QPushButton#scroll_right_button { background: transparent; border: none; padding: 0px; min-height: 0px; }
QFrame#view_control_frame { background: transparent; }
ViewControlButtonFrame { background: transparent; border: none; }
QToolButton#orthographic_view_button_ { image: url({img:Ortho_REGULAR.svg}); }
QToolButton#orthographic_view_button_:checked, QToolButton#orthographic_view_button_:hover { image: url({img:Ortho_ACTIVE.svg}); }
QToolButton#perspective_button_ { image: url({img:PerspectiveREGULAR.svg}); }
QToolButton#perspective_button_:checked, QToolButton#perspective_button_:hover { image: url({img:Perspective_ACTIVE.svg}); }
QToolButton#perspective_button_:disabled { image: url({img:Perspective_DISABLED.svg}); }
QToolButton#side_view_button_ { image: url({img:side-view-icon-inactive.svg}); }
QToolButton#side_view_button_:hover, QToolButton#side_view_button_:checked { image: url({img:side-view-icon.svg}); }
QToolButton#top_view_button_ { image: url({img2:TopView-Active.png:TopView-Active.svg}); }
QToolButton#top_view_button_:hover { image: url({img2:TopView_Hover.png:TopView_Hover.svg}); }
QToolButton#bottom_view_button_ { image: url({img2:BottomView_Active.png:BottomView_Active.svg}); }
QToolButton#bottom_view_button_:hover { image: url({img2:BottomView_Hover.png:BottomView_Hover.svg}); }
QToolButton#left_view_button_ { image: url({img2:LeftView_Active.png:LeftView_Active.svg}); }
QToolButton#left_view_button_:hover { image: url({img2:LeftView_Hover.png:LeftView_Hover.svg}); }
QToolButton#right_view_button_ { image: url({img2:RightView_Active.png:RightView_Active.svg}); }
QToolButton#right_view_button_:hover { image: url({img2:RightView_Hover.png:RightView_Hover.svg}); }
QToolButton#front_view_button_ { image: url({img2:FrontView_Active.png:FrontView_Active.svg}); }
QToolButton#front_view_button_:hover { image: url({img2:FrontView_Hover.png:FrontView_Hover.svg}); }
QToolButton#back_view_button_ { image: url({img2:BackView_Active.png:BackView_Active.svg}); }
QToolButton#back_view_button_:hover { image: url({img2:BackView_Hover.png:BackView_Hover.svg}); }
QComboBox#channel_comboBox { border: none; background: transparent; }
QComboBox#channel_comboBox:disabled { color: {dim}; }

GlobalSettingsDialog { background-color: {dialog}; }
QToolButton#dialog_close_button { border: none; background: transparent; image: url({img:close-icon.svg}); min-width: 24px; min-height: 24px; padding: 0px; }
QToolButton#dialog_close_button:hover { image: url({img:close-icon-hover.svg}); }
QLabel#daylight_label, QLabel#point_size_label, QLabel#grid_size_label, QLabel#grid_size_area_label { color: {text}; font-size: 13px; }
QToolButton#daylight_switch { border: none; background: transparent; image: url({img:switch-off.svg}); min-width: 36px; min-height: 20px; }
QToolButton#daylight_switch:checked { image: url({img:switch-on.svg}); }
QSpinBox#point_size_spin_box, QSpinBox#grid_size_spin_box, QSpinBox#grid_area_spin_box { min-width: 70px; }
QWidget#grid_tab, QWidget#system_tab, QWidget#system_tab_2 { background: {tab}; }

UdpVistaLidarView QLabel { color: {text}; }
UdpVistaLidarUI QLabel { color: {muted}; }
UdpVistaLidarUI QLineEdit[refused="true"] { border: 1px solid {red}; }
UdpVistaLidarUI QLabel[refused="true"], UdpVistaLidarView QLabel[refused="true"] { color: {red}; }
"""

DAY_HOVER = r"""QPushButton#dashboard_button:hover { image: url({img:i-dashboard-hover.svg}); }
QPushButton#visualize_button:hover { image: url({img:i-visualizer-hover.svg}); }
QPushButton[Record="true"]:hover { image: url({img:i-recorder-hover.svg}); }
QPushButton[Calibration="true"]:hover { image: url({img:i-calibration-hover.svg}); }
QPushButton[Alert="true"]:hover { image: url({img:i-vigil-hover.svg}); }
QComboBox::drop-down:hover { image: url({img:expand-icon-light.svg}); }
"""


def render(palette, day):
    day_names = day_pictures()
    dark_names = dark_pictures()
    text = TEMPLATE.replace("{day_hover_rules}", DAY_HOVER if day else "")

    def img(name, day):
        if day and name in day_names:
            return ":/images/day_light_mode_on/" + name
        if not day and name not in dark_names:
            raise SystemExit(f"no dark picture {name}")
        return ":/images/" + name

    def img2(m):
        return (":/images/day_light_mode_on/" + m.group(2)) if day else (":/images/" + m.group(1))

    text = re.sub(r"\{img2:([^:}]+):([^}]+)\}", img2, text)
    return render_sheet(text, palette, day, img)


def main():
    write_sheets(os.path.join(ROOT, "qss"),
                 (("scanora.qss", DARK, False), ("scanora_day_light_mode_on.qss", DAY, True)), render)


if __name__ == "__main__":
    main()
