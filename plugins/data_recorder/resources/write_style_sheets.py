#!/usr/bin/env python3
"""Writes qss/data_recorder.qss (dark) and qss/data_recorder_day_light_mode_on.qss (day-light) from one
template, in the program's palettes. {img:name} names the plug-in's picture of the theme ({app:name} one
of the program's). Run from anywhere: python3 write_style_sheets.py"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "app", "resources", "tools"))
from theme_kit import DARK, DAY, image_url, render_sheet, write_sheets  # noqa: E402

# Pictures without a day-light twin.
DARK_ONLY = {"unchecked.svg"}

TEMPLATE = r"""
data_recorder_frame { background-color: {bg}; }
QFrame#frame_2 { background-color: {bg}; border-bottom: 1px solid {line}; }
QToolButton#global_settings_datarecorder { image: url({img:global-settings.svg}); border: none; }
QPushButton#simple_title, QPushButton#advanced_title { border: none; background: transparent; color: {muted}; font-size: 20px; padding: 0px; min-height: 28px; }
QPushButton#simple_title:checked, QPushButton#advanced_title:checked { color: {text}; }
QPushButton#export_display_btn { min-width: 90px; }
QScrollArea#scroll_area_3 { background: transparent; border: none; }
QWidget#scroll_area_contents { background: transparent; }
QFrame#output_frame { background-color: {deep}; border-radius: 8px; }
QToolButton#record_button { border: none; background: transparent; }
QLabel#start_label { color: {accent}; font-size: 14px; }
QLabel#elapsed_time { color: {text}; font-size: 34px; }
QLabel#recorded_data_label, QLabel#lidars { color: {muted}; font-size: 14px; }
QLabel#total_data_label, QLabel#lidar_data_label { color: {accent}; font-size: 16px; }
QLabel#label_15, QLabel#label_20, QLabel#label_21 { color: {muted}; }
QLabel#recording_status_label { color: {text}; }
QToolButton#output_directory_button { image: url({img:dir-button.svg}); border: 1px solid {line}; border-radius: 3px; background: {field}; }
QToolButton#output_directory_button:disabled { image: url({img:dir-button-disabled.svg}); }
QToolButton#compress_button { image: url({app:switch-off.svg}); border: none; background: transparent; }
QToolButton#compress_button:checked { image: url({app:switch-on.svg}); }
QToolButton#compress_button:disabled { image: url({app:switch-disabled.svg}); }
QToolButton#compress_button:checked:disabled { image: url({app:switch-disabled-on.svg}); }
QSpinBox#max_file_duration::up-arrow, QDoubleSpinBox::up-arrow { image: url({img:spin-up.svg}); }
QSpinBox#max_file_duration::down-arrow, QDoubleSpinBox::down-arrow { image: url({img:spin-down.svg}); }
QTabWidget#selection_tab_widget::pane { border: none; }
QFrame#sensor_frame { background-color: {deep}; border-radius: 8px; }
QCheckBox#checkBoxAllLidars { color: {text}; }
QCheckBox#checkBoxAllLidars::indicator, QTableWidget#lidar_table::indicator { width: 16px; height: 16px; }
QCheckBox#checkBoxAllLidars::indicator:checked, QTableWidget#lidar_table::indicator:checked { image: url({img:checkmark.svg}); }
QCheckBox#checkBoxAllLidars::indicator:unchecked, QTableWidget#lidar_table::indicator:unchecked { image: url({img:unchecked.svg}); }
QCheckBox#checkBoxAllLidars::indicator:indeterminate { image: none; background-color: {accent2}; border-radius: 4px; }
QTableWidget#lidar_table { background-color: {deep}; color: {text}; border: none; outline: 0px; }
QTableWidget#lidar_table::item { padding: 6px; border-bottom: 1px solid {line}; }
QFrame#lidar_to_ins_frame QLabel { color: {dim}; }
ExportDialog { background-color: {bg}; }
QFrame#export_title_frame { background: transparent; }
QLabel#export_data_label { color: {text}; font-size: 20px; }
QFrame#export_frame { background-color: {deep}; border-radius: 8px; }
QFrame#export_frame QLabel { color: {muted}; }
QFrame#export_frame QLabel:disabled { color: {dim}; }
QComboBox::down-arrow { image: url({img:triangle-down.svg}); }
QToolButton#calibration_file_button, QToolButton#vrec_file_button, QToolButton#export_output_directory_button { image: url({img:dir-button.svg}); border: 1px solid {line}; border-radius: 3px; background: {field}; }
QToolButton#calibration_file_button:disabled { image: url({img:dir-button-disabled.svg}); }
QCheckBox#compress_check_box::indicator:checked { image: url({app:switch-on.svg}); }
QCheckBox#compress_check_box::indicator:unchecked { image: url({app:switch-off.svg}); }
QCheckBox#compress_check_box::indicator:unchecked:disabled { image: url({app:switch-disabled.svg}); }
QCheckBox#compress_check_box::indicator:checked:disabled { image: url({app:switch-disabled-on.svg}); }
QWidget#pb_widget { background: transparent; }
QFrame#button_box { border-top: 1px solid {line}; }
"""


def render(palette, day):
    def picture(name, day):
        return image_url(name, day and name not in DARK_ONLY)

    text = re.sub(r"\{app:([^}]+)\}", lambda m: image_url(m.group(1), day), TEMPLATE)
    return render_sheet(text, palette, day, picture)


def main():
    write_sheets(os.path.join(HERE, "qss"),
                 (("data_recorder.qss", DARK, False), ("data_recorder_day_light_mode_on.qss", DAY, True)), render)


if __name__ == "__main__":
    main()
